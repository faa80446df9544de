# SPDX-License-Identifier: GPL-2.0
# shellcheck shell=sh
# Assertions for the VM tests, sourced by each script. The output is KTAP,
# as kselftest prints it: "KTAP version 1" when sourced; per check "ok N NAME",
# or what differed as "# " lines and then "not ok N NAME"; other notes as
# "# " lines. `finish` prints the plan "1..N" (at the end, as TAP allows: a
# script knows how many checks it made only when it has made them, and a run
# cut short then shows no plan), "# Totals: pass:P fail:F ...", the line
# "P passed, F failed" that scripts/vm-test and CI read, and gives the
# script's status.
#
# A tool that prints KTAP of its own (stbbad) is its script's only check
# maker (badinput.sh), so that each script's output has one numbering; a
# script that needs both would nest the tool's output as a subtest (its
# lines indented by two spaces) and count it as one check.
#
# Expected bytes are written with printf %b escapes: 'bestfit\n' is the seven
# letters and one line feed.

echo "KTAP version 1"
passed=0
failed=0
problems=

ok() {
	passed=$((passed + 1))
	echo "ok $((passed + failed)) $1"
}

# fail NAME [DETAIL...]
fail() {
	name=$1
	shift
	for line; do
		printf '%s\n' "$line" | sed 's/^/# /'
	done
	failed=$((failed + 1))
	echo "not ok $((passed + failed)) $name"
}

# Collects what differed for the current check; `verdict NAME` reports it.
problem() {
	problems="$problems$1
"
}

verdict() {
	if [ -z "$problems" ]; then
		ok "$1"
	else
		printf '%s' "$problems" | sed 's/^/# /'
		failed=$((failed + 1))
		echo "not ok $((passed + failed)) $1"
	fi
	problems=
}

# A file's text on one line, quoted, line feeds as \n, at most 300 bytes.
shown() {
	text=$(sed 's/$/\\n/' "$1" | tr -d '\n')
	[ -z "$(tail -c 1 "$1")" ] || text=${text%\\n}
	printf "'%s'" "$text" | head -c 300
}

# same_bytes WHAT FILE EXPECTED: FILE's bytes against printf %b EXPECTED.
# (cmp reads FILE itself: on the debug kernels each process costs a tenth
# of a second; only a difference reads it once more, to show it.)
same_bytes() {
	printf '%b' "$3" >/tmp/want
	cmp -s /tmp/want "$2" 2>/dev/null && return 0
	if ! cat "$2" >/tmp/got 2>/tmp/err; then
		problem "$1: cannot read $2: $(cat /tmp/err)"
	elif ! cmp -s /tmp/want /tmp/got; then
		problem "$1: want $(shown /tmp/want)"
		problem "$1: got  $(shown /tmp/got)"
	else
		problem "$1: $2 differed from $(shown /tmp/want) when first read, not when read again"
	fi
}

# expect NAME EXPECTED ACTUAL
expect() {
	[ "$2" = "$3" ] || problem "want '$2', got '$3'"
	verdict "$1"
}

# expect_bytes NAME FILE EXPECTED
expect_bytes() {
	same_bytes "$2" "$2" "$3"
	verdict "$1"
}

# put FILE TEXT: one write(2) of printf %b TEXT; prints the byte count or the
# error's name (EPERM).
put() {
	stbwrite -b "$2" "$1"
}

# The module's kernel log lines since the last `clear_log`, without their
# time stamps. Only records at the default level (4) that begin with
# "[ERROR] " or "[DEBUG] " count, so unrelated kernel notices stay out; the
# lines of one record (a logged text with a line feed in it) share its level
# and time stamp.
clear_log() {
	dmesg -c >/dev/null
}

log_lines() {
	dmesg -r | awk '{
		prefix = $0
		sub(/\].*/, "]", prefix)
		text = substr($0, length(prefix) + 2)
		if (prefix != last)
			keep = (prefix ~ /^<4>/ && text ~ /^\[(ERROR|DEBUG)\] /)
		last = prefix
		if (keep)
			print text
	}'
}

clear_calls() {
	echo >/proc/stbsim/calls
}

# try NAME FILE TEXT RESULT CALLS LOG [AFTER]
# With an empty call log and kernel log, writes TEXT to FILE in one write and
# checks its result (a count or EPERM), the driver calls made, the module's
# log lines and, when AFTER is given, FILE's text afterwards. CALLS and LOG
# are printf %b texts of whole lines ('' for none).
try() {
	clear_calls
	clear_log
	result=$(put "$2" "$3") || true
	[ "$result" = "$4" ] || problem "result: want $4, got $result"
	log_lines >/tmp/log
	same_bytes calls /proc/stbsim/calls "$5"
	same_bytes log /tmp/log "$6"
	[ $# -lt 7 ] || same_bytes text "$2" "$7"
	verdict "$1"
}

# sim NAME VALUE: sets the stand-in drivers' state (format0, format1, output,
# sink, fail).
sim() {
	printf '%s\n' "$2" >"/proc/stbsim/$1"
}

finish() {
	echo "1..$((passed + failed))"
	echo "# Totals: pass:$passed fail:$failed xfail:0 xpass:0 skip:0 error:0"
	echo "$passed passed, $failed failed"
	[ "$failed" -eq 0 ]
}

# kmemleak's report (on stdin) without the objects allocated by the idle
# task while the kernel booted (the modules never run there): ACPI's caches,
# which kmemleak takes for leaks. (scripts/vm-init filters alike.)
boot_objects_out() {
	awk '/^unreferenced object/ { head = $0; keep = 0; next }
		head != "" { keep = ($0 !~ /, pid 0,/); if (keep) print head; head = "" }
		keep'
}

# kmemleak_report: the objects kmemleak finds unreferenced (without the
# boot's, above) after two scans, the second 5 s or more after the call: it
# reports an object only once it is 5 s old, and a scan may miss one that
# the next finds. Call it once the modules are unloaded.
kmemleak_report() {
	called=$(cut -d' ' -f1 /proc/uptime)
	echo scan >/sys/kernel/debug/kmemleak
	while awk -v t="$called" -v now="$(cut -d' ' -f1 /proc/uptime)" \
		'BEGIN { exit !(now < t + 5) }'; do
		sleep 0.5
	done
	echo scan >/sys/kernel/debug/kmemleak
	boot_objects_out </sys/kernel/debug/kmemleak
}

# For the tests of a driver call that stbsim holds (/proc/stbsim/hold).
# until_held: waits up to 10 s for stbsim to hold a call.
until_held() {
	i=0
	while [ $i -lt 100 ]; do
		case $(cat /proc/stbsim/hold) in held*) return 0 ;; esac
		i=$((i + 1))
		sleep 0.1
	done
	problem "no call held after 10 s: $(cat /proc/stbsim/hold)"
	return 1
}

# until_gone PID: waits up to 10 s for the process to end.
until_gone() {
	i=0
	while [ $i -lt 100 ]; do
		kill -0 "$1" 2>/dev/null || return 0
		i=$((i + 1))
		sleep 0.1
	done
	return 1
}
