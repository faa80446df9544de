#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
# A vendor driver that is still starting (stbslow, whose init waits while
# its parameter hold is 1): a device write meanwhile is refused with the
# missing-function line and calls nothing; after its init failed (and the
# kernel freed it) a write calls nothing; once its init succeeded and it is
# live, the write is taken and calls it. stbsim is unloaded, so that
# stbslow's DISP_SetAspectRatio is the only one there is; each of its calls
# logs a line. The kernel's own /sys/module/stbslow tells the module's
# state and its reference count. And a function found at an address in no
# module and outside the kernel's text (stbslow's AO_SND_SetHdmiMode, as a
# function whose module went between the lookup and the pin) is refused.
set -eu
. ./lib.sh
cd /proc/stb
mod=/sys/module/stbslow
missing='[ERROR] video_aspect_write: Failed to load HI_DRV_DISP_SetAspectRatio function.\n'

# until_coming: waits up to 10 s for stbslow to be loaded and held in its
# init.
until_coming() {
	i=0
	while [ $i -lt 100 ]; do
		[ "$(cat $mod/initstate 2>/dev/null)" = coming ] &&
			[ "$(cat $mod/parameters/hold 2>/dev/null)" = 1 ] && return 0
		i=$((i + 1))
		sleep 0.1
	done
	problem "stbslow is not coming after 10 s: $(cat $mod/initstate 2>&1)"
	return 1
}

# stbslow_calls: its call lines in the kernel log since the last clear_log.
stbslow_calls() {
	dmesg | sed -n 's/.*\(stbslow: DISP_SetAspectRatio .*\)/\1/p'
}

# refused_while_coming NAME: a write while stbslow's init waits is refused
# with the line, calls nothing, keeps the text, and leaves the module's
# reference count and its state as they were.
refused_while_coming() {
	before=$(cat video/aspect)
	refs=$(cat $mod/refcnt 2>&1) || true
	clear_log
	result=$(put video/aspect 4:3) || true
	[ "$result" = EPERM ] || problem "result: want EPERM, got $result"
	log_lines >/tmp/log
	same_bytes log /tmp/log "$missing"
	[ -z "$(stbslow_calls)" ] || problem "called: $(stbslow_calls)"
	[ "$(cat video/aspect)" = "$before" ] || problem "text changed to $(shown video/aspect)"
	state=$(cat $mod/initstate 2>&1) || true
	[ "$state" = coming ] || problem "stbslow was $state after the write, not coming"
	now=$(cat $mod/refcnt 2>&1) || true
	[ "$now" = "$refs" ] || problem "stbslow's reference count went from $refs to $now"
	verdict "$1"
}

# let_go PID: lets stbslow's init go on, each time it waits (busybox's
# insmod runs a failing init twice: finit_module, then init_module), until
# the insmod PID ends; false when it has not ended within 10 s.
let_go() {
	i=0
	while kill -0 "$1" 2>/dev/null; do
		[ "$(cat $mod/parameters/hold 2>/dev/null)" != 1 ] ||
			echo 0 >$mod/parameters/hold 2>/dev/null || true
		i=$((i + 1))
		[ $i -lt 100 ] || return 1
		sleep 0.1
	done
}

rmmod stbsim

insmod /modules/stbslow.ko hold=1 fail=1 2>/tmp/insmod &
loader=$!
until_coming || true
refused_while_coming "a write while the driver's init runs is refused and calls nothing"

if let_go $loader; then
	wait $loader && problem "insmod stbslow fail=1 succeeded"
else
	problem "insmod stbslow fail=1 did not end within 10 s of its release"
fi
[ ! -e $mod ] || problem "stbslow is still there: $(cat $mod/initstate)"
clear_log
result=$(put video/aspect 4:3) || true
[ "$result" = EPERM ] || problem "result: want EPERM, got $result"
log_lines >/tmp/log
same_bytes log /tmp/log "$missing"
[ -z "$(stbslow_calls)" ] || problem "called: $(stbslow_calls)"
verdict "after the driver's init failed, a write finds no function and calls nothing"

insmod /modules/stbslow.ko hold=1 2>/tmp/insmod &
loader=$!
until_coming || true
refused_while_coming "a write while an init that will succeed runs is refused too"
if let_go $loader; then
	wait $loader || problem "insmod stbslow: $(cat /tmp/insmod)"
else
	problem "insmod stbslow did not end within 10 s of its release"
fi
expect "stbslow is live once its init returned" live "$(cat $mod/initstate 2>&1)"

clear_log
result=$(put video/aspect 4:3) || true
[ "$result" = 3 ] || problem "result: want 3, got $result"
log_lines >/tmp/log
same_bytes log /tmp/log ''
same_bytes text video/aspect '4:3'
[ "$(stbslow_calls)" = "stbslow: DISP_SetAspectRatio 1 4 3" ] ||
	problem "calls: want 'stbslow: DISP_SetAspectRatio 1 4 3', got '$(stbslow_calls)'"
refs=$(cat $mod/refcnt 2>&1) || true
[ "$refs" = 0 ] || problem "stbslow's reference count is $refs after the write"
verdict "once the driver is live, a write is taken and calls it, leaving no pin"
# address SYMBOL [MODULE]: its address in /tmp/symbols (the lines of
# /proc/kallsyms that name it: grep -F reads that long file fastest), as a
# number.
address() {
	awk -v name="$1" -v owner="${2:+[$2]}" '$3 == name && $4 == owner {
		print "0x" $1; exit }' /tmp/symbols
}

# in_module ADDRESS: the module whose memory holds it (/proc/modules: name,
# size, ..., base address), if any.
in_module() {
	while read -r name size _ _ _ base _; do
		[ $(($1 >= base && $1 < base + size)) -eq 0 ] || echo "$name"
	done </proc/modules
}

grep -F -e ' _stext' -e ' _etext' -e ' AO_SND_SetHdmiMode' /proc/kallsyms >/tmp/symbols
stray=$(address AO_SND_SetHdmiMode stbslow)
start=$(address _stext) end=$(address _etext)
if [ -z "$stray" ] || [ "$((stray))" -eq 0 ] || [ -z "$start" ] || [ -z "$end" ]; then
	problem "/proc/kallsyms gives no address: '$stray' '$start' '$end'"
	verdict "a function at an address in no module is refused"
elif [ $((stray >= start && stray < end)) -eq 1 ] || [ -n "$(in_module "$stray")" ]; then
	echo "# starting: AO_SND_SetHdmiMode fell at $stray, in the kernel's text or in $(in_module "$stray"): not tried"
else
	clear_log
	result=$(put audio/aac passthrough) || true
	[ "$result" = EPERM ] || problem "result: want EPERM, got $result"
	log_lines >/tmp/log
	same_bytes log /tmp/log \
		'[ERROR] audio_out_mode_write: Failed to load HI_DRV_AO_SND_SetHdmiMode function.\n'
	same_bytes text audio/aac 'downmix'
	verdict "a function at an address in no module and outside the kernel's text is refused"
fi

rmmod stbslow 2>/tmp/err || problem "rmmod stbslow: $(cat /tmp/err)"
verdict "stbslow unloads after the calls"

finish
