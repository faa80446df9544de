#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
#
# tests/preload_paths.sh LIBRARY: the preload library sends exactly the
# module's /proc paths to STBTREE_MOUNT and gives procfs's answers on the
# descriptors it opened there. No FUSE: the "mount" is a plain directory
# whose files say where they are, so a path that went to the wrong place
# reads the wrong text (or fails). Debian's python3 and coreutils are the
# unmodified programs.
set -eu
cd "$(dirname "$0")/.."
lib=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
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
finish
