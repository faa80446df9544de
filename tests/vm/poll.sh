#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
#
# Readers that wait for a change (stbwait): a waiter in poll, one in select
# and one in epoll_wait on the same file each return, reporting the change,
# soon after a write by another process and after stbtree_set_value; a
# refused write wakes nobody; many waiters on many files; rmmod with
# waiters blocked, rmmod with woken waiters that cannot run for seconds
# (their CPU taken by a real-time spinner), an epoll set that keeps the
# file past rmmod, and
# POLL_CYCLES unloads and loads with waiters running and a writer, then no
# pin of stbsim left and kmemleak: 200, or 50 on a kernel with its checkers
# (kmemleak among them), where a cycle costs several times as much. Their
# faults show within a few: a pin kept by a write that ends while the tree
# is going is kept in every cycle; a waiter left on the freed queue and an
# unload's wake-up without POLLFREE are found by the checks before the
# cycles (the waiter left behind showed in none of 200 cycles). (The
# cycles take minutes on the ARM VMs under TCG.)
# vm-run: timeout 900
set -eu
. ./lib.sh
file=/proc/stb/video/videomode
# A woken waiter returns within this many milliseconds (TCG is slow).
bound=${POLL_BOUND_MS:-5000}
kmemleak=/sys/kernel/debug/kmemleak
if [ -w $kmemleak ]; then
	cycles=${POLL_CYCLES:-50}
else
	cycles=${POLL_CYCLES:-200}
fi

# until_ready N: until N waiters have their file open and its text read.
until_ready() {
	tries=0
	while [ "$(find /tmp/ready -type f | wc -l)" -lt "$1" ]; do
		tries=$((tries + 1))
		[ $tries -lt 600 ] || return 1
		sleep 0.05
	done
	# and a moment to fall asleep in the kernel
	sleep 0.3
}

# start_waiters FILE TIMEOUT_MS TAG: one waiter of each kind on FILE.
start_waiters() {
	for kind in poll select epoll; do
		stbwait $kind "$1" "$2" "/tmp/ready/$3.$kind" >"/tmp/out/$3.$kind" 2>&1 &
		waiters="$waiters $!"
	done
}

fresh() {
	waiters=
	rm -rf /tmp/ready /tmp/out
	mkdir -p /tmp/ready /tmp/out
}

# woken TAG TEXT [BOUND]: each kind returned with its change mask (poll and
# epoll POLLPRI | POLLERR, select the exception set) within BOUND (default
# the bound) of falling asleep, and read TEXT afterwards.
woken() {
	limit=${3:-$bound}
	for kind in poll select epoll; do
		case $kind in
		select) mask=0x2 ;;
		*) mask=0xa ;;
		esac
		read -r got_kind got_mask ms text <"/tmp/out/$1.$kind" || true
		[ "$got_kind $got_mask $text" = "$kind $mask $2" ] ||
			problem "$1 $kind: want '$kind $mask $2', got '$(cat "/tmp/out/$1.$kind")'"
		[ "${ms:-$limit}" -lt "$limit" ] ||
			problem "$1 $kind: woken after ${ms:-?} ms (bound $limit ms)"
	done
}

