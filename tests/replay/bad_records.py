#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0
"""stbtree-replay on bad records: each gets one line that names the
record's line and what is wrong, and the status 2; none crashes and none
is skipped in silence. The records are a small good one, each case changed
in one place."""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
REPLAY = os.path.join(ROOT, "scripts/stbtree-replay")

HEADER = """# stbtree-record 1
# kernel 4.4.178 armv7l
# fields stbtree_write path count result bytes
# fields stbtree_show path text
# fields stbtree_set_value path result text
# fields stbtree_vendor_call symbol args out status ns
# fields stbtree_vendor_refused symbol why
# fields console msg
# state progress ""
# state stb/video/policy "letterbox\\n"
# trace
"""
WRITE = '      sh-101   [000] ....   100.000500: stbtree_write: path=/proc/stb/video/policy count=3 result=3 bytes="a\\x01b"\n'
GOOD = HEADER + WRITE + "# end 1\n"
TRACE_AT = GOOD.count("\n", 0, GOOD.index(WRITE)) + 1  # the event's line


def changed(old, new):
    assert old in GOOD, old
    return GOOD.replace(old, new, 1).encode()


# (name, record bytes, the line named, words the message has)
CASES = [
    ("empty file", b"", 1, "cut short"),
    ("not a record", b"hello\n", 1, "not a record of stbtree-record"),
    ("another record format", changed("record 1", "record 2"), 1, "format 2"),
    ("cut line", GOOD.encode()[: len(HEADER) + 40], TRACE_AT, "cut line"),
    ("cut event fields", changed('result=3 bytes="a\\x01b"', 'res'), TRACE_AT, "cut or damaged"),
    ("cut quoted text", changed('bytes="a\\x01b"', 'bytes="a\\x01b'), TRACE_AT, "cut or damaged"),
    ("no end", GOOD.replace("# end 1\n", "").encode(), TRACE_AT + 1, "cut short"),
    ("events missing", changed("# end 1", "# end 2"), TRACE_AT + 1, "says 2 lines of events, it holds 1"),
    ("events lost on the box", changed("# end 1", "# lost 7"), TRACE_AT + 1, "lost 7 events"),
    ("unknown event", changed("stbtree_write: ", "stbtree_bogus: "), TRACE_AT, "unknown event 'stbtree_bogus'"),
    ("event path outside", changed("path=/proc/stb/video/policy", "path=/etc/passwd"), TRACE_AT,
     "outside the module's tree"),
    ("event path not a file", changed("path=/proc/stb/video/policy", "path=/proc/stb/video/nope"), TRACE_AT, "outside the module's tree"),
    ("state path outside", changed("state stb/video/policy", "state /etc/passwd"), 10, "outside the module's tree"),
    ("state without quotes", changed('"letterbox\\n"', "letterbox"), 10, "double quotes"),
    ("bad escape", changed("a\\x01b", "a\\qb"), TRACE_AT, "unknown escape"),
    ("another module version: fields", changed("result bytes", "result taken bytes"), 3, "another module version"),
    ("another module version: event", changed("# fields console msg", "# fields stbtree_new a"), 8,
     "another module version"),
    ("another module version: fewer events", changed("# fields stbtree_show path text\n", ""), TRACE_AT - 2,
     "another module version"),
    ("10 MB line", changed(WRITE, WRITE[:-1] + "x" * (10 << 20) + "\n"), TRACE_AT, "a line of 10485"),
]


class BadRecords(unittest.TestCase):
    def replay(self, data):
        with tempfile.NamedTemporaryFile(suffix=".record") as f:
            f.write(data)
            f.flush()
            # STBTREE_MOUNT names no mount: a record that got past the
            # parser would fail on it, not replay
            env = dict(os.environ, STBTREE_MOUNT="/nonexistent")
            return subprocess.run([sys.executable, REPLAY, f.name], capture_output=True, text=True, env=env)

    def test_good_record_parses(self):
        # the fixture is good: it fails only at the missing mount
        done = self.replay(GOOD.encode())
        self.assertNotIn("line ", done.stderr)
        self.assertIn("nonexistent", done.stderr)

    def test_bad_records(self):
        for name, data, line, words in CASES:
            with self.subTest(name):
                done = self.replay(data)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(done.stdout, "")
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertIn(f": line {line}: ", lines[0])
                self.assertIn(words, lines[0])


if __name__ == "__main__":
    unittest.main()
