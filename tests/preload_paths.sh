#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
#
# tests/preload_paths.sh LIBRARY THREAD_PROGRAM: the preload library sends exactly the
# module's /proc paths to STBTREE_MOUNT and gives procfs's answers on the
# descriptors it opened there. No FUSE: the "mount" is a plain directory
# whose files say where they are, so a path that went to the wrong place
# reads the wrong text (or fails). Debian's python3 and coreutils are the
# unmodified programs.
set -eu
cd "$(dirname "$0")/.."
# (resolved: LD_PRELOAD splits at blanks, and in a checkout whose path has
# one, build/ is a link to a directory without)
lib=$(cd "$(dirname "$1")" && pwd -P)/$(basename "$1")
thread_program=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
. tests/vm/lib.sh
py=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mnt=$tmp/mnt
mkdir -p "$mnt/stb/info" "$mnt/stbsim" "$tmp/x/proc"
printf 'fake chipset' >"$mnt/stb/info/chipset"
printf 'fake progress' >"$mnt/progress"
printf 'fake calls' >"$mnt/stbsim/calls"
printf 'not the module' >"$mnt/stbx"
printf 'not the module' >"$mnt/kmsg"

# under DIR PROGRAM...: PROGRAM with the library and the mount, from DIR.
under() {
	dir=$1
	shift
	(cd "$dir" && LD_PRELOAD=$lib STBTREE_MOUNT=$mnt "$@")
}

# read_as NAME DIR PATH EXPECTED: cat, and Python's open(), of PATH from DIR.
read_as() {
	got=$(under "$2" cat "$3" 2>&1) || got="error: $got"
	[ "$got" = "$4" ] || problem "cat $3 (from $2): want '$4', got '$got'"
	got=$(under "$2" "$py" -c 'import sys; print(open(sys.argv[1]).read(), end="")' "$3" 2>&1) ||
		got="error"
	[ "$got" = "$4" ] || problem "python3 open('$3') (from $2): want '$4', got '$got'"
	verdict "$1"
}

read_as "a module path goes to the mount" / /proc/stb/info/chipset 'fake chipset'
read_as "progress and stbsim go too" / /proc/progress 'fake progress'
read_as "stbsim's files go too" / /proc/stbsim/calls 'fake calls'
read_as "doubled slashes, . and .. are walked" / '//proc//stb/./info/../info/chipset' 'fake chipset'
read_as "a relative path from /proc" /proc stb/info/chipset 'fake chipset'
read_as "a relative path from /" / proc/stb/info/chipset 'fake chipset'
read_as ".. out of a /proc directory" /proc/self ../stb/info/chipset 'fake chipset'

# Not the module's: each is the real /proc's, which has no such file or
# has its own.
for path in /proc/stbx /proc/stb.old /proc/kmsg /proc/stbtree /stb/info/chipset; do
	got=$(under / "$py" -c 'import os, sys
try:
    print(os.stat(sys.argv[1]).st_dev == os.stat(sys.argv[1].rsplit("/", 1)[0] or "/").st_dev)
except FileNotFoundError:
    print("absent")' "$path" 2>&1)
	case $got in
	True | absent) ;;
	*) problem "$path: want the real file system's answer, got '$got'" ;;
	esac
done
verdict "names beside the module's stay in the real /proc"

got=$(LD_PRELOAD=$lib cat /proc/stb/info/chipset 2>&1) && problem "without STBTREE_MOUNT: read '$got'"
verdict "without STBTREE_MOUNT nothing changes"

