#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0
"""A Python program on the tree, as the box's media software is written,
for the FUSE home under the preload library (tests/fuse/clients.sh): plain
open(), read, write, os.listdir and select.poll on POLLPRI, with the box's
paths. Every result is checked against the tests' own knowledge of the tree
(tests/oracle/tree_fixture.h, whose rows `fuse_client --rows` prints).
Prints KTAP.

    client.py FUSE_CLIENT  (the path of the built fuse_client)
"""
import ctypes
import errno
import os
import select
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ktap import finish, problem, verdict  # noqa: E402



def fixture(client):
    rows = subprocess.run([client, "--rows"], check=True, capture_output=True,
                          env={k: v for k, v in os.environ.items() if k != "LD_PRELOAD"},
                          text=True).stdout.splitlines()
    for line in rows:
        kind, path, text = line.split(" ")
        yield kind, path, b"" if text == "-" else bytes.fromhex(text)


def read(path):
    with open(path, "rb", buffering=0) as f:
        return f.read()


def write(path, data):
    """One write(2): its count, or the error's name."""
    fd = os.open(path, os.O_WRONLY)
    try:
        return os.write(fd, data)
    except OSError as e:
        return errno.errorcode[e.errno]
    finally:
        os.close(fd)


def initial_texts(rows):
    for kind, path, text in rows:
        if kind == "d":
            continue
        with open("/proc/" + path, encoding="latin-1") as f:
            got = f.read().encode("latin-1")
        if got != text:
            problem(f"{path}: read {got!r}, want {text!r}")
    verdict("open().read() gives every file its initial text")


def listings(rows):
    dirs = {p for k, p, _ in rows if k == "d"}
    for d in sorted(dirs):
        want = sorted(p[len(d) + 1:] for _, p, _ in rows
                      if p.startswith(d + "/") and "/" not in p[len(d) + 1:])
        got = sorted(os.listdir("/proc/" + d))
        if got != want:
            problem(f"{d}: lists {got}, want {want}")
        if not os.path.isdir("/proc/" + d):
            problem(f"{d}: not a directory to os.path.isdir")
    verdict("os.listdir lists each directory's names")


def writes(rows):
    cases = [
        ("stb/video/policy", b"letterbox\n", 10, b"letterbox\n"),
        ("stb/video/policy", b"", "EPERM", b"letterbox\n"),
        ("stb/tsmux/input1", b"y" * 600, 512, b"y" * 511),
        ("stb/video/videomode", b"1080p50", 7, b"1080p50\n"),
        ("stb/video/videomode", b"999p", "EPERM", b"1080p50\n"),
    ]
    cases += [(p, b"x", "EPERM", t) for k, p, t in rows if k == "r"]
    for path, data, result, after in cases:
        got = write("/proc/" + path, data)
        if got != result:
            problem(f"{path}: a write of {len(data)} bytes gave {got}, want {result}")
        if read("/proc/" + path) != after:
            problem(f"{path}: holds {read('/proc/' + path)!r}, want {after!r}")
    with open("/proc/stbsim/calls", encoding="ascii") as f:
        calls = f.read()
    if "DISP_SetFormat 1 0 1\n" not in calls:
        problem(f"no call that sets display 1 to 1080p50 in {calls!r}")
    verdict("writes: kept, refused (0 bytes, read-only files, unknown modes), short at 512, as a C program's")


def waits(file, change, woken, name):
    """A waiter in select.poll on POLLPRI of FILE while another process
    makes CHANGE (its argv)."""
    with open(file, "rb", buffering=0) as f:
        f.read()
        p = select.poll()
        p.register(f, select.POLLPRI)
        start = time.monotonic()
        other = subprocess.Popen(change)
        events = p.poll(5000 if woken else 1000)
        waited = time.monotonic() - start
        other.wait()
        if woken:
            want = [(f.fileno(), select.POLLPRI | select.POLLERR)]
            if events != want:
                problem(f"poll gave {events} after {waited:.2f} s, want {want}")
            f.seek(0)
            if not f.read():
                problem("the text read after the change is empty")
        elif events:
            problem(f"poll gave {events}, want a timeout")
    verdict(name)


def outcome(call):
    """A call's result, "ok" for None, or its error's name."""
    try:
        result = call()
        return "ok" if result is None else result
    except OSError as e:
        return errno.errorcode[e.errno]


