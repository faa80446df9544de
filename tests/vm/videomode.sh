#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
# stb/video/videomode driving the display driver's DISP_GetFormat and
# DISP_SetFormat in stbsim: the whole mode table, unknown names and each
# driver failure with its log line.
set -eu
. ./lib.sh
cd /proc/stb/video
E='[ERROR] video_mode_write:'

# Every accepted name with its codes for display 1 (HD) and display 0 (SD).
# Both displays start at 99, so each write sets both.
while read -r mode hd sd; do
	sim format1 99
	sim format0 99
	try "$mode sets display 1 to $hd and display 0 to $sd" videomode "$mode" \
		${#mode} \
		"DISP_GetFormat 1\nDISP_SetFormat 1 0 $hd\nDISP_GetFormat 0\nDISP_SetFormat 0 0 $sd\n" \
		'' "$mode\n"
done <<'MODES'
ntsc 24 24
480p 10 24
480p60 10 24
pal 11 11
576p 9 11
576p50 9 11
720p 7 24
720p60 7 24
720p50 8 11
720p59 73 11
1080p 0 24
1080p60 0 24
1080p23 76 11
1080p24 4 11
1080p25 3 11
1080p29 75 11
1080p30 2 24
1080p50 1 11
1080p59 74 11
1080i 5 24
1080i60 5 24
1080i50 6 11
1080i59 77 11
2160p 65 24
2160p60 65 24
2160p23 71 11
2160p24 61 24
2160p25 62 11
2160p29 72 11
2160p30 63 24
2160p50 64 11
MODES

sim format1 1
sim format0 0
try "a display already at its code is not set again" videomode 1080p50 7 \
	'DISP_GetFormat 1\nDISP_GetFormat 0\nDISP_SetFormat 0 0 11\n' '' '1080p50\n'
try "with both displays at their codes only the formats are read" \
	videomode 1080p50 7 'DISP_GetFormat 1\nDISP_GetFormat 0\n' '' '1080p50\n'

# Unknown names: refused before any driver call, the text stays.
try "a name with a line feed is unknown" videomode '1080p50\n' EPERM '' \
	"$E Unknown option '1080p50\n'.\n" '1080p50\n'
try "names are case-sensitive" videomode 'PAL' EPERM '' \
	"$E Unknown option 'PAL'.\n" '1080p50\n'
try "a name's prefix is unknown" videomode '1080' EPERM '' \
	"$E Unknown option '1080'.\n" '1080p50\n'

# Driver failures.
sim format1 1
sim format0 11
sim fail DISP_GetFormat
try "a failed read of the HD format fails the write" videomode 720p EPERM \
	'DISP_GetFormat 1\n' "$E Failed to Get HD Format.\n" '1080p50\n'
sim fail DISP_SetFormat
try "a failed set of the HD format fails the write" videomode 720p EPERM \
	'DISP_GetFormat 1\nDISP_SetFormat 1 0 7\n' \
	"$E Failed to Set HD Format.\n" '1080p50\n'
sim format1 7
try "a failed set of the SD format is logged and the write succeeds" \
	videomode 720p 4 \
	'DISP_GetFormat 1\nDISP_GetFormat 0\nDISP_SetFormat 0 0 24\n' \
	"$E Failed to Set SD Format.\n" '720p\n'
sim fail ''
expect "display 1 keeps its format after the SD failure" 7 \
	"$(cat /proc/stbsim/format1)"

# Two writers at once, on two CPUs: each write's driver sequence runs whole,
# never interleaved with the other's. In the call log every write is
# "GetFormat 1 [SetFormat 1] GetFormat 0 [SetFormat 0]", and display 0 gets
# the SD code that goes with display 1's current code.
sim format1 99
sim format0 99
clear_calls
writer() {
	i=0
	while [ $i -lt 100 ]; do
		put videomode "$1" >/dev/null
		i=$((i + 1))
	done
}
writer 1080p50 &
writer ntsc &
wait
awk '
	BEGIN { sd[1] = 11; sd[24] = 24; hd = 99; s = 0 }
	$0 == "DISP_GetFormat 1" { if (s != 0 && s != 3) bad++; s = 1; next }
	/^DISP_SetFormat 1 0 / { if (s != 1) bad++; hd = $4; s = 2; next }
	$0 == "DISP_GetFormat 0" { if (s != 1 && s != 2) bad++; s = 3; next }
	/^DISP_SetFormat 0 0 / { if (s != 3 || $4 != sd[hd]) bad++; s = 0; next }
	{ bad++ }
	END { if (s != 0 && s != 3) bad++; print NR, bad + 0 }
' /proc/stbsim/calls >/tmp/sequences
[ "$(cut -d' ' -f2 /tmp/sequences)" = 0 ] ||
	problem "$(cut -d' ' -f2 /tmp/sequences) calls out of sequence among $(cut -d' ' -f1 /tmp/sequences)"
[ "$(cut -d' ' -f1 /tmp/sequences)" -ge 400 ] ||
	problem "only $(cut -d' ' -f1 /tmp/sequences) calls for 200 writes"
verdict "200 writes from two writers at once run their driver calls whole"

finish
