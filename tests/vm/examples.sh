#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
# The examples of the README's table of files, as a user types them, each
# with the text the file then holds. tests/docs.sh checks that every example
# in the table stands here word for word, so that none can go stale.
set -eu
. ./lib.sh

# example COMMAND FILE TEXT: COMMAND (a shell line) succeeds and FILE then
# holds printf %b TEXT.
example() {
	clear_log
	if ! sh -c "$1" 2>/tmp/err; then
		problem "failed: $(cat /tmp/err)"
	fi
	same_bytes text "$2" "$3"
	verdict "$1"
}

example 'printf 1080p50 > /proc/stb/video/videomode' /proc/stb/video/videomode '1080p50\n'
example 'echo 16:9 > /proc/stb/video/aspect' /proc/stb/video/aspect '16:9\n'
example 'printf auto > /proc/stb/video/hdmi_hdrtype' /proc/stb/video/hdmi_hdrtype \
	'auto dolby hdr10 none\n'
example 'printf passthrough > /proc/stb/audio/ac3' /proc/stb/audio/ac3 'passthrough'
example 'echo off > /proc/stb/hdmi/output' /proc/stb/hdmi/output 'off\n'
example 'echo 360 > /proc/stb/vmpeg/0/dst_left' /proc/stb/vmpeg/0/dst_left '360\n'
# (the apply needs a width and a height first, as the table says)
echo 720 >/proc/stb/vmpeg/0/dst_width
echo 576 >/proc/stb/vmpeg/0/dst_height
example 'echo 1 > /proc/stb/vmpeg/0/dst_apply' /proc/stb/vmpeg/0/dst_apply '1\n'
example 'echo bestfit > /proc/stb/video/policy' /proc/stb/video/policy 'bestfit\n'
finish
