#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0
"""Bad input through the FUSE home, every step bounded in time (each
against a fresh server; prints KTAP, "N passed, N failed" at the end):

- huge and zero writes, writes from bad buffers, positioned calls and seeks
  far out or negative: each gets the kernel's answer or an error, the text
  stays whole and the home keeps serving;
- clients killed mid-write, and one killed inside a held driver call
  (stbsim/hold): the file holds one whole text that was written, the held
  call completes once released, the home keeps serving;
- the server killed under a waiter in poll and a reader: both end with an
  error, a new open fails with ENOTCONN, and after `fusermount3 -u` the
  mount is gone;
- the server started as the user nobody: it serves when /dev/fuse lets that
  user mount, and otherwise exits at once with one line that says why.

    faults.py [--kernel 4.4|6]
(The parts that run under the preload are this file again, with --client.)
"""
import ctypes
import errno
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ktap import finish, problem, verdict  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("STB_HOST_BUILD", os.path.join(ROOT, "build", "host"))
SERVER = os.path.join(BUILD, "stbtree-fuse")
PRELOAD = os.path.join(BUILD, "libstbtree-preload.so")
TOOLS = os.path.join(BUILD, "tests", "fuse", "bin")



class Home:
    """A fresh server at a fresh mount."""

    def __init__(self, kernel, user=None):
        self.dir = tempfile.mkdtemp(prefix="stbtree-faults.")
        self.mount = os.path.join(self.dir, "mnt")
        self.kernel = kernel
        os.mkdir(self.mount)
        cmd = [SERVER, f"--kernel={kernel}", self.mount, "-f"]
        if user:
            os.chmod(self.dir, 0o755)
            os.chown(self.mount, user[0], user[1])
            cmd = ["setpriv", f"--reuid={user[0]}", f"--regid={user[1]}",
                   "--clear-groups"] + cmd
        self.log = open(os.path.join(self.dir, "server.log"), "w+")
        self.server = subprocess.Popen(cmd, stdout=self.log, stderr=subprocess.STDOUT)

    def ready(self, seconds=10):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                with open(os.path.join(self.mount, "stb/info/chipset"), "rb") as f:
                    if f.read():
                        return True
            except OSError:
                pass
            if self.server.poll() is not None:
                return False
            time.sleep(0.05)
        return False

    def server_output(self):
        self.log.seek(0)
        return self.log.read()

    def env(self):
        # (LD_PRELOAD splits at blanks and colons: such a path goes by a link)
        preload = PRELOAD
        if " " in preload or ":" in preload:
            preload = os.path.join(self.dir, "libstbtree-preload.so")
            if not os.path.lexists(preload):
                os.symlink(PRELOAD, preload)
        return dict(os.environ, LD_PRELOAD=preload, STBTREE_MOUNT=self.mount,
                    STBTREE_KERNEL=self.kernel)

    def client(self, *args, **kw):
        return subprocess.run([sys.executable, __file__, "--client", *args],
                              env=self.env(), capture_output=True, text=True, **kw)

    def stop(self):
        subprocess.run(["fusermount3", "-u", self.mount], capture_output=True)
        try:
            self.server.wait(5)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()
        subprocess.run(["fusermount3", "-uz", self.mount], capture_output=True)
        subprocess.run(["rm", "-rf", self.dir])


def text(path):
    with open(path, "rb", buffering=0) as f:
        return f.read()


# ---- the parts run under the preload (--client PART): one line per
# problem on stdout, nothing when all is well.