def kernel_answers(rows):
    """What the 4.4 and 6.1 VMs answer root (a static program there), where
    FUSE by itself answers otherwise: changes of mode, owner and times kept,
    names neither removed nor made, procfs's statfs, glibc's fopen "a",
    sendfile of a tree file (shutil.copy's first try)."""
    chip = "/proc/stb/info/chipset"
    text = dict((p, t) for _, p, t in rows)["stb/info/chipset"]
    libc = ctypes.CDLL(None, use_errno=True)
    libc.fopen.restype = ctypes.c_void_p
    libc.fclose.argtypes = [ctypes.c_void_p]

    def fopen(mode):
        f = libc.fopen(b"/proc/stb/video/videomode", mode)
        if not f:
            return errno.errorcode[ctypes.get_errno()]
        libc.fclose(f)
        return "ok"

    def sendfile():
        r, w = os.pipe()
        os.set_blocking(r, False)
        with open(chip, "rb", buffering=0) as f:
            n = os.sendfile(w, f.fileno(), None, 4096)
            try:
                sent = os.read(r, 4096)
            except BlockingIOError:
                sent = b""
            return n, sent, os.lseek(f.fileno(), 0, os.SEEK_CUR)

    six = os.environ.get("STBTREE_KERNEL") == "6"
    cases = [
        ("chmod 0600, then its mode", lambda: (os.chmod(chip, 0o600), os.stat(chip).st_mode & 0o777),
         (None, 0o600)),
        ("chown 1:1, then its owner", lambda: (os.chown(chip, 1, 1), os.stat(chip).st_uid),
         (None, 1)),
        ("utime (1000, 2000), then its mtime",
         lambda: (os.utime(chip, (1000, 2000)), os.stat(chip).st_mtime), (None, 2000)),
        ("chmod and chown back", lambda: (os.chmod(chip, 0o666), os.chown(chip, 0, 0)), (None, None)),
        ("unlink", lambda: os.unlink(chip), "EPERM"),
        ("rmdir", lambda: os.rmdir("/proc/stb/info"), "EPERM"),
        ("rename onto another file", lambda: os.rename(chip, "/proc/stb/video/videomode"), "EPERM"),
        ("rename to a new name", lambda: os.rename(chip, "/proc/stb/info/new"), "ENOENT"),
        ("mkdir", lambda: os.mkdir("/proc/stb/new"), "ENOENT"),
        ("creat of a new name", lambda: os.open("/proc/stb/info/new", os.O_CREAT | os.O_WRONLY), "ENOENT"),
        ("statfs's type", lambda: subprocess.run(["stat", "-f", "-c", "%t", chip], capture_output=True,
                                                 text=True).stdout.strip(), "9fa0"),
        ('fopen "a"', lambda: fopen(b"a"), "EINVAL"),
        ('fopen "a+"', lambda: fopen(b"a+"), "ok"),
        ("sendfile: count, bytes, position", sendfile, "EINVAL" if six else (len(text), text, len(text))),
    ]
    for name, call, want in cases:
        got = outcome(call)
        if got != want:
            problem(f"{name}: want {want!r}, got {got!r}")
    copy = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"stbtree-copy.{os.getpid()}")
    try:
        shutil.copy(chip, copy)
        with open(copy, "rb") as f:
            if f.read() != text:
                problem("shutil.copy of the chipset is not its text")
    finally:
        if os.path.exists(copy):
            os.unlink(copy)
    verdict("chmod, chown, utime, unlink, new names, statfs, fopen a, sendfile and shutil.copy as the kernel answers")


def main():
    client = sys.argv[1]
    print("KTAP version 1\n# client.py: the tree through Python", flush=True)
    rows = list(fixture(client))
    if len(rows) != 19 + 83 or not os.path.exists("/proc/stb/info/chipset"):
        problem(f"{len(rows)} rows; /proc/stb/info/chipset there: "
                f"{os.path.exists('/proc/stb/info/chipset')}")
    verdict("the preload shows /proc/stb to Python")
    initial_texts(rows)
    listings(rows)
    writes(rows)
    sh = "/bin/sh"
    waits("/proc/stb/video/policy2", [sh, "-c", "sleep 0.2; printf panscan2 >/proc/stb/video/policy2"],
          True, "select.poll wakes on POLLPRI after another process's write")
    waits("/proc/stb/video/policy2",
          [sh, "-c", "sleep 0.2; printf 'stb/video/policy2 letterbox' >/proc/stbsim/set_value"],
          True, "select.poll wakes on POLLPRI after stbtree_set_value")
    with open("/proc/stb/video/policy2", "rb") as f:
        if f.read() != b"letterbox\n":
            problem("set_value's text is not 'letterbox\\n'")
    verdict("stbtree_set_value's text and line feed are read back")
    kernel_answers(rows)
    waits("/proc/stb/video/videomode",
          [sh, "-c", "sleep 0.2; printf 999p 2>/dev/null >/proc/stb/video/videomode"],
          False, "a refused write wakes no select.poll waiter")
    return finish()


if __name__ == "__main__":
    sys.exit(main())
