#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
#
# Unload and load again, many times, while a reader and a writer keep using
# the tree: every rmmod and insmod succeeds, every read gives one whole text
# (the initial one or one the writer wrote) or fails because the tree is
# gone, the tree is whole after the last load, and on a kernel with kmemleak
# nothing of the module's is left after its unload. RELOAD_CYCLES (default
# 50) sets the number of cycles; `make soak` runs 1,000.
set -eu
. ./lib.sh
cycles=${RELOAD_CYCLES:-50}
file=/proc/stb/video/policy
kmemleak=/sys/kernel/debug/kmemleak

# Writes two texts in turn to a kept file, and two video modes (without a
# line feed: a mode name is the whole text), until killed (TERM); then
# leaves the counts of the writes that found the tree and were taken.
writer() {
	n=0 modes=0
	trap 'echo $n $modes >/tmp/writes; exit 0' TERM
	while :; do
		for text in letterbox panscan; do
			! echo $text >$file || n=$((n + 1))
		done
		for mode in 1080p50 720p; do
			! printf $mode >/proc/stb/video/videomode ||
				modes=$((modes + 1))
		done
	done
}

# Reads the kept file and the video mode until killed (TERM); a text that
# is none of those written (or the initial one) is torn. Then leaves the
# count of the reads that found the tree.
reader() {
	n=0
	trap 'echo $n >/tmp/reads; exit 0' TERM
	while :; do
		if text=$(cat $file); then
			case $text in
			bestfit | letterbox | panscan) ;;
			*) echo "$text" >>/tmp/torn ;;
			esac
			n=$((n + 1))
		fi
		if text=$(cat /proc/stb/video/videomode); then
			case $text in
			720p | 1080p50) ;;
			*) echo "videomode: $text" >>/tmp/torn ;;
			esac
		fi
	done
}

# rmmod refuses while a file is open on kernels whose procfs pins the
# module (4.4): try again then, a bounded number of times.
unload() {
	tries=0
	until rmmod stbtree 2>/dev/null; do
		tries=$((tries + 1))
		[ $tries -lt 200 ] || return 1
		retries=$((retries + 1))
	done
}

# The reader, the writer and rmmod/insmod only meet on more than one CPU
# (vm-run gives two).
expect "the VM runs on two CPUs" 2 "$(grep -c '^processor' /proc/cpuinfo)"


: >/tmp/torn
# (while the tree is away, their opens fail: that is expected)
writer 2>/dev/null &
writer_pid=$!
reader 2>/dev/null &
reader_pid=$!
retries=0 failures=0
start=$(date +%s)
i=0
while [ $i -lt "$cycles" ]; do
	i=$((i + 1))
	unload || { failures=$((failures + 1)); break; }
	insmod /modules/stbtree.ko || { failures=$((failures + 1)); break; }
done
seconds=$(($(date +%s) - start))
kill $writer_pid $reader_pid
wait $writer_pid $reader_pid 2>/dev/null || true
reads=$(cat /tmp/reads)
read -r writes modes </tmp/writes
echo "# reload: $i cycles in $seconds s, $reads reads and $writes writes" \
	"that found the tree, $modes video modes taken, $retries rmmod retries"

expect "$cycles cycles of rmmod and insmod with a reader and a writer" \
	"$cycles 0" "$i $failures"
expect "the reader and the writer found the tree loaded" "yes yes" \
	"$([ "$reads" -gt 0 ] && echo yes) $([ "$writes" -gt 0 ] && echo yes)"
expect "the writer's video modes were taken while the tree was there" yes \
	"$([ "$modes" -gt 0 ] && echo yes)"
expect "no read gives a torn text" "" "$(head -n 5 /tmp/torn)"
# One more cycle with nobody else about: a whole tree, initial texts.
unload && insmod /modules/stbtree.ko
expect "the tree is whole after the last load" 83 \
	"$(find /proc/progress /proc/stb -type f | wc -l)"
expect_bytes "the last load starts afresh" $file 'bestfit'
sim format1 0
expect "the reloaded tree drives stbsim" "7 1" \
	"$(put /proc/stb/video/videomode 1080p50) $(cat /proc/stbsim/format1)"
expect_bytes "the video mode is kept with a line feed" \
	/proc/stb/video/videomode '1080p50\n'

if [ -w $kmemleak ]; then
	unload
	rmmod stbsim
	kmemleak_report >/tmp/leaks
	leaked=$(grep -c '^unreferenced object' /tmp/leaks || true)
	echo "# reload: kmemleak: $leaked objects"
	[ "$leaked" -eq 0 ] || head -n 40 /tmp/leaks | sed 's/^/# /'
	expect "kmemleak finds nothing left after the unload" 0 "$leaked"
	insmod /modules/stbsim.ko
	insmod /modules/stbtree.ko
else
	echo "# reload: no kmemleak on this kernel"
fi
finish