def client_offsets():
    out = []
    policy = "/proc/stb/video/policy2"
    fd = os.open(policy, os.O_RDWR)
    # (seq_open takes a positioned write away, ESPIPE; a positioned read
    # past the text reads nothing; a negative position is the VFS's EINVAL)
    cases = [
        ("pwrite at 2^62", lambda: os.pwrite(fd, b"ab", 1 << 62), "ESPIPE", b"panscan"),
        ("pwrite at -1", lambda: os.pwrite(fd, b"cd", -1), "EINVAL", b"panscan"),
        ("pread at 2^62", lambda: os.pread(fd, 16, 1 << 62), b"", b"panscan"),
        ("pread at -1", lambda: os.pread(fd, 16, -1), "EINVAL", b"panscan"),
        ("lseek to -1", lambda: os.lseek(fd, -1, os.SEEK_SET), "EINVAL", b"panscan"),
        ("lseek from the end", lambda: os.lseek(fd, 0, os.SEEK_END), "EINVAL", b"panscan"),
        ("a 1 MiB write", lambda: os.write(fd, b"h" * (1 << 20)), 512, b"h" * 511),
        ("a 16 MiB write", lambda: os.write(fd, b"k" * (16 << 20)), 512, b"k" * 511),
        ("a zero-byte write", lambda: os.write(fd, b""), "EPERM", b"k" * 511),
    ]
    for name, call, want, after in cases:
        try:
            got = call()
        except OSError as e:
            got = errno.errorcode.get(e.errno, str(e.errno))
        if got != want:
            out.append(f"{name}: {got!r}, want {want!r}")
        if text(policy) != after:
            out.append(f"{name}: the file holds {text(policy)[:40]!r}, want {after[:40]!r}")
    # Seeks far out, then reads: no answer but a count or an error, and a
    # read from the start still gives the text.
    for offset in (1 << 62, (1 << 63) - 1, 4096):
        try:
            os.lseek(fd, offset, os.SEEK_SET)
            os.read(fd, 64)
        except OSError:
            pass
        os.lseek(fd, 0, os.SEEK_SET)
        if os.read(fd, 1024) != b"k" * 511:
            out.append(f"after a seek to {offset}, a read from 0 does not give the text")
    os.close(fd)
    return out


def client_buffers():
    """Writes from NULL, from an unmapped page, from a page whose next one
    is unmapped: the module's copy from the caller fails, EPERM, with the
    text kept, as on the box; a range past the top of the address space is
    the VFS's EFAULT, before the module is asked."""
    out = []
    libc = ctypes.CDLL(None, use_errno=True)
    libc.write.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t]
    libc.mmap.restype = ctypes.c_void_p
    libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int,
                          ctypes.c_int, ctypes.c_long]
    libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
    none = libc.mmap(None, 4096, 0, 0x22, -1, 0)  # PROT_NONE, private anonymous
    two = libc.mmap(None, 8192, 3, 0x22, -1, 0)  # read and write
    libc.mprotect(two + 4096, 4096, 0)
    ctypes.memset(two, ord("q"), 4096)
    path = "/proc/stb/video/policy"
    for name, buf, size, want in [("NULL", None, 10, "EPERM"),
                                  ("NULL, 0 bytes", None, 0, "EPERM"),
                                  ("PROT_NONE", none, 10, "EPERM"),
                                  ("a page, then PROT_NONE", two + 4000, 200, "EPERM"),
                                  ("the top of the address space", (1 << 64) - 16, 32, "EFAULT")]:
        fd = os.open(path, os.O_WRONLY)
        n = libc.write(fd, buf, size)
        err = errno.errorcode.get(ctypes.get_errno(), "?")
        os.close(fd)
        if n != -1 or err != want:
            out.append(f"a write from {name}: {n} {err}, want -1 {want}")
        if text(path) != b"bestfit":
            out.append(f"after a write from {name} the text is {text(path)!r}")
    return out


