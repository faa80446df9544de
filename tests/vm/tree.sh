#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
# The tree in /proc right after load: its 19 directories and 83 files, their
# modes, and every file's initial text, byte for byte.
set -eu
. ./lib.sh

dirs='stb stb/audio stb/info stb/video stb/avs stb/avs/0 stb/denc stb/denc/0
stb/encoder stb/encoder/0 stb/encoder/1 stb/encoder/2 stb/frontend
stb/frontend/0 stb/tsmux stb/vmpeg stb/vmpeg/0 stb/vmpeg/1 stb/hdmi'

# Every file and its initial text (printf %b escapes).
texts='progress|
stb/audio/aac|downmix
stb/audio/ac3|downmix
stb/audio/audio_delay_pcm|0
stb/audio/audio_delay_bitstream|0
stb/audio/aac_choices|downmix passthrough\n
stb/audio/ac3_choices|downmix passthrough\n
stb/audio/digital_raw|downmix
stb/info/brand|kelo\n
stb/info/model|kelo\n
stb/info/boxtype|tovela-m\n
stb/info/chipset|hi3798mv200\n
stb/video/aspect|
stb/video/aspect_choices|any 4:3 16:9 221:1\n
stb/video/policy|bestfit
stb/video/policy2|panscan
stb/video/policy_choices|panscan letterbox bestfit\n
stb/video/videomode|720p\n
stb/video/videomode_choices|pal ntsc 480p 576p 720p50 720p59 720p 1080p23 1080p24 1080p25 1080p29 1080p30 1080p50 1080p59 1080p 1080i50 1080i59 1080i 2160p23 2160p24 2160p25 2160p29 2160p30 2160p50 2160p\n
stb/video/videomode_preferred|720p
stb/video/hdmi_hdrtype|auto dolby hdr10 none\n
stb/avs/0/colorformat|
stb/avs/0/colorformat_choices|cvbs rgb yuv\n
stb/avs/0/input|
stb/avs/0/input_choices|encoder aux\n
stb/denc/0/wss|'
for n in 0 1 2; do
	texts="$texts
stb/encoder/$n/decoder|$n
stb/encoder/$n/bitrate|
stb/encoder/$n/width|
stb/encoder/$n/height|
stb/encoder/$n/framerate|
stb/encoder/$n/interlaced|
stb/encoder/$n/aspectratio|
stb/encoder/$n/vcodec_choices|h264\n
stb/encoder/$n/vcodec|h264
stb/encoder/$n/acodec_choices|aac\n
stb/encoder/$n/acodec|aac
stb/encoder/$n/apply|
stb/encoder/$n/display_format|
stb/encoder/$n/profile|baseline"
done
texts="$texts
stb/frontend/0/active_antenna_power|
stb/frontend/0/lnb_sense|
stb/tsmux/input0|
stb/tsmux/input1|"
for n in 0 1; do
	for f in dst_apply dst_left dst_top dst_width dst_height; do
		texts="$texts
stb/vmpeg/$n/$f|"
	done
done
texts="$texts
stb/hdmi/output|on"

cd /proc
echo "$dirs" | tr ' ' '\n' | sort >/tmp/want.dirs
find stb -type d | sort >/tmp/got.dirs
cmp -s /tmp/want.dirs /tmp/got.dirs ||
	problem "directories differ: $(diff /tmp/want.dirs /tmp/got.dirs | grep '^[-+][^-+]' | tr '\n' ' ')"
verdict "the 19 directories, and no others under stb"

echo "$texts" | cut -d'|' -f1 | sort >/tmp/want.files
find progress stb -type f | sort >/tmp/got.files
cmp -s /tmp/want.files /tmp/got.files ||
	problem "files differ: $(diff /tmp/want.files /tmp/got.files | grep '^[-+][^-+]' | tr '\n' ' ')"
verdict "the 83 files, and no others"
expect "19 directories, 83 files" "19 83" \
	"$(wc -l </tmp/got.dirs) $(wc -l </tmp/got.files)"

expect "every file has mode 0666" "-rw-rw-rw-" \
	"$(xargs ls -l </tmp/got.files | cut -c1-10 | sort -u | tr '\n' ' ' | sed 's/ $//')"
expect "every directory has procfs's default mode 0555" "dr-xr-xr-x" \
	"$(xargs ls -ld </tmp/got.dirs | cut -c1-10 | sort -u | tr '\n' ' ' | sed 's/ $//')"

# Each file's initial text, byte for byte.
echo "$texts" | while IFS='|' read -r path text; do
	same_bytes "$path" "$path" "$text"
	if [ -n "$problems" ]; then
		printf '%s' "$problems"
	fi
	problems=
done >/tmp/text-problems
problems=$(cat /tmp/text-problems)
[ -z "$problems" ] || problems="$problems
"
verdict "every file reads its initial text byte for byte"

# A reader that reads in small pieces gets the same bytes.
dd if=stb/video/videomode_choices bs=7 2>/dev/null >/tmp/pieces
cat stb/video/videomode_choices >/tmp/whole
cmp -s /tmp/pieces /tmp/whole || problem "7-byte reads differ from one read"
[ "$(wc -c </tmp/whole)" -eq 176 ] || problem "videomode_choices is $(wc -c </tmp/whole) bytes"
verdict "reads in 7-byte pieces return the same 176 bytes"

finish
