#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
# The main video window: the four numbers of stb/vmpeg/0 and the apply,
# which scales the rectangle from 720x576 to 1280x720 and hands it to
# stbsim's HI_DRV_WIN_GetAttr and HI_DRV_WIN_SetAttr (window 0x00240100).
set -eu
. ./lib.sh
cd /proc/stb/vmpeg/0
E='[ERROR] vmpeg_0_write:'
GET='HI_DRV_WIN_GetAttr 2359552\n'
SET='HI_DRV_WIN_SetAttr 2359552'

# Right after load width and height are 0.
try "an apply before any width and height fails without a call or message" \
	dst_apply 1 EPERM '' '' ''

# rect LEFT TOP WIDTH HEIGHT: writes the four numbers; no driver call.
rect() {
	clear_calls
	for f in left:$1 top:$2 width:$3 height:$4; do
		value=${f#*:}
		result=$(put "dst_${f%%:*}" "$value") || true
		[ "$result" = "${#value}" ] || problem "dst_${f%%:*}: result $result"
		same_bytes "dst_${f%%:*}" "dst_${f%%:*}" "$value"
	done
	same_bytes "calls while setting numbers" /proc/stbsim/calls ''
}

# Scaling: x and w times 1280/720, y and h times 720/576, rounded down, in
# 32-bit arithmetic.
while read -r l t w h x y sw sh; do
	rect "$l" "$t" "$w" "$h"
	verdict "the numbers $l $t $w $h are taken without a driver call"
	try "$l $t $w $h is placed at $x $y $sw $sh" dst_apply 1 1 \
		"$GET$SET $x $y $sw $sh intact\n" '' '1'
done <<'RECTS'
0 0 720 576 0 0 1280 720
360 288 720 576 640 360 1280 720
360 288 1 1 640 360 1 1
0 0 -1 576 0 0 5965230 720
4294967295 0 720 576 5965230 0 1280 720
RECTS

rect 0 0 720 576
try "an apply with a line feed counts as 1" dst_apply '1\n' 2 \
	"$GET$SET 0 0 1280 720 intact\n" '' '1\n'
try "an apply does not clear the rectangle" dst_apply 1 1 \
	"$GET$SET 0 0 1280 720 intact\n" '' '1'
try "an apply of 0 reads the attributes and sets nothing" dst_apply 0 1 \
	"$GET" '' '0'
rect 0 0 268435456 576
try "a width that scales to 0 sets nothing" dst_apply 1 1 "$GET" '' '1'
rect 0 0 720 0
try "an apply with height 0 fails without a call or message" dst_apply 1 \
	EPERM '' '' '1'

# Numbers are read as simple_strtol reads them: no digits give 0.
rect 360 288 720 576
for text in abc ' 5' '+5' '-'; do
	try "dst_left '$text' is kept as text and reads as 0" dst_left "$text" \
		${#text} '' '' "$text"
	try "after dst_left '$text' the window is placed at x 0" dst_apply 1 1 \
		"$GET$SET 0 360 1280 720 intact\n" '' '1'
done
try "dst_left '12abc' reads as 12" dst_left '12abc' 5 '' '' '12abc'
try "after dst_left '12abc' the window is placed at x 21" dst_apply 1 1 \
	"$GET$SET 21 360 1280 720 intact\n" '' '1'

sim fail HI_DRV_WIN_GetAttr
try "a failed read of the attributes fails the apply" dst_apply 0 EPERM \
	"$GET" "$E Failed to Get Window Attribute.\n" '1'
sim fail HI_DRV_WIN_SetAttr
rect 360 288 720 576
try "a failed set of the attributes fails the apply" dst_apply 1 EPERM \
	"$GET$SET 640 360 1280 720 intact\n" \
	"$E Failed to Set Window Attribute (640, 360, 1280, 720).\n" '1'
sim fail ''

# A driver that fills only the first 40 bytes of the record: the other 52
# (the rectangle at 56 aside) must reach HI_DRV_WIN_SetAttr as 0, as the
# module cleared them, never as stack bytes ("intact" says they were).
sim win_fill 40
rect 360 288 720 576
try "a record filled only in part goes back with the rest cleared" dst_apply 1 1 \
	"$GET$SET 640 360 1280 720 intact\n" '' '1'
sim win_fill 92

finish