def client_pieces(kernel):
    """writev as the kernel makes it on a file without write_iter: one
    write per piece in order, stopping at the first short or refused one;
    an empty piece is a write of 0 bytes (refused), which 6.x's VFS steps
    over after a piece taken whole; the position never moves."""
    out = []
    policy, mode = "/proc/stb/video/policy", "/proc/stb/video/videomode"
    six = kernel == "6"
    # (file, pieces, result, text after); the text before is "start"
    cases = [
        (mode, [b"1080p", b"50"], 5, b"1080p\n"),
        (policy, [b"ab", b"cd"], 4, b"cd"),
        (policy, [b"ab", b"", b"cd"], 4 if six else 2, b"cd" if six else b"ab"),
        (policy, [b"", b"ab"], "EPERM", b"start"),
        (policy, [b"ab", b""], 2, b"ab"),
        (policy, [b"", b""], 0, b"start"),
        (policy, [], 0, b"start"),
        (policy, [b"x" * 600, b"cd"], 512, b"x" * 511),
    ]
    for path, pieces, want, after in cases:
        fd = os.open(path, os.O_RDWR)
        os.write(fd, b"start" if path == policy else b"720p")
        os.lseek(fd, 0, os.SEEK_SET)
        try:
            got = os.writev(fd, pieces)
        except OSError as e:
            got = errno.errorcode.get(e.errno, str(e.errno))
        where = os.lseek(fd, 0, os.SEEK_CUR)
        os.close(fd)
        name = f"writev({[p[:8] for p in pieces]}) on {path}"
        if got != want:
            out.append(f"{name}: {got!r}, want {want!r}")
        if text(path) != after:
            out.append(f"{name}: the file holds {text(path)[:20]!r}, want {after[:20]!r}")
        if where != 0:
            out.append(f"{name}: the position moved to {where}")
    # (Python's os.pwritev is pwritev2, whose position -1 is writev's)
    libc = ctypes.CDLL(None, use_errno=True)
    libc.pwritev.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int, ctypes.c_long]
    piece = (ctypes.c_char * 2).from_buffer_copy(b"ef")
    iov = (ctypes.c_void_p * 2)(ctypes.addressof(piece), 2)

    def pwritev_c(at):
        if libc.pwritev(fd, iov, 1, at) < 0:
            raise OSError(ctypes.get_errno(), "pwritev")
    fd = os.open(policy, os.O_WRONLY)
    for name, call, want, after in [
            ("pwritev at 0", lambda: pwritev_c(0), "ESPIPE", b"x" * 511),
            ("pwritev at -1", lambda: pwritev_c(-1), "EINVAL", b"x" * 511),
            ("pwritev2 at 2^40", lambda: os.pwritev(fd, [b"ab"], 1 << 40), "ESPIPE", b"x" * 511),
            ("pwritev2 at -1", lambda: os.pwritev(fd, [b"ab", b"cd"], -1), 4, b"cd")]:
        try:
            got = call()
        except OSError as e:
            got = errno.errorcode.get(e.errno, str(e.errno))
        if got != want:
            out.append(f"{name}: {got!r}, want {want!r}")
        if text(policy) != after:
            out.append(f"{name}: the file holds {text(policy)[:20]!r}, want {after[:20]!r}")
    os.close(fd)
    return out


