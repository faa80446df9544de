# SPDX-License-Identifier: GPL-2.0
"""Where a record is replayed: the FUSE home (this process, inside
scripts/run-host) or the module in a test VM (a busybox script that
scripts/vm-run runs; its output carries what each step did).

Both take the same actions: the box's state first (step 0), then per step
the stand-in's answers, an empty call log and kernel log, the step itself,
and what came of it."""

import errno
import os
import re
import subprocess
import tempfile

from replay.record import quoted
from replay.steps import DEVICE, HANDLE_CALLS, LOG_PREFIXES, Seen

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The window files whose writes also keep their number for the apply: their
# state is written, not set, so that the numbers come along.
WINDOW_NUMBERS = tuple(f"stb/vmpeg/0/dst_{n}" for n in ("left", "top", "width", "height"))
WINDOW_APPLY = "stb/vmpeg/0/dst_apply"


def state_plan(state):
    """(how, path, text) to give each file the box's text, in an order that
    works: stbtree_set_value appends a line feed, so a text with one is set
    (without it) and any other is written; the window's numbers before its
    apply."""
    sets, writes, last = [], [], []
    for path, value in state.items():
        if path in WINDOW_NUMBERS or not value.endswith(b"\n"):
            (last if path == WINDOW_APPLY else writes).append(("write", path, value))
        else:
            sets.append(("set", path, value[:-1]))
    return sets + writes + last


def replayed_calls(lines):
    """The stand-in's call lines as the box's events give them: the device
    handle named, and no word after the window's rectangle when the rest of
    the record came back as the driver gave it ("changed" stays: the module
    changed bytes it must not)."""
    out = []
    for line in lines:
        symbol, _, args = line.partition(" ")
        if symbol in HANDLE_CALLS and args:
            line = f"{symbol} {DEVICE}"
        elif symbol == "HI_DRV_WIN_SetAttr" and line.endswith(" intact"):
            line = line[: -len(" intact")]
        out.append(line)
    return out


def module_lines(records):
    """The module's lines among kernel log records ("<4>[time] text")."""
    out = []
    for record in records:
        text = re.sub(r"^<\d+>\[[^\]]*\] ?", "", record)
        if text.encode().startswith(LOG_PREFIXES):
            out.append(text)
    return out