# The time since boot in milliseconds (/proc/uptime has hundredths; the
# leading 1 keeps a fraction such as 08 from being read as octal).
uptime_ms() {
	read -r up _ </proc/uptime
	echo $(((${up%.*} * 100 + 1${up#*.} - 100) * 10))
}

# --- a write by another process, and stbtree_set_value

fresh
start_waiters $file 60000 write
until_ready 3
expect "the write that wakes them is taken" 4 "$(put $file 720p)"
wait
woken write '720p\n'
verdict "poll, select and epoll waiters wake after a write by another process"

fresh
start_waiters $file 60000 set
until_ready 3
printf 'stb/video/videomode 1080p' >/proc/stbsim/set_value
wait
woken set '1080p\n'
verdict "poll, select and epoll waiters wake after stbtree_set_value"

# --- what is no change

fresh
start_waiters $file 1500 refused
until_ready 3
expect "an unknown mode is refused" EPERM "$(put $file 999p)"
expect "a write to another file is taken" 9 "$(put /proc/stb/video/policy letterbox)"
wait
for kind in poll select epoll; do
	read -r got_kind got_mask ms text <"/tmp/out/refused.$kind" || true
	[ "$got_kind $got_mask $text" = "$kind timeout 1080p\n" ] ||
		problem "$kind: want '$kind timeout 1080p\\n', got '$(cat "/tmp/out/refused.$kind")'"
done
verdict "a refused write and another file's write wake nobody"

# Each waiter's clock starts when it falls asleep, and 24 of them take a
# while to start (seconds on a debug kernel under load): the first has
# waited that long before the writes. So the bound counts from the writes.
fresh
started=$(uptime_ms)
files="/proc/stb/video/policy /proc/stb/video/aspect /proc/progress
/proc/stb/encoder/0/bitrate /proc/stb/encoder/1/width /proc/stb/encoder/2/height
/proc/stb/vmpeg/0/dst_left /proc/stb/audio/ac3"
n=0
for f in $files; do
	n=$((n + 1))
	# (not empty: after an empty text 4.4 gives nothing again at offset 0)
	printf '%s %s' "${f#/proc/}" "start$n" >/proc/stbsim/set_value
	start_waiters "$f" 60000 "many$n"
done
until_ready $((n * 3))
setup=$(($(uptime_ms) - started))
n=0
for f in $files; do
	n=$((n + 1))
	printf '%s %s' "${f#/proc/}" "text$n" >/proc/stbsim/set_value
done
wait
n=0
for f in $files; do
	n=$((n + 1))
	woken "many$n" "text$n\\n" $((bound + setup))
done
verdict "24 waiters on 8 files each wake for their own file"

# --- unload (a FUSE home has no module to unload: tests/fuse/)

if [ "${STB_HOME:-kernel}" = fuse ]; then
	echo "# poll: FUSE home: rmmod with waiters and the unload and load cycles skipped"
	finish
	exit
fi
fresh
start_waiters $file 60000 unload
stbwait hold $file /tmp/ready/hold /tmp/go >/tmp/out/hold 2>&1 &
hold_pid=$!
until_ready 4
start=$(date +%s)
if rmmod stbtree 2>/tmp/rmmod; then
	for pid in $waiters; do
		wait "$pid"
	done
	seconds=$(($(date +%s) - start))
	for kind in poll select epoll; do
		read -r got_kind got_mask ms text <"/tmp/out/unload.$kind" || true
		# the files are going: every waiter sees a change (and, as it
		# reads again, the text or no file)
		case "$got_kind $got_mask $text" in
		"$kind $([ $kind = select ] && echo 0x2 || echo 0xa) -") ;;
		"$kind $([ $kind = select ] && echo 0x2 || echo 0xa) 1080p\n") ;;
		*) problem "$kind: got '$(cat "/tmp/out/unload.$kind")'" ;;
		esac
	done
	[ "$seconds" -lt $((bound / 1000 + 1)) ] || problem "rmmod and the waiters took $seconds s"
	verdict "rmmod wakes the waiters in poll, select and epoll and returns"
	touch /tmp/go
	wait $hold_pid
	# procfs's answer for a removed file: the default readiness only
	expect_bytes "an epoll set that kept the file past rmmod is polled and closed" \
		/tmp/out/hold 'epoll 0 0\npoll 0x145\nclosed\n'
	insmod /modules/stbtree.ko
else
	touch /tmp/go
	expect "rmmod is refused only because the files are open" "Resource busy" \
		"$(sed -n 's/.*: \(Resource busy\).*/\1/p' /tmp/rmmod)"
	put $file 720p >/dev/null
	wait
	echo "poll: rmmod refused while the waiters keep their files open"
fi
rm -f /tmp/go

# --- unload with woken waiters that cannot run yet

# A poll and a select waiter on the second CPU, which a real-time spinner
# then takes for 6 s (the kernel's real-time throttling off, so it gives
# none of it away). Woken by the unload, they stay on the module's wait
# queue until they run: the unload must wait for them, say after a few
# seconds that it does, and end only once they have left, after the spin.
fresh
rt=/proc/sys/kernel/sched_rt_runtime_us
rt_was=$(cat $rt)
echo -1 >$rt || problem "real-time throttling stays on: $rt is $(cat $rt)"
# (this shell and what it starts on the first CPU)
taskset -p 1 $$ >/dev/null
for kind in poll select; do
	taskset 2 stbwait $kind $file 60000 /tmp/ready/starved.$kind \
		>/tmp/out/starved.$kind 2>&1 &
	waiters="$waiters $!"
done
until_ready 2 || problem "the waiters did not start"
# (its 6 s count from the rmmod: on a loaded machine the shell may see the
# spinner start late, and the unload then waited less than the 4 s after
# which it says so)
stbwait spin 1 6000 /tmp/ready/spinning /tmp/spun /tmp/unloading &
spinner=$!
until_ready 3 || problem "the spinner did not start"
clear_log
: >/tmp/unloading
rmmod stbtree 2>/tmp/rmmod || problem "rmmod stbtree: $(cat /tmp/rmmod)"
[ -e /tmp/spun ] || problem "rmmod returned while the waiters' CPU was still taken"
wait $spinner || problem "the spinner failed"
for pid in $waiters; do
	wait "$pid"
done
for kind in poll select; do
	read -r got_kind got_mask ms text <"/tmp/out/starved.$kind" || true
	case "$got_kind $got_mask $text" in
	"$kind $([ $kind = select ] && echo 0x2 || echo 0xa) -") ;;
	"$kind $([ $kind = select ] && echo 0x2 || echo 0xa) 720p\n") ;;
	*) problem "$kind: got '$(cat "/tmp/out/starved.$kind")'" ;;
	esac
