#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
#
# tests/fuse_events.sh [BUILD]: the FUSE home's trace events, appended to
# the file of stbtree-fuse --events=FILE: a device write's driver calls
# then its write, a refused write and a show, each line as the kernel's
# trace prints it after the event's name. Needs
# a /dev/fuse this user may open (exits 77, skipped, without one).
set -eu
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/host}" && pwd)
. tests/vm/lib.sh
tmp=$(mktemp -d)
cleanup() {
	fusermount3 -u "$tmp/mnt" 2>/dev/null || true
	rm -rf "$tmp"
}
trap cleanup EXIT
if ! [ -r /dev/fuse ] || ! [ -w /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
	echo "# skipped: no /dev/fuse to open here (mode $(stat -c %a /dev/fuse 2>/dev/null || echo none))"
	exit 77
fi
mkdir "$tmp/mnt"

# serve ARG...: the server on $tmp/mnt until its tree is there.
serve() {
	"$build/stbtree-fuse" "$@" "$tmp/mnt" -f 2>"$tmp/server.err" &
	server=$!
	i=0
	while ! [ -e "$tmp/mnt/stb/video/policy" ] && [ $i -lt 100 ]; do
		sleep 0.1
		i=$((i + 1))
	done
}
unserve() {
	fusermount3 -u "$tmp/mnt"
	wait "$server" || problem "the server ended with $?"
}

serve --events="$tmp/events"
printf 1080p50 >"$tmp/mnt/stb/video/videomode"
printf PAL >"$tmp/mnt/stb/video/videomode" 2>/dev/null || true
cat "$tmp/mnt/stb/video/policy" >/dev/null
unserve
sed 's/ ns=[0-9]*$/ ns=N/' "$tmp/events" >"$tmp/got"
same_bytes "the events" "$tmp/got" 'stbtree_vendor_call: symbol=DISP_GetFormat args="1" out="cell=52753 format=0" status=0 ns=N
stbtree_vendor_call: symbol=DISP_SetFormat args="1 0 1" out="" status=0 ns=N
stbtree_vendor_call: symbol=DISP_GetFormat args="0" out="cell=52753 format=0" status=0 ns=N
stbtree_vendor_call: symbol=DISP_SetFormat args="0 0 11" out="" status=0 ns=N
stbtree_write: path=/proc/stb/video/videomode count=7 result=7 bytes="1080p50"
stbtree_write: path=/proc/stb/video/videomode count=3 result=-1 bytes="PAL"
stbtree_show: path=/proc/stb/video/policy text="bestfit"\n'
verdict "with --events=FILE, each write, driver call and show is a line of FILE"

finish
