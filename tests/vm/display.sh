#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
# stb/video/aspect (DISP_SetAspectRatio) and stb/video/hdmi_hdrtype
# (DISP_GetDispOutput, DISP_SetDispOutput, HI_DRV_HDMI_GetSinkCapability)
# driving stbsim, with each failure's log line.
set -eu
. ./lib.sh
cd /proc/stb/video
A='[ERROR] video_aspect_write:'
H='[ERROR] video_hdmi_hdrtype_write:'
HDR='auto dolby hdr10 none\n'

# Aspect ratio: only the start of the text is compared; the text is kept.
try "4:3 sets 4 by 3" aspect '4:3' 3 'DISP_SetAspectRatio 1 4 3\n' '' '4:3'
try "16:9 with a line feed sets 16 by 9 and keeps the line feed" aspect '16:9\n' \
	5 'DISP_SetAspectRatio 1 16 9\n' '' '16:9\n'
try "221:1 sets 221 by 100" aspect '221:1' 5 'DISP_SetAspectRatio 1 221 100\n' \
	'' '221:1'
try "a text that begins with 4:3 sets 4 by 3" aspect '4:3 letterbox' 13 \
	'DISP_SetAspectRatio 1 4 3\n' '' '4:3 letterbox'
try "any is unknown: logged, set to 16:9, and kept" aspect 'any' 3 \
	'DISP_SetAspectRatio 1 16 9\n' \
	"$A Unknown option 'any'.\n$A set default 16:9.\n" 'any'
expect "the display's ratio is 16 9" '16 9' "$(cat /proc/stbsim/aspect)"
sim fail DISP_SetAspectRatio
try "a failed set of the ratio fails the write" aspect '4:3' EPERM \
	'DISP_SetAspectRatio 1 4 3\n' "$A Failed to Set Aspect Ratio.\n" 'any'
sim fail ''

# HDR output type: set only when it differs; the file's text never changes.
sim output 0
try "dolby sets type 3" hdmi_hdrtype dolby 5 \
	'DISP_GetDispOutput 1\nDISP_SetDispOutput 1 3\n' '' "$HDR"
try "dolby again sets nothing" hdmi_hdrtype dolby 5 'DISP_GetDispOutput 1\n' \
	'' "$HDR"
try "hdr10 sets type 4" hdmi_hdrtype hdr10 5 \
	'DISP_GetDispOutput 1\nDISP_SetDispOutput 1 4\n' '' "$HDR"
try "none sets type 0" hdmi_hdrtype none 4 \
	'DISP_GetDispOutput 1\nDISP_SetDispOutput 1 0\n' '' "$HDR"
try "any other text means type 0, without a message" hdmi_hdrtype 'Dolby' 5 \
	'DISP_GetDispOutput 1\n' '' "$HDR"

# auto asks the sink: the flag at 2236 means 3, else the one at 2280 means 4.
for c in '1 1:3' '1 0:3' '0 1:4' '0 0:0'; do
	sim output 9
	sim sink "${c%:*}"
	try "auto with sink flags ${c%:*} sets type ${c#*:}" hdmi_hdrtype auto 4 \
		"HI_DRV_HDMI_GetSinkCapability 0\nDISP_GetDispOutput 1\nDISP_SetDispOutput 1 ${c#*:}\n" \
		'' "$HDR"
done
sim sink '1 1'
try "auto with a line feed is not auto: no sink query, type 0" hdmi_hdrtype \
	'auto\n' 5 'DISP_GetDispOutput 1\n' '' "$HDR"
sim fail HI_DRV_HDMI_GetSinkCapability
try "a failed sink query is logged and sets type 2" hdmi_hdrtype auto 4 \
	'HI_DRV_HDMI_GetSinkCapability 0\nDISP_GetDispOutput 1\nDISP_SetDispOutput 1 2\n' \
	"$H Failed to get HDMI attributes, keep current mode.\n" "$HDR"
sim fail DISP_GetDispOutput
try "a failed read of the type fails the write" hdmi_hdrtype hdr10 EPERM \
	'DISP_GetDispOutput 1\n' "$H Failed to Get Display HDR Type hdr10.\n" "$HDR"
sim fail DISP_SetDispOutput
try "a failed set of the type fails the write" hdmi_hdrtype hdr10 EPERM \
	'DISP_GetDispOutput 1\nDISP_SetDispOutput 1 4\n' \
	"$H Failed to Set Display HDR Type hdr10.\n" "$HDR"
sim fail ''
expect "the display keeps type 2" 2 "$(cat /proc/stbsim/output)"

finish
