#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0
"""tests/replay/changed_records.py [--vm ARCH] [RECORD]: the record that the
box's kernel made (default docs/replay-example.record, from the 4.4 VM)
replays clean, and the same record with one change is reported at the
step of that change, and there only:

- one driver answer changed (display 1's format read as the mode it is
  set to: the box's SetFormat is then one the replay does not make);
- one write dropped (the window's width: the apply after it fails);
- two writes swapped (the window's height after its apply: the apply fails).

In the FUSE home (exits 77, skipped, without a /dev/fuse to open); with
--vm ARCH, the clean record in that test VM instead.
"""

import argparse
import hashlib
import io
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, ROOT)
from replay import record as rec  # noqa: E402
from replay.steps import steps_of  # noqa: E402

REPLAY = os.path.join(ROOT, "scripts/stbtree-replay")
DIFFERED = re.compile(r"^step (\d+) ", re.M)


def lines_of(path):
    with open(path, "rb") as f:
        return f.read().split(b"\n")


def event_line(lines, pattern):
    """The index of the first line that matches PATTERN (bytes regex)."""
    for i, line in enumerate(lines):
        if re.search(pattern, line):
            return i
    raise SystemExit(f"changed_records: the record has no line like {pattern!r}: not the fixed sequence")


def end_count(lines, delta):
    i = event_line(lines, rb"^# end ")
    lines[i] = b"# end %d" % (int(lines[i][6:]) + delta)


def steps(lines):
    return steps_of(rec.read(io.BytesIO(b"\n".join(lines))))[0]


def step_at(lines, index):
    """The number of the step whose event is LINES[index], as the replay
    counts them."""
    return next(s.number for s in steps(lines) if s.line == index + 1)


WRITE = rb"stbtree_write: path=/proc/%s "


def answer_changed(lines):
    # display 1's format read as 1, the code of the mode written: the box's
    # SetFormat of display 1 would not have been made
    i = event_line(lines, rb"symbol=DISP_GetFormat args=\"1\" out=\"cell=\d+ format=\d+\"")
    lines[i] = re.sub(rb"format=\d+", b"format=1", lines[i])
    return step_at(lines, event_line(lines, WRITE % rb"stb/video/videomode"))


def write_dropped(lines):
    del lines[event_line(lines, WRITE % rb"stb/vmpeg/0/dst_width")]
    end_count(lines, -1)
    return step_at(lines, event_line(lines, WRITE % rb"stb/vmpeg/0/dst_apply"))


def writes_swapped(lines):
    # the apply's event, and its calls before it, come before the height's
    height = event_line(lines, WRITE % rb"stb/vmpeg/0/dst_height")
    apply = event_line(lines, WRITE % rb"stb/vmpeg/0/dst_apply")
    lines.insert(apply, lines.pop(height))
    return step_at(lines, apply - 1)


def normalised(lines):
    """The record without what differs from run to run, as
    tests/vm/record.sh normalises it for its digest."""
    out = []
    for line in lines[:-1]:
        if line.startswith(b"# kernel "):
            continue
        line = re.sub(rb"^.*\[[0-9]+\] +[^ ]* +[0-9]+\.[0-9]+: ", b"", line)
        line = re.sub(rb" ns=[0-9]+$", b"", line)
        line = re.sub(rb"^console: \[ *[0-9]+\.[0-9]+\] ", b"console: ", line)
        if not re.match(rb"^console: [^[]|^console: \[[^ED]|^$|^# end ", line):
            out.append(line + b"\n")
    return b"".join(out)


def example_digest():
    with open(os.path.join(ROOT, "tests/vm/record.sh")) as f:
        return re.search(r"^example_digest=(\w+)$", f.read(), re.M).group(1)


CHANGES = [("one driver answer changed", answer_changed), ("one write dropped", write_dropped),
           ("two writes swapped", writes_swapped)]


def replay(lines, *options):
    with tempfile.NamedTemporaryFile(suffix=".record") as f:
        f.write(b"\n".join(lines))
        f.flush()
        return subprocess.run([sys.executable, REPLAY, *options, f.name], capture_output=True, text=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--vm")
    p.add_argument("record", nargs="?", default=os.path.join(ROOT, "docs/replay-example.record"))
    args = p.parse_args()
    if not args.vm and not os.access("/dev/fuse", os.R_OK | os.W_OK):
        print("# skipped: no /dev/fuse to open here")
        sys.exit(77)
    good = lines_of(args.record)
    if args.vm:
        checks = [(f"replays clean in the {args.vm} VM", good, ("--vm", args.vm), [])]
    else:
        checks = [("replays clean in the FUSE home", good, (), [])]
        for name, change in CHANGES:
            lines = list(good)
            checks.append((f"{name}: reported at its step", lines, (), [change(lines)]))
    print("KTAP version 1")
    digest = hashlib.md5(normalised(good)).hexdigest()
    same = digest == example_digest()
    if not same:
        print(f"# the record's digest {digest}, tests/vm/record.sh's {example_digest()}")
    print(f"{'ok' if same else 'not ok'} 1 the record is the one tests/vm/record.sh makes on 4.4")
    passed, failed = int(same), int(not same)
    for n, (name, lines, options, want) in enumerate(checks, 2):
        done = replay(lines, *options)
        got = [int(s) for s in DIFFERED.findall(done.stdout)]
        last = done.stdout.strip().splitlines()[-1:] or [""]
        total = len(steps(lines))
        expect_last = f"replay: {total} steps, {total - len(want)} same, {len(want)} differed"
        ok = got == want and last[0] == expect_last and done.returncode == (1 if want else 0)
        if not ok:
            for line in (done.stdout + done.stderr).splitlines()[-12:]:
                print(f"# {line}")
            print(f"# want the steps {want} to differ, the last line '{expect_last}', status {1 if want else 0}; "
                  f"got {got}, '{last[0]}', status {done.returncode}")
        passed, failed = passed + ok, failed + (not ok)
        print(f"{'ok' if ok else 'not ok'} {n} {name}")
    print(f"1..{len(checks) + 1}")
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
