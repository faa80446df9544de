#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
# stbtree-record as on a box, under busybox: it records a fixed sequence
# (every device file, a refused write, a driver failure set through
# /proc/stbsim, a set by path, a show, writes from two processes), and each
# event of the record is checked against what the sequence did: the writes'
# paths, counts, bytes and results as the writers saw them, the driver
# calls as the stand-in logged them, what the drivers handed back as the
# stand-in was set, the calling tasks, the log lines as dmesg has them. The
# box's state heads the record; the instance goes away after the recording;
# -t ends a recording by itself. On the box's 4.4 kernels the record, but
# for the times, pids and durations, is the one in the repository that the
# replay is tested with (docs/replay-example.record).
set -eu
. ./lib.sh
r=/tmp/stb.record
# The example record, normalised (normalised below): tests/replay checks
# that this is the repository's.
example_digest=e587adeab6b42f780bc0d3aeb719d4f8

# same_lines WHAT GOT WANT: two files of lines; what differs as diff shows it.
same_lines() {
	diff "$3" "$2" >/tmp/diff 2>&1 && return 0
	problem "$1 differ (- want, + got):"
	while IFS= read -r line; do problem "$line"; done </tmp/diff
}

# normalised: the record without what differs from run to run (and the
# kernel's other lines, which the 4.4 debug kernel's unwinder adds).
normalised() {
	sed -E -e '/^# kernel /d' -e 's/^.*\[[0-9]+\] +[^ ]* +[0-9]+\.[0-9]+: //' \
		-e 's/ ns=[0-9]+$//' -e 's/^console: \[ *[0-9]+\.[0-9]+\] /console: /' "$1" |
		grep -v -E '^console: [^[]|^console: \[[^ED]|^$|^# end '
}

clear_calls
clear_log
stbtree-record "$r" 2>/tmp/rec.err &
recorder=$!
i=0
until grep -qs 1 /sys/kernel/*tracing/instances/stbtree-record.$recorder/events/stbtree/enable \
	/sys/kernel/debug/tracing/instances/stbtree-record.$recorder/events/stbtree/enable; do
	i=$((i + 1))
	[ $i -lt 200 ] || break
	sleep 0.05
done
tracing=$(ls -d /sys/kernel/tracing/instances/stbtree-record.$recorder \
	/sys/kernel/debug/tracing/instances/stbtree-record.$recorder 2>/dev/null | head -n 1)
tracing=${tracing%/instances/*}
[ -n "$tracing" ] && ok "the recorder enabled its events" ||
	fail "the recorder enabled its events" "$(cat /tmp/rec.err)"

# The writes, each as its stbtree_write event must give it: in one write,
# from process A (this shell's children) or B (a shell of its own whose
# pid the event must give).
: >/tmp/did
: >/tmp/pids
write() { # FILE TEXT EVENT_BYTES
	result=$(stbwrite -b "$2" "/proc/$1") || true
	count=$(printf '%b' "$2" | wc -c)
	[ "$result" != EPERM ] || result=-1
	printf 'stbtree_write: path=/proc/%s count=%s result=%s bytes="%s"\n' "$1" "$count" "$result" "$3" \
		>>/tmp/did
}
sim format0 0
sim format1 0
sim output 0
sim sink '1 0'
write stb/video/videomode 1080p50 1080p50
write stb/video/videomode bogus bogus
sim fail DISP_SetAspectRatio
write stb/video/aspect '4:3' '4:3'
sim fail ''
write stb/video/aspect '16:9\n' '16:9\n'
write stb/video/hdmi_hdrtype auto auto
write stb/audio/aac passthrough passthrough
write stb/audio/ac3 downmix downmix
write stb/audio/digital_raw passthrough passthrough
write stb/hdmi/output off off
# process B
sh -c 'echo $$ >/tmp/pid_b; exec stbwrite -b on /proc/stb/hdmi/output >/tmp/result_b'
echo "stbtree_write: path=/proc/stb/hdmi/output count=2 result=$(cat /tmp/result_b) bytes=\"on\"" >>/tmp/did
for n in left:0 top:0 width:720 height:576 apply:1; do
	write "stb/vmpeg/0/dst_${n%%:*}" "${n#*:}" "${n#*:}"
done
write stb/video/policy 'a\tb\001"\\' 'a\tb\x01\"\\'
echo "stb/video/policy2 letterbox" >/proc/stbsim/set_value
cat /proc/stb/video/videomode >/dev/null
sleep 0.2
kill -TERM "$recorder"
wait "$recorder" && status=0 || status=$?
cp /proc/stbsim/calls /tmp/calls
log_lines >/tmp/log

# ---- the recorder's own end
events=$(grep -c ': stbtree_\|: console: ' "$r")
lines=$(sed -n '/^# trace$/,$p' "$r" | grep -vc '^#')
expect "the recorder ends with status 0" 0 "$status"
expect "its one line says what it wrote" \
	"stbtree-record: recording the stbtree events into $r (Ctrl-C ends)
stbtree-record: wrote $r: $events events, $(wc -c <"$r") bytes" "$(cat /tmp/rec.err)"
expect "the record ends with its count of lines" "# end $lines" "$(tail -n 1 "$r")"
expect "its trace instance is gone" "" "$(ls "$tracing/instances")"

# ---- the header and the box's state
[ "$(grep -c '^# state ' "$r")" -eq 83 ] || problem "$(grep -c '^# state ' "$r") state lines, not 83"
grep -qxF '# state stb/info/chipset "hi3798mv200\n"' "$r" || problem "no state line of stb/info/chipset"
grep -qxF '# state stb/video/hdmi_hdrtype "auto dolby hdr10 none\n"' "$r" || problem "no state of hdmi_hdrtype"
for e in write show set_value vendor_call vendor_refused; do
	grep -q "^# fields stbtree_$e " "$r" || problem "no fields of stbtree_$e"
done
verdict "the record begins with every file's text and the events' fields"

# ---- every event against what the sequence did
sed -n 's/.*: \(stbtree_write: \)/\1/p' "$r" >/tmp/writes
same_lines "the writes" /tmp/writes /tmp/did
verdict "each write's path, count, result and bytes as the writer saw them"

sed -n 's/.*: stbtree_vendor_call: symbol=\([^ ]*\) args="\([^"]*\)".*/\1 \2/p' "$r" |
	sed 's/ $//' >/tmp/rec_calls