class FuseHome:
    """The tree of scripts/run-host: STBTREE_MOUNT's files, stbsim/ and kmsg."""

    def __init__(self, mount):
        self.mount = mount
        self.answers = {}

    def path(self, name):
        return os.path.join(self.mount, name)

    def put(self, name, data):
        fd = os.open(self.path(name), os.O_WRONLY)
        try:
            return str(os.write(fd, data))
        except OSError as e:
            if e.errno == errno.EPERM:
                return "refused"
            return errno.errorcode.get(e.errno, str(e.errno))
        finally:
            os.close(fd)

    def get(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def set_value(self, name, value):
        self.put("stbsim/set_value", name.encode() + b" " + value)
        return self.get("stbsim/set_value").decode().strip() or "refused"

    def state(self, plan):
        for how, name, value in plan:
            if how == "set":
                self.set_value(name, value)
            else:
                self.put(name, value)
        return {name: self.get(name) for _, name, _ in plan}

    def step(self, step):
        for name, value in step.answers.items():
            if self.answers.get(name) != value:
                self.put("stbsim/" + name, value.encode() + b"\n")
                self.answers[name] = value
        self.put("stbsim/calls", b"\n")
        self.put("kmsg", b"\n")
        seen = Seen()
        if step.kind == "write":
            seen.result = self.put(step.path, step.data)
        elif step.kind == "set":
            seen.result = self.set_value(step.path, step.data)
        else:
            seen.text = self.get(step.path)
        seen.calls = replayed_calls(self.get("stbsim/calls").decode(errors="replace").splitlines())
        seen.log = module_lines(self.get("kmsg").decode(errors="replace").splitlines())
        return seen

    def run(self, plan, steps, timed):
        """(each file's text once the state was given, [(step, Seen)])."""
        texts, seen = self.state(plan), []
        for index, step in enumerate(steps):
            if timed and index:
                timed(steps[index - 1], step)
            seen.append((step, self.step(step)))
        return texts, seen


def escaped(data):
    """DATA as stbwrite -b and busybox printf %b take it, in single quotes."""
    out = []
    for b in data:
        c = chr(b)
        out.append(c if c.isascii() and (c.isalnum() or c in " ,.:/_-+=") else f"\\x{b:02x}")
    return "'" + "".join(out) + "'"


# The in-VM side: busybox sh, one line of output per observation, each with
# its step's number so that the host side can take them apart.
VM_PRELUDE = r"""
# written by stbtree-replay
texts() { # STEP PATH...: each file's text on one line, escaped
	step=$1; shift
	awk -v step="$step" 'BEGIN {
		for (n = 1; n < 256; n++) ord[sprintf("%c", n)] = n
		for (i = 1; i < ARGC; i++) {
			RS = "\001"; t = ""
			if ((getline t < ARGV[i]) <= 0) t = ""
			close(ARGV[i])
			out = ""
			for (k = 1; k <= length(t); k++) {
				c = substr(t, k, 1)
				if (c ~ /[A-Za-z0-9 ,.:\/_+=-]/) out = out c
				else out = out sprintf("\\x%02x", ord[c])
			}
			p = ARGV[i]; sub(/^\/proc\//, "", p)
			printf "@@%s text %s %s\n", step, p, out
		}
	}' "$@"
}
observe() { # STEP
	sed "s/^/@@$1 call /" /proc/stbsim/calls
	dmesg -r | sed "s/^/@@$1 log /"
}
begin() { # STEP
	echo >/proc/stbsim/calls
	dmesg -c >/dev/null
}
"""


class VmHome:
    """The module in a test VM: scripts/vm-run with the steps as a script."""

    def __init__(self, vm_args):
        self.vm_args = vm_args

    def script(self, plan, steps):
        out = [VM_PRELUDE]
        for how, name, value in plan:
            if how == "set":
                out.append(f"printf '%b' {escaped(name.encode() + b' ' + value)} >/proc/stbsim/set_value")
            else:
                out.append(f"printf '%b' {escaped(value)} >/proc/{name} 2>/dev/null")
        out.append("texts 0 " + " ".join(f"/proc/{name}" for _, name, _ in plan))
        answers = {}
        for step in steps:
            n = step.number
            for name, value in step.answers.items():
                if answers.get(name) != value:
                    out.append(f"echo '{value}' >/proc/stbsim/{name}")
                    answers[name] = value
            out.append(f"begin {n}")
            if step.kind == "write":
                out.append(f"echo \"@@{n} result $(stbwrite -b {escaped(step.data)} /proc/{step.path})\"")
            elif step.kind == "set":
                data = escaped(step.path.encode() + b" " + step.data)
                out.append(f"stbwrite -b {data} /proc/stbsim/set_value >/dev/null")
                out.append(f"echo \"@@{n} result $(cat /proc/stbsim/set_value)\"")
            else:
                out.append(f"texts {n} /proc/{step.path}")
            out.append(f"observe {n}")
        out.append("echo @@done")
        return "\n".join(out) + "\n"

    def run(self, plan, steps, timed):
        """As FuseHome.run; the steps run as one script, so never timed."""
        with tempfile.TemporaryDirectory() as tmp:
            script = os.path.join(tmp, "replay.sh")
            with open(script, "w") as f:
                f.write(self.script(plan, steps))
            done = subprocess.run([os.path.join(ROOT, "scripts/vm-run"), *self.vm_args, script],
                                  stdout=subprocess.PIPE, text=True, errors="replace")
        seen, texts = parse_vm_output(done.stdout)
        if "done" not in seen:
            tail = "\n".join(done.stdout.splitlines()[-10:])
            raise SystemExit(f"{tail}\nstbtree-replay: the VM did not run the whole replay (vm-run's status "
                             f"{done.returncode}; its output's end is above)")
        return texts, [(step, seen.get(step.number, Seen())) for step in steps]


def parse_vm_output(output):
    seen, texts = {}, {}
    for line in output.splitlines():
        if line == "@@done":
            seen["done"] = True
            continue
        m = re.match(r"^@@(\d+) (result|call|log|text) ?(.*)$", line)
        if not m:
            continue
        n, what, rest = int(m.group(1)), m.group(2), m.group(3)
        s = seen.setdefault(n, Seen())
        if what == "result":
            s.result = {"EPERM": "refused"}.get(rest, rest) or "refused"
        elif what == "call":
            s.calls.extend(replayed_calls([rest]))
        elif what == "log":
            s.log.extend(module_lines([rest]))
        else:
            path, _, value = rest.partition(" ")
            value = bytes(value, "latin-1").decode("unicode_escape").encode("latin-1")
            if n == 0:
                texts[path] = value
            else:
                s.text = value
    return seen, texts


def state_differences(state, texts):
    """The files whose text is not the box's after the state was given."""
    return [f"{path}: the box {quoted(value)}, the replay {quoted(texts.get(path, b''))}"
            for path, value in state.items() if texts.get(path) != value]
