#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
# The vendor driver stays loaded during a call: `rmmod stbsim` while stbsim
# holds a call is refused and the tree keeps working; once the call is
# released it succeeds, and the next device write finds no driver. And
# `rmmod stbtree` while a write is held waits for that write (procfs lets
# the calls in progress end before an entry goes, on 4.4 as on 6.x: the
# file's operations are procfs's own, so nothing pins the module). A
# device write while stbsim is going away (its exit held, its functions
# still found by name) is refused and calls nothing.
set -eu
. ./lib.sh
cd /proc/stb

# finished WHAT PID: the process ended (within 10 s) with status 0.
finished() {
	if until_gone "$2"; then
		wait "$2" || problem "$1 failed"
	else
		problem "$1 did not end within 10 s"
	fi
}

printf 4:3 >/tmp/aspect
sim hold DISP_SetAspectRatio
stbwrite video/aspect </tmp/aspect >/tmp/first &
first=$!
until_held || true
rmmod stbsim 2>/tmp/err && problem "rmmod stbsim succeeded"
lsmod | grep -q '^stbsim ' || problem "stbsim is gone"
verdict "rmmod stbsim while one of its functions is called is refused"

expect "the tree keeps working: a read" "bestfit" "$(cat video/policy)"
expect "the tree keeps working: a generic write" "7 panscan" \
	"$(put video/policy panscan) $(cat video/policy)"
printf 'stb/video/policy letterbox\n' >/proc/stbsim/set_value
expect "the tree keeps working: stbtree_set_value" "1 letterbox" \
	"$(cat /proc/stbsim/set_value) $(cat video/policy)"

sim hold release
finished "the held write" "$first"
expect "the released write completes" "3 4:3" "$(cat /tmp/first) $(cat video/aspect)"

clear_log
rmmod stbsim 2>/tmp/err || problem "rmmod stbsim: $(cat /tmp/err)"
verdict "rmmod stbsim succeeds after the release"
result=$(put video/aspect 16:9) || true
[ "$result" = EPERM ] || problem "result $result"
log_lines >/tmp/log
same_bytes "log" /tmp/log \
	'[ERROR] video_aspect_write: Failed to load HI_DRV_DISP_SetAspectRatio function.\n'
same_bytes "text" video/aspect '4:3'
verdict "the next device write finds no driver"

# sysfs_of: stbsim's state and reference count as the kernel gives
# them in /sys/module/stbsim.
sysfs_of() {
	printf '%s %s' "$(cat /sys/module/stbsim/initstate 2>&1)" \
		"$(cat /sys/module/stbsim/refcnt 2>&1)"
}

insmod /modules/stbsim.ko
echo on >/proc/stbsim/hold_exit
rmmod stbsim 2>/tmp/err &
unload=$!
i=0
while [ "$(cat /proc/stbsim/hold_exit 2>&1)" != held ] && [ $i -lt 100 ]; do
	i=$((i + 1))
	sleep 0.1
done
expect "rmmod stbsim with its exit held: stbsim is going" "held going" \
	"$(cat /proc/stbsim/hold_exit 2>&1) $(sysfs_of | cut -d' ' -f1)"
going=$(sysfs_of)
before=$(cat video/aspect)
clear_calls
clear_log
result=$(put video/aspect 16:9) || true
[ "$result" = EPERM ] || problem "result: want EPERM, got $result"
log_lines >/tmp/log
same_bytes log /tmp/log \
	'[ERROR] video_aspect_write: Failed to load HI_DRV_DISP_SetAspectRatio function.\n'
same_bytes calls /proc/stbsim/calls ''
[ "$(cat video/aspect)" = "$before" ] || problem "text changed to $(shown video/aspect)"
[ "$(sysfs_of)" = "$going" ] || problem "stbsim went from '$going' to '$(sysfs_of)'"
verdict "a write while the driver is going away is refused and calls nothing"

echo release >/proc/stbsim/hold_exit
finished "rmmod stbsim with its exit held" "$unload"
[ ! -e /sys/module/stbsim ] || problem "stbsim is still there: $(sysfs_of)"
verdict "the held exit ends once released, and stbsim is gone"

insmod /modules/stbsim.ko
printf 16:9 >/tmp/aspect
sim hold DISP_SetAspectRatio
stbwrite video/aspect </tmp/aspect >/tmp/first &
first=$!
until_held || true
rmmod stbtree 2>/tmp/err &
unload=$!
sleep 1
kill -0 "$unload" 2>/dev/null || problem "rmmod stbtree did not wait for the held write"
sim hold release
finished "the held write" "$first"
finished "rmmod stbtree" "$unload"
expect "the write held across rmmod stbtree completes" "4 16 9" \
	"$(cat /tmp/first) $(cat /proc/stbsim/aspect)"
! lsmod | grep -q '^stbtree ' || problem "stbtree is still loaded"
[ ! -e /proc/stb/video ] || problem "/proc/stb/video is still there"
verdict "rmmod stbtree while a write is held waits for it and ends cleanly"

finish