done
log_lines >/tmp/log
same_bytes "the module's log" /tmp/log \
	'[DEBUG] stbtree_exit: waiting for 2 poll waiters to leave\n'
verdict "rmmod waits for woken waiters kept off their CPU, says so, and they return"
echo "$rt_was" >$rt
taskset -p 3 $$ >/dev/null
insmod /modules/stbtree.ko

# --- load and unload with waiters running

fresh
for f in $file /proc/progress /proc/stb/video/policy; do
	stbwait loop "$f" /tmp/ready/stop >>/tmp/out/loops 2>&1 &
done
# and a writer of two modes in turn (a mode name is the whole text, without
# a line feed), so that the waiters see changes; it leaves the count of the
# writes that were taken
(taken=0
while [ ! -e /tmp/ready/stop ]; do
	for mode in 720p 1080p50; do
		! printf $mode >$file || taken=$((taken + 1))
	done
	sleep 0.01
done
echo $taken >/tmp/out/taken) 2>/dev/null &
i=0 failures=0 retries=0
start=$(date +%s)
while [ $i -lt "$cycles" ]; do
	i=$((i + 1))
	tries=0
	until rmmod stbtree 2>/dev/null; do
		tries=$((tries + 1)) retries=$((retries + 1))
		[ $tries -lt 200 ] || break
	done
	insmod /modules/stbtree.ko || { failures=$((failures + 1)); break; }
	[ $((i % 50)) -ne 0 ] || echo "poll: $i cycles in $(($(date +%s) - start)) s"
done
touch /tmp/ready/stop
wait
echo "poll: $i cycles in $(($(date +%s) - start)) s, $retries rmmod retries;" \
	"waits that saw a change: $(tr '\n' ' ' </tmp/out/loops)"
expect "$cycles unloads and loads with waiters running" "$cycles 0 3" \
	"$i $failures $(grep -c '^loop [0-9]*$' /tmp/out/loops)"
expect "the writer's modes were taken while the tree was there" yes \
	"$([ "$(cat /tmp/out/taken)" -gt 0 ] && echo yes)"
# (each write pins stbsim while it calls it; one that ends while the tree
# is going must let go too)
expect "no pin of stbsim is left after the cycles" 0 "$(cat /sys/module/stbsim/refcnt)"
expect "the reloaded tree still wakes a waiter" 1 "$(
	fresh
	stbwait poll $file 60000 /tmp/ready/last >/tmp/out/last &
	until_ready 1
	put $file 576p >/dev/null
	wait
	grep -c '^poll 0xa [0-9]* 576p\\n$' /tmp/out/last
)"

if [ -w $kmemleak ]; then
	rmmod stbtree
	kmemleak_report >/tmp/leaks
	leaked=$(grep -c '^unreferenced object' /tmp/leaks || true)
	echo "poll: kmemleak: $leaked objects"
	expect "kmemleak finds nothing left after the unload" 0 "$leaked"
	[ "$leaked" -eq 0 ] || head -n 40 /tmp/leaks
	insmod /modules/stbtree.ko
else
	echo "poll: no kmemleak on this kernel"
fi
finish
