#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
# A driver call that does not return (stbsim's hold): the writer inside it
# waits, a second writer waiting for the device lock can still be killed
# (its write ends, nothing is called, no text changes), and the first write
# completes once the call is released.
set -eu
. ./lib.sh
cd /proc/stb

# until_state WHAT PID STATE: waits up to 10 s for the process to be in
# STATE (a letter of /proc/PID/stat); false if it never was.
until_state() {
	i=0
	# (a client of the FUSE home, tests/fuse/, waits for its answer
	# interruptibly until a signal comes; and a moment more, for its
	# request to reach a thread of the server)
	want=$3 settle=0
	[ "${STB_HOME:-kernel}" != fuse ] || want=S settle=0.5
	while [ $i -lt 100 ]; do
		[ "$(cut -d' ' -f3 "/proc/$2/stat" 2>/dev/null)" = "$want" ] &&
			sleep $settle && return 0
		i=$((i + 1))
		sleep 0.1
	done
	problem "$1: not in state $want after 10 s"
	return 1
}

expect "the hold refuses a name that is no driver symbol" \
	"EINVAL none" \
	"$(printf nothing | stbwrite /proc/stbsim/hold || true) $(cat /proc/stbsim/hold)"

printf 4:3 >/tmp/aspect
printf 1080p50 >/tmp/mode
cp video/videomode /tmp/mode_before
clear_calls
clear_log
sim hold DISP_SetAspectRatio
expect "a symbol arms the hold" "armed DISP_SetAspectRatio" "$(cat /proc/stbsim/hold)"

stbwrite video/aspect </tmp/aspect >/tmp/first &
first=$!
until_held && until_state "the first writer" "$first" D || true
same_bytes "the call log while held" /proc/stbsim/calls 'DISP_SetAspectRatio 1 4 3\n'
verdict "a writer is held inside its driver call"

stbwrite video/videomode </tmp/mode >/tmp/second &
second=$!
until_state "the second writer, waiting for the device lock" "$second" D || true
kill -9 "$second"
if until_gone "$second"; then
	wait "$second" 2>/dev/null || true
else
	problem "the killed writer did not end within 10 s"
fi
same_bytes "after the kill" /proc/stbsim/calls 'DISP_SetAspectRatio 1 4 3\n'
cmp -s video/videomode /tmp/mode_before || problem "the video mode changed: $(shown video/videomode)"
[ "$(cat /proc/stbsim/format1)" = 0 ] || problem "format1 $(cat /proc/stbsim/format1)"
log_lines >/tmp/log
same_bytes "the module's log" /tmp/log ''
case $(cat /proc/stbsim/hold) in
held*) ;;
*) problem "the first call is no longer held: $(cat /proc/stbsim/hold)" ;;
esac
verdict "a writer waiting for the device lock is killed: it ends, calls nothing, changes nothing"

sim hold release
if until_gone "$first"; then
	wait "$first" || problem "the first writer failed"
else
	problem "the first writer did not end within 10 s of the release"
fi
expect "the released write completes" "3 4 3 none" \
	"$(cat /tmp/first) $(cat /proc/stbsim/aspect) $(cat /proc/stbsim/hold)"
expect_bytes "its text is stored" video/aspect '4:3'
expect "the next device write works" "7 1080p50" \
	"$(put video/videomode 1080p50) $(cat video/videomode)"

finish