# The other calls the programs make with a path.
got=$(under / ls /proc/stb/)
[ "$got" = info ] || problem "ls /proc/stb/: want 'info', got '$got'"
got=$(under / stat -c %s /proc/stb/info/chipset)
[ "$got" = 12 ] || problem "stat (statx) of the chipset: want size 12, got '$got'"
under / env test -f /proc/stb/info/chipset || problem "test -f (stat) of the chipset fails"
got=$(under / ls -l /proc/stb/info/chipset 2>&1 >/dev/null)
[ -z "$got" ] || problem "ls -l (its ACL and label, by getxattr and listxattr): $got"
under / sh -c 'cd /proc/stb/info && cat chipset' >"$tmp/out" 2>&1 || true
[ "$(cat "$tmp/out")" = 'fake chipset' ] || problem "sh: cd /proc/stb/info: $(cat "$tmp/out")"
# (libc's realpath through ctypes: Python's own os.path.realpath is lstat
# and readlink)
got=$(under / "$py" -c 'import ctypes, os
libc = ctypes.CDLL(None)
libc.realpath.restype = ctypes.c_char_p
print(libc.realpath(b"/proc/stb/info/../info/chipset", None).decode(), os.listdir("/proc/stb"),
      os.access("/proc/stb/info/chipset", os.R_OK), os.path.isdir("/proc/stbsim"))')
want="/proc/stb/info/chipset ['info'] True True"
[ "$got" = "$want" ] || problem "python3 realpath, listdir, access, isdir: want \"$want\", got \"$got\""
verdict "stat, statx, xattrs, opendir, chdir, access and realpath take the module's paths"

# procfs's answers on the module's descriptors, and only on them: a 0-byte
# write, a positioned write and a seek from the end; a later descriptor of
# the same number (after close or fclose) is an ordinary one again.
got=$(under / "$py" -c '
import os, errno
def err(call):
    try:
        return str(call())
    except OSError as e:
        return errno.errorcode[e.errno]
fd = os.open("/proc/stb/info/chipset", os.O_RDWR)
out = [err(lambda: os.write(fd, b"")), err(lambda: os.pwrite(fd, b"x", 0)),
       err(lambda: os.lseek(fd, 0, os.SEEK_END)), err(lambda: os.lseek(fd, 3, os.SEEK_SET))]
# A pipe takes the numbers of two closed (then two fclosed) descriptors:
# its write end is an ordinary descriptor again.
import ctypes
libc = ctypes.CDLL(None)
libc.fopen.restype = ctypes.c_void_p
libc.fileno.argtypes = libc.fclose.argtypes = [ctypes.c_void_p]
def reused(opened, number, close):
    numbers = {number(o) for o in opened}
    for o in opened:
        close(o)
    r, w = os.pipe()
    result = err(lambda: os.write(w, b"")) + ("/reused" if {r, w} == numbers else "/new")
    os.close(r); os.close(w)
    return result
fds = [os.open("/proc/stb/info/chipset", os.O_RDWR) for i in range(2)]
out.append(reused(fds, lambda fd: fd, os.close))
streams = [libc.fopen(b"/proc/stb/info/chipset", b"r+") for i in range(2)]
out.append(err(lambda: os.write(libc.fileno(streams[0]), b"")))
out.append(reused(streams, libc.fileno, libc.fclose))
f = open("/proc/stbsim/calls", "r+b", buffering=0)
out.append(err(lambda: os.write(f.fileno(), b"")))
print(" ".join(out))')
want="EPERM ESPIPE EINVAL 3 0/reused EPERM 0/reused 0"
[ "$got" = "$want" ] || problem "want '$want', got '$got'"
verdict "a 0-byte write, pwrite and SEEK_END answer as procfs on the tree's descriptors only"

# The kernel's walk: a ".." after a file, or after a name that is not
# there, fails; one that leaves the tree goes on in the real /proc; the
# real /proc lists the tree's names too.
got=$(under / "$py" -c '
import errno, os
def walk(cwd, path):
    os.chdir(cwd)
    try:
        if os.path.isdir(path):
            names = os.listdir(path)
            return "dir:" + ",".join(n for n in ("info", "self", "stb", "progress", "stbsim") if n in names)
        with open(path) as f:
            return f.read()[:12]
    except OSError as e:
        return errno.errorcode[e.errno]
for cwd, path in [("/", "/proc/stb/../version"), ("/", "/proc/stb/.."), ("/", "/proc"),
                  ("/", "/proc/stb/nope/../info/chipset"), ("/", "/proc/stb/info/nope/.."),
                  ("/", "/proc/stb/info/chipset/."), ("/", "/proc/stb/info/chipset/.."),
                  ("/", "/proc/stb/info/chipset/"), ("/", "/proc/progress/.."),
                  ("/proc/stb/info", "../info/chipset"), ("/proc/stb/info", ".."),
                  ("/proc/stb", ".."), ("/proc/stb", "../stb/./info/chipset")]:
    print(walk(cwd, path))' 2>&1 | tr '\n' ' ') || true
want="$(head -c 12 /proc/version) dir:self,stb,progress,stbsim dir:self,stb,progress,stbsim ENOENT ENOENT ENOTDIR ENOTDIR ENOTDIR ENOTDIR fake chipset dir:info dir:self,stb,progress,stbsim fake chipset "
[ "$got" = "$want" ] || problem "want '$want', got '$got'"
got=$(under / sh -c 'cd /proc/stb && ls .. && ls /proc' | grep -c -x -e stb -e progress -e stbsim) || true
[ "$got" = 6 ] || problem "ls .. from /proc/stb and ls /proc: want stb, progress and stbsim in each, got $got of 6"
# (a mount named through a link: getcwd gives its real name)
ln -s "$mnt" "$tmp/link"
got=$(cd / && LD_PRELOAD=$lib STBTREE_MOUNT=$tmp/link sh -c 'cd /proc/stb/info && ls ../..' | grep -c -x -e self -e stb) || true
[ "$got" = 2 ] || problem "STBTREE_MOUNT through a link: cd /proc/stb/info; ls ../.. does not list /proc"
verdict ".. walked as the kernel walks it, FILE/. ENOTDIR, and /proc lists the tree's names"

# (what programs built with _FORTIFY_SOURCE call for readlink)
ln -s chipset "$mnt/stb/info/link"
got=$(under / "$py" -c 'import ctypes
buf = ctypes.create_string_buffer(64)
n = ctypes.CDLL(None).__readlink_chk(b"/proc/stb/info/link", buf, 64, 64)
print(buf.raw[:n].decode() if n > 0 else n)' 2>&1) || true
[ "$got" = chipset ] || problem "__readlink_chk of a link in the tree: want 'chipset', got '$got'"
got=$(under / "$thread_program" /proc/stb/info/../info/chipset 2>&1) || got="exit $?: $got"
[ "$got" = 'fake chipset' ] || problem "open, read and stat in a thread of PTHREAD_STACK_MIN: $got"
verdict "a tree path works in a thread with the smallest stack, and through __readlink_chk"

# The table of the tree's descriptors: a copy is the tree's, a number
# closed behind the preload (close_range) and taken by a pipe is not, and
# a descriptor inherited across exec is.
got=$(under / "$py" -c '
import errno, os
def err(call):
    try:
        return str(call())
    except OSError as e:
        return errno.errorcode[e.errno]
fd = os.open("/proc/stb/info/chipset", os.O_RDWR)
out = [err(lambda: os.write(os.dup(fd), b"")), err(lambda: os.write(os.dup2(fd, 60), b""))]
import ctypes
two = sorted(os.open("/proc/stb/info/chipset", os.O_RDWR) for i in range(2))
ctypes.CDLL(None).close_range(two[0], two[1], 0)
r, w = os.pipe()
out.append(err(lambda: os.write(w, b"")) + ("/reused" if sorted((r, w)) == two else "/new"))
print(" ".join(out))' 2>&1) || true
want="EPERM EPERM 0/reused"
[ "$got" = "$want" ] || problem "dup, dup2, close_range: want '$want', got '$got'"
got=$(under / sh -c 'exec 3<>/proc/stb/info/chipset; "$1" -c "
import os
try:
    os.pwrite(3, b\"x\", 0)
    print(\"written\")
except OSError as e:
    print(e.strerror)"' sh "$py" 2>&1) || true
[ "$got" = "Illegal seek" ] || problem "pwrite on a tree descriptor inherited across exec: want 'Illegal seek', got '$got'"
verdict "copies and inherited descriptors of the tree get its answers, a reused number does not"

# procfs's answers on any descriptor of the tree, and on new names in it,
# for the box's 4.4 and for 6.x (STBTREE_KERNEL=6).
answers='
import ctypes, errno, mmap, os, shutil, sys
def err(call):
    try:
        r = call()
        return "ok" if r is None else str(r)
    except OSError as e:
        return errno.errorcode[e.errno]
libc = ctypes.CDLL(None, use_errno=True)
libc.fopen.restype = ctypes.c_void_p
def fopen(mode):
    f = libc.fopen(b"/proc/stb/info/chipset", mode)
    return "ok" if f else errno.errorcode[ctypes.get_errno()]
chip = "/proc/stb/info/chipset"
fd = os.open(chip, os.O_RDONLY)
r, w = os.pipe()
out = [err(lambda: os.fsync(fd)), err(lambda: os.fdatasync(os.open("/proc/stb", os.O_RDONLY))),
       err(lambda: os.open(chip, os.O_RDONLY | os.O_DIRECT)),
       err(lambda: mmap.mmap(fd, 12, mmap.MAP_PRIVATE, mmap.PROT_READ)),
       fopen(b"a"), fopen(b"a+"),
       err(lambda: os.sendfile(w, fd, None, 4096)), err(lambda: os.copy_file_range(fd, w, 10)),
       err(lambda: os.mkdir("/proc/stb/new")), err(lambda: os.rename(chip, "/proc/stb/info/new")),
       err(lambda: os.symlink("x", "/proc/stb/new"))]
shutil.copy(chip, sys.argv[1])
out.append(open(sys.argv[1]).read())
print(" ".join(out))'
got=$(under / "$py" -c "$answers" "$tmp/copy" 2>&1) || true
want="EINVAL EINVAL EINVAL EIO EINVAL ok 12 ENOSYS ENOENT ENOENT ENOENT fake chipset"
[ "$got" = "$want" ] || problem "4.4: want '$want', got '$got'"
got=$(under / env STBTREE_KERNEL=6 "$py" -c "$answers" "$tmp/copy6" 2>&1) || true
want="EINVAL EINVAL EINVAL EIO EINVAL ok EINVAL ${copy6:-EXDEV} ENOENT ENOENT ENOENT fake chipset"
case $got in
"EINVAL EINVAL EINVAL EIO EINVAL ok EINVAL "*" ENOENT ENOENT ENOENT fake chipset") ;;
*) problem "6.x: want '$want' (copy_file_range: the host's), got '$got'" ;;
esac
got=$(under / stat -f -c %t /proc/stb/info/chipset 2>&1) || true
[ "$got" = 9fa0 ] || problem "stat -f of the chipset: want procfs's magic 9fa0, got '$got'"
verdict "fsync, O_DIRECT, mmap, fopen a, sendfile, copy_file_range, new names and statfs answer as procfs"
finish
