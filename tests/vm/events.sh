#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
# The module's trace events through the kernel's own tracefs: none until
# enabled; then a write, a refused write, a driver failure, a set by path
# and a show each give their event, with the fields docs/interface.md
# names and ftrace's task column, in the order they happened.
set -eu
. ./lib.sh

# tracefs: 6.x mounts it at /sys/kernel/tracing; on 4.4 it is debugfs's
# tracing/ (scripts/vm-init mounts debugfs).
tracing=/sys/kernel/tracing
[ -e "$tracing/trace" ] || mount -t tracefs nodev "$tracing" 2>/dev/null || true
[ -e "$tracing/trace" ] || tracing=/sys/kernel/debug/tracing
events=$tracing/events/stbtree
cd /proc/stb

expect "the module's five events are in tracefs" \
	'stbtree_set_value stbtree_show stbtree_vendor_call stbtree_vendor_refused stbtree_write' \
	"$(cd "$events" 2>/dev/null && ls -d stbtree_* | sort | tr '\n' ' ' | sed 's/ $//')"
expect "they are off after load" 0 "$(cat "$events/enable" 2>/dev/null)"

# The events' lines of the trace buffer, each from its event's name on,
# the durations as N; with `tasks`, the task column's name instead.
recorded() {
	awk '{ i = index($0, " stbtree_"); if (i) print substr($0, i + 1) }' \
		"$tracing/trace" | sed 's/ ns=[0-9]*$/ ns=N/'
}
tasks() {
	awk '/ stbtree_(write|vendor_call|show):/ { sub(/^ */, ""); sub(/-[0-9]+ .*/, ""); print }' \
		"$tracing/trace"
}

: >"$tracing/trace"
put video/policy 'letterbox' >/dev/null
expect "a write while the events are off records nothing" '' "$(recorded)"

sim format1 99
sim format0 99
echo 1 >"$events/enable"
: >"$tracing/trace"
put video/videomode '1080p50' >/dev/null
put video/videomode 'PAL' >/dev/null || true
sim fail DISP_SetAspectRatio
put video/aspect '16:9' >/dev/null || true
sim fail ''
put video/policy 'a"b\\\n\001' >/dev/null
sim set_value 'progress 50'
cat /proc/progress >/dev/null
echo 0 >"$events/enable"

recorded >/tmp/events
cat >/tmp/want <<'EOF'
stbtree_vendor_call: symbol=DISP_GetFormat args="1" out="cell=52753 format=99" status=0 ns=N
stbtree_vendor_call: symbol=DISP_SetFormat args="1 0 1" out="" status=0 ns=N
stbtree_vendor_call: symbol=DISP_GetFormat args="0" out="cell=52753 format=99" status=0 ns=N
stbtree_vendor_call: symbol=DISP_SetFormat args="0 0 11" out="" status=0 ns=N
stbtree_write: path=/proc/stb/video/videomode count=7 result=7 bytes="1080p50"
stbtree_write: path=/proc/stb/video/videomode count=3 result=-1 bytes="PAL"
stbtree_vendor_call: symbol=DISP_SetAspectRatio args="1 16 9" out="" status=1 ns=N
stbtree_write: path=/proc/stb/video/aspect count=4 result=-1 bytes="16:9"
stbtree_write: path=/proc/stb/video/policy count=6 result=6 bytes="a\"b\\\n\x01"
stbtree_set_value: path="progress" result=1 text="50"
stbtree_show: path=/proc/progress text="50\n"
EOF
cmp -s /tmp/want /tmp/events || {
	problem "want:"
	while IFS= read -r line; do problem "  $line"; done </tmp/want
	problem "got:"
	while IFS= read -r line; do problem "  $line"; done </tmp/events
}
verdict "each write, driver call, set and show gives its event, fields as done"

# The writes and their driver calls were stbwrite's, the show cat's.
expect "ftrace's task column names who did each" \
	'stbwrite stbwrite stbwrite stbwrite stbwrite stbwrite stbwrite stbwrite stbwrite cat' \
	"$(tasks | tr '\n' ' ' | sed 's/ $//')"

: >"$tracing/trace"
put video/policy 'bestfit' >/dev/null
expect "disabled again, they record nothing" '' "$(recorded)"

finish