sed 's/ intact$//' /tmp/calls >/tmp/sim_calls
same_lines "the calls" /tmp/rec_calls /tmp/sim_calls
verdict "each driver call's symbol and arguments as the stand-in logged them"

handle=$(sed -n 's/^DRV_HDMI_Stop //p' /tmp/calls)
for call in \
	'DISP_GetFormat args="1" out="cell=[0-9]+ format=0" status=0' \
	'DISP_GetFormat args="0" out="cell=[0-9]+ format=0" status=0' \
	'DISP_SetAspectRatio args="1 4 3" out="" status=1' \
	'DISP_SetAspectRatio args="1 16 9" out="" status=0' \
	'HI_DRV_HDMI_GetSinkCapability args="0" out="dolby=1 hdr10=0" status=0' \
	'DISP_GetDispOutput args="1" out="type=0" status=0' \
	"GetHdmiDevice args=\"0\" out=\"handle=$handle\" status=0" \
	'HI_DRV_WIN_GetAttr args="2359552" out="x=[0-9]+ y=[0-9]+ w=[0-9]+ h=[0-9]+" status=0' \
	'HI_DRV_WIN_SetAttr args="2359552 0 0 1280 720" out="" status=0'; do
	grep -qE ": stbtree_vendor_call: symbol=$call ns=[0-9]+$" "$r" || problem "no call like: $call"
done
[ "$(grep -c 'stbtree_vendor_call: .* status=[^0]' "$r")" -eq 1 ] || problem "not one failed call"
verdict "what each driver handed back and its status, as the stand-in was set"

grep -qF 'stbtree_set_value: path="stb/video/policy2" result=1 text="letterbox"' "$r" ||
	problem "no set of stb/video/policy2"
grep -qF 'stbtree_show: path=/proc/stb/video/videomode text="1080p50\n"' "$r" ||
	problem "no show of stb/video/videomode"
verdict "the set by path and the show"

pid_b=$(cat /tmp/pid_b)
grep -qE "^ *stbwrite-$pid_b +.*: stbtree_write: path=/proc/stb/hdmi/output count=2 " "$r" ||
	problem "process B's write (pid $pid_b) is not its own"
grep -qE "^ *stbwrite-$pid_b +.*: stbtree_vendor_call: symbol=DRV_HDMI_Start " "$r" ||
	problem "process B's start is not its own"
others=$(grep ': stbtree_write: ' "$r" | grep -cv "stbwrite-$pid_b ") || true
[ "$others" -eq $(($(wc -l </tmp/did) - 1)) ] || problem "$others writes of other processes"
verdict "each event gives its calling task and pid"

# (4.4 hands its consoles the line behind its time stamp)
sed -n -E 's/.*: console: (\[ *[0-9]+\.[0-9]+\] )?(\[(ERROR|DEBUG)\] )/\2/p' "$r" >/tmp/rec_log
same_lines "the log lines" /tmp/rec_log /tmp/log
verdict "the module's log lines are in the record as dmesg has them"

# ---- -t and the module's absence
stbtree-record -t 1 /tmp/short.record 2>/tmp/short.err && status=0 || status=$?
expect "-t 1 ends by itself with nothing recorded" \
	"0 stbtree-record: wrote /tmp/short.record: 0 events, $(wc -c </tmp/short.record) bytes" \
	"$status $(tail -n 1 /tmp/short.err)"
rmmod stbtree
stbtree-record /tmp/none.record 2>/tmp/none.err && status=0 || status=$?
insmod /modules/stbtree.ko
expect "without the module it refuses in one line" \
	"1 stbtree-record: the stbtree module is not loaded: insmod stbtree.ko, then record again" \
	"$status $(cat /tmp/none.err)"

# ---- on the box's kernel: the repository's example record
case $(uname -r) in
4.4.*)
	digest=$(normalised "$r" | md5sum | cut -d' ' -f1)
	if [ "$digest" = "$example_digest" ]; then
		ok "the record is the repository's example"
	else
		sed 's/^/# record: /' "$r"
		fail "the record is the repository's example" "its digest $digest, the example's $example_digest"
	fi
	;;
esac
finish