def client_huge():
    """A huge write costs what a 512-byte one costs (the module takes 512
    bytes of either; through FUSE each would copy up to 128 KiB): the
    medians of the two, measured in turn. And a 10 MB buffered write, which
    Python makes as 20480 writes of the rest, keeps the first 511 bytes."""
    out = []
    path = "/proc/stb/video/policy"
    fd = os.open(path, os.O_WRONLY)
    huge, small = memoryview(b"h" * (10 << 20)), b"s" * 512
    costs = {huge: [], small: []}
    for _ in range(200):
        for data in (huge, small):
            start = time.perf_counter_ns()
            os.write(fd, data)
            costs[data].append(time.perf_counter_ns() - start)
    os.close(fd)
    median = {d: sorted(c)[len(c) // 2] for d, c in costs.items()}
    if median[huge] > 1.6 * median[small]:
        out.append(f"a 10 MB write takes {median[huge] / 1000:.0f} us, a 512-byte one "
                   f"{median[small] / 1000:.0f} us (median of 200): want the same")
    start = time.monotonic()
    with open(path, "wb") as f:
        f.write(b"z" * (10 << 20))
    if time.monotonic() - start > 60:
        out.append(f"a 10 MB buffered write took {time.monotonic() - start:.0f} s")
    if text(path) != b"z" * 511:
        out.append("after the 10 MB write the file does not hold its first 511 bytes")
    return out


def client_handled_write(path, data):
    """One write of DATA to PATH, with SIGUSR1 handled; says when it begins."""
    signal.signal(signal.SIGUSR1, lambda *_: None)
    fd = os.open(path, os.O_WRONLY)
    print("writing", flush=True)
    try:
        os.write(fd, data.encode())
        print("written", flush=True)
    except OSError as e:
        print(errno.errorcode.get(e.errno, str(e.errno)), flush=True)
    os._exit(0)


def client_write_loop(path, data):
    """Writes DATA (one write) to PATH until killed."""
    while True:
        fd = os.open(path, os.O_WRONLY)
        os.write(fd, data)
        os.close(fd)


def client_open(path):
    try:
        with open(path, "rb") as f:
            f.read()
        return ["opened"]
    except OSError as e:
        return [errno.errorcode.get(e.errno, str(e.errno))]


def client_main(args):
    part = args[0]
    if part == "write-loop":
        client_write_loop(args[1], args[2].encode())
    if part == "handled-write":
        client_handled_write(args[1], args[2])
    out = {"offsets": client_offsets, "buffers": client_buffers,
           "pieces": lambda: client_pieces(args[1]), "huge": client_huge,
           "open": lambda: client_open(args[1])}[part]()
    print("\n".join(out))
    return 0


# ---- the checks

def client_lines(home, *args):
    try:
        r = home.client(*args, timeout=60)
    except subprocess.TimeoutExpired:
        return [f"{args[0]}: did not end within 60 s"]
    lines = [l for l in r.stdout.splitlines() if l]
    if r.returncode != 0:
        lines.append(f"{args[0]}: exit {r.returncode}: {r.stderr.strip()[-300:]}")
    return lines


def alive(home):
    """The home still answers and takes a write."""
    try:
        ok = text(os.path.join(home.mount, "stb/info/chipset")) == b"hi3798mv200\n"
        with open(os.path.join(home.mount, "stb/video/policy"), "wb", buffering=0) as f:
            ok = ok and f.write(b"panscan") == 7
        return ok and home.server.poll() is None
    except OSError:
        return False


def check_offsets_and_buffers(kernel):
    for part, name in [("offsets", "positioned calls and seeks far out or negative, huge and zero writes"),
                       ("buffers", "writes from unreadable buffers: EPERM from the module, EFAULT past the top"),
                       ("pieces", "writev: one write per piece, to the first short or refused; pwritev refused"),
                       ("huge", "a 10 MB write costs a 512-byte one; a 10 MB buffered write keeps the first 511 bytes")]:
        home = Home(kernel)
        if not home.ready():
            problem(f"the home did not start: {home.server_output()}")
        else:
            for line in client_lines(home, part, *([kernel] if part == "pieces" else [])):
                problem(line)
            if not alive(home):
                problem("the home no longer serves afterwards")
        home.stop()
        verdict(name)


def check_killed_writers(kernel):
    home = Home(kernel)
    if not home.ready():
        problem(f"the home did not start: {home.server_output()}")
        verdict("writers killed mid-write leave a whole text")
        return
    path = "/proc/stb/avs/0/input"
    texts = [bytes([ord("a") + i]) * (100 + 100 * i) for i in range(4)]
    rng = random.Random(7)
    mine = os.path.join(home.mount, "stb/avs/0/input")
    for _ in range(10):
        with open(mine, "wb", buffering=0) as f:
            f.write(b"start")
        writers = [subprocess.Popen([sys.executable, __file__, "--client", "write-loop",
                                     path, t.decode()], env=home.env(),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                   for t in texts]
        # (once they write: Python starts slowly on a busy machine)
        if not until(lambda: text(mine) in texts, 10):
            problem("the writers wrote nothing within 10 s")
        time.sleep(0.1)
        for w in writers:
            time.sleep(rng.uniform(0, 0.05))
            w.kill()
        for w in writers:
            try:
                w.wait(10)
            except subprocess.TimeoutExpired:
                problem("a killed writer did not end within 10 s")
        got = text(os.path.join(home.mount, "stb/avs/0/input"))
        if got not in texts:
            problem(f"the file holds {len(got)} bytes, not one whole text written: {got[:30]!r}")
    if not alive(home):
        problem("the home no longer serves afterwards")
    home.stop()
    verdict("4 writers killed mid-write, 10 times: the file holds one whole text, the home serves")


def until(what, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if what():
            return True
        time.sleep(0.05)
    return False


def held_aspect_writer(home):
    """A writer of "4:3" to the aspect, held inside DISP_SetAspectRatio."""
    sim = os.path.join(home.mount, "stbsim")
    with open(os.path.join(sim, "hold"), "w") as f:
        f.write("DISP_SetAspectRatio")
    writer = subprocess.Popen([os.path.join(TOOLS, "stbwrite"), "-b", "4:3",
                               "/proc/stb/video/aspect"], env=home.env(),
                              stdout=subprocess.DEVNULL)
    if not until(lambda: text(os.path.join(sim, "hold")).startswith(b"held"), 10):
        problem(f"no call held after 10 s: {text(os.path.join(sim, 'hold'))!r}")
    return writer


def check_killed_in_held_call(kernel):
    home = Home(kernel)
    name = "a writer killed inside a held driver call: the call completes on release, the home serves"
    if not home.ready():
        problem(f"the home did not start: {home.server_output()}")
        verdict(name)
        return
    sim = os.path.join(home.mount, "stbsim")
    writer = held_aspect_writer(home)
    writer.kill()
    ended_before = until(lambda: writer.poll() is not None, 1)
    print(f"# the killed writer {'ended' if ended_before else 'still waited for its answer'}"
          " before the release", flush=True)
    with open(os.path.join(sim, "hold"), "w") as f:
        f.write("release")
    if not until(lambda: writer.poll() is not None, 10):
        problem("the killed writer did not end within 10 s of the release")
        writer.kill()
    writer.wait()
    if text(os.path.join(sim, "aspect")) != b"4 3\n":
        problem(f"the held call did not complete: aspect {text(os.path.join(sim, 'aspect'))!r}")
    with open(os.path.join(home.mount, "stb/video/videomode"), "wb", buffering=0) as f:
        if f.write(b"1080p50") != 7:
            problem("the next device write was not taken")
    if not alive(home):
        problem("the home no longer serves afterwards")
    home.stop()
    verdict(name)


def line_within(pipe, seconds):
    """The next line of a child's output, or "" when none comes in time."""
    import select as select_module
    ready, _, _ = select_module.select([pipe], [], [], seconds)
    return pipe.readline().strip() if ready else ""


def check_killed_waiting_for_lock(kernel):
    """Writers behind a held driver call wait for the device lock, which is
    killable: each ends at once when killed, also after a signal it handles
    (FUSE interrupts a request only once), and its write is never made."""
    name = "writers killed while they wait for the device lock end at once, their writes not made"
    home = Home(kernel)
    if not home.ready():
        problem(f"the home did not start: {home.server_output()}")
        verdict(name)
        return
    sim = os.path.join(home.mount, "stbsim")
    holder = held_aspect_writer(home)
    for signals in (["SIGKILL"], ["SIGUSR1", "SIGKILL"]):
        writer = subprocess.Popen([sys.executable, __file__, "--client", "handled-write",
                                   "/proc/stb/video/aspect", "16:9"], env=home.env(),
                                  stdout=subprocess.PIPE, text=True)
        if line_within(writer.stdout, 10) != "writing":
            problem(f"{'+'.join(signals)}: the writer did not begin within 10 s")
        time.sleep(0.3)  # (its request waits in the server for the lock)
        for sig in signals:
            writer.send_signal(getattr(signal, sig))
            time.sleep(0.3)
            if sig != "SIGKILL" and writer.poll() is not None:
                problem(f"{sig}, which it handles, ended the writer's wait: {writer.stdout.read()!r}")
        if not until(lambda: writer.poll() is not None, 2):
            problem(f"{' then '.join(signals)}: the writer still waits 2 s after SIGKILL")
            writer.kill()
        writer.communicate()
    with open(os.path.join(sim, "hold"), "w") as f:
        f.write("release")
    holder.wait(10)
    time.sleep(0.3)  # (a write made late would be made by now)
    aspect = text(os.path.join(sim, "aspect"))
    calls = text(os.path.join(sim, "calls")).decode().count("DISP_SetAspectRatio")
    if aspect != b"4 3\n" or calls != 1:
        problem(f"the driver's aspect {aspect!r} after {calls} calls: want only the held 4:3")
    if not alive(home):
        problem("the home no longer serves afterwards")
    home.stop()
    verdict(name)


def check_stop_wakes_waiters(kernel):
    """The server's stop is the module's unload: every waiter in poll,
    select and epoll is woken as rmmod wakes it, and the server ends."""
    name = "SIGTERM to the server wakes the waiters in poll, select and epoll with a change"
    home = Home(kernel)
    if not home.ready():
        problem(f"the home did not start: {home.server_output()}")
        verdict(name)
        return
    waiters = {}
    for kind in ("poll", "select", "epoll"):
        ready = os.path.join(home.dir, f"ready.{kind}")
        waiters[kind] = (ready, subprocess.Popen(
            [os.path.join(TOOLS, "stbwait"), kind, "/proc/stb/video/policy", "30000", ready],
            env=home.env(), stdout=subprocess.PIPE, text=True))
    if not until(lambda: all(os.path.exists(r) for r, _ in waiters.values()), 10):
        problem("the waiters did not start within 10 s")
    time.sleep(0.3)  # (each is in its wait)
    home.server.terminate()
    try:
        status = home.server.wait(10)
        if status != 0:
            problem(f"the server ended with {status}: {home.server_output()[-300:]}")
    except subprocess.TimeoutExpired:
        problem("the server did not end within 10 s of SIGTERM")
    for kind, (_, proc) in waiters.items():
        try:
            out, _ = proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, _ = proc.communicate()
        fields = out.split()
        mask = "0x2" if kind == "select" else "0xa"
        if fields[:2] != [kind, mask] or int(fields[2]) > 5000:
            problem(f"{kind}: {out.strip()!r}, want '{kind} {mask}' within 5 s")
    if mounted(home.mount):
        problem("the mount is still there")
    home.stop()
    verdict(name)


def mounted(path):
    with open("/proc/self/mounts") as f:
        return any(line.split()[1] == path for line in f)


def check_server_killed(kernel):
    name = "the server killed: a waiter and a reader end with an error, opens fail, the mount goes"
    home = Home(kernel)
    if not home.ready():
        problem(f"the home did not start: {home.server_output()}")
        verdict(name)
        return
    ready = os.path.join(home.dir, "ready")
    waiter = subprocess.Popen([os.path.join(TOOLS, "stbwait"), "poll", "/proc/stb/video/policy",
                               "60000", ready], env=home.env(), stdout=subprocess.PIPE, text=True)
    reader = subprocess.Popen(["sh", "-c", "while cat /proc/stb/video/videomode >/dev/null; do :; done; "
                               "cat /proc/stb/video/videomode"], env=home.env(),
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if not until(lambda: os.path.exists(ready), 10):
        problem("the waiter did not start within 10 s")
    time.sleep(0.3)
    home.server.kill()
    home.server.wait()
    for proc, what in [(waiter, "the waiter in poll"), (reader, "the reader")]:
        try:
            out, err = proc.communicate(timeout=10)
            print(f"# {what}: exit {proc.returncode}: {(out or err or '').strip()[:120]}", flush=True)
            if what == "the reader" and "Transport endpoint is not connected" not in err:
                problem(f"the reader's error: {err.strip()[:200]!r}")
            if what == "the waiter in poll" and not out.startswith("poll 0x"):
                problem(f"the waiter's output: {out.strip()!r}")
        except subprocess.TimeoutExpired:
            problem(f"{what} did not end within 10 s of the server's death")
            proc.kill()
            proc.communicate()
    got = client_lines(home, "open", "/proc/stb/info/chipset")
    if got != ["ENOTCONN"]:
        problem(f"an open after the server's death: {got}, want ENOTCONN")
    r = subprocess.run(["fusermount3", "-u", home.mount], capture_output=True, text=True, timeout=10)
    if r.returncode != 0 or mounted(home.mount):
        problem(f"fusermount3 -u: exit {r.returncode} {r.stderr.strip()}; still mounted: {mounted(home.mount)}")
    home.stop()
    verdict(name)


def check_unprivileged(kernel):
    import pwd
    user = pwd.getpwnam("nobody")
    st = os.stat("/dev/fuse")
    can = bool(st.st_mode & 0o006 == 0o006)
    home = Home(kernel, user=(user.pw_uid, user.pw_gid))
    if can:
        if not home.ready():
            problem(f"as nobody the home did not start: {home.server_output()}")
        verdict("as the user nobody, the home mounts and serves")
    else:
        try:
            status = home.server.wait(10)
        except subprocess.TimeoutExpired:
            status = None
            problem("as nobody, with /dev/fuse closed to that user, the server did not exit within 10 s")
        out = home.server_output().strip().splitlines()
        print(f"# /dev/fuse is {st.st_mode & 0o777:o}: nobody cannot mount; the server said: "
              f"{out[0] if out else '(nothing)'}", flush=True)
        if status in (None, 0):
            problem(f"the server's status: {status}")
        if len(out) != 1 or "/dev/fuse" not in out[0]:
            problem(f"want one line naming /dev/fuse, got {out}")
        verdict("as the user nobody, where /dev/fuse refuses: the server exits non-zero with one line that says why")
    home.stop()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--client":
        return client_main(sys.argv[2:])
    kernel = sys.argv[2] if len(sys.argv) > 2 and sys.argv[1] == "--kernel" else "4.4"
    print("KTAP version 1\n# faults.py: bad input through the FUSE home", flush=True)
    for missing in (SERVER, PRELOAD, os.path.join(TOOLS, "stbwrite")):
        if not os.path.exists(missing):
            print(f"faults: no {missing} (make fuse-test builds it)", file=sys.stderr)
            return 2
    check_offsets_and_buffers(kernel)
    check_killed_writers(kernel)
    check_killed_in_held_call(kernel)
    check_killed_waiting_for_lock(kernel)
    check_stop_wakes_waiters(kernel)
    check_server_killed(kernel)
    if os.getuid() == 0:
        check_unprivileged(kernel)
    else:
        print("# not root: the run as the user nobody is skipped")
    return finish()


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main())
