#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
# Load and unload: the module as the kernel sees it, the handlers without
# their drivers (stbsim unloaded), the tree gone after `rmmod stbtree` (also
# with a file held open), and a fresh tree with the initial texts after
# loading it again.
set -eu
. ./lib.sh
cd /proc

# kallsyms lists a module's symbols; those of its init section go when the
# loader frees it after init.
symbols() {
	for s in init_module stbtree_init cleanup_module stbtree_exit stbtree_set_value; do
		grep -q " $s	\[stbtree\]$" kallsyms && printf '%s ' "$s"
	done
}
expect "init is gone with the init section; exit and set_value stay" \
	"cleanup_module stbtree_exit stbtree_set_value " "$(symbols)"
expect "the kernel takes stbtree as in-tree (taint E for unsigned, no O)" E \
	"$(cat /sys/module/stbtree/taint)"

# nodrivers NAME FILE TEXT LOG: with stbsim unloaded, the write fails with the
# handler's one log line and the text stays.
nodrivers() {
	before=$(cat "$2")
	clear_log
	result=$(put "$2" "$3") || true
	[ "$result" = EPERM ] || problem "result: want EPERM, got $result"
	log_lines >/tmp/log
	same_bytes log /tmp/log "$4"
	[ "$(cat "$2")" = "$before" ] || problem "text changed to '$(cat "$2")'"
	verdict "$1"
}

put stb/vmpeg/0/dst_width 720 >/dev/null
put stb/vmpeg/0/dst_height 576 >/dev/null
rmmod stbsim
expect "stbsim unloads while stbtree is loaded" "" "$(lsmod | grep '^stbsim ')"
while IFS='|' read -r file text handler function; do
	nodrivers "without drivers, $file logs that $function is missing" \
		"stb/$file" "$text" \
		"[ERROR] $handler: Failed to load $function function.\n"
done <<'CASES'
video/videomode|720p|video_mode_write|HI_DRV_DISP_GetFormat
video/aspect|4:3|video_aspect_write|HI_DRV_DISP_SetAspectRatio
video/hdmi_hdrtype|auto|video_hdmi_hdrtype_write|HI_DRV_DISP_GetDispOutput
audio/aac|downmix|audio_out_mode_write|HI_DRV_AO_SND_SetHdmiMode
audio/ac3|passthrough|audio_out_mode_write|HI_DRV_AO_SND_SetHdmiMode
audio/digital_raw|downmix|audio_out_mode_write|HI_DRV_AO_SND_SetHdmiMode
hdmi/output|off|hdmi_output_write|HI_DRV_HDMI_GetDevice
vmpeg/0/dst_apply|1|vmpeg_0_write|HI_MPI_WIN_GetAttr
CASES
insmod /modules/stbsim.ko
expect "with stbsim back, videomode drives it again" 7 \
	"$(put stb/video/videomode 1080p50)"

# Unload: the root loses exactly progress and stb, and nothing of the tree is
# left; a file held open across the unload reads nothing and closes cleanly.
put stb/video/policy letterbox >/dev/null
ls /proc | grep -v '^[0-9]' >/tmp/root.loaded
exec 3<stb/video/policy2
rmmod stbtree
expect "rmmod stbtree succeeds" "" "$(lsmod | grep '^stbtree ')"
ls /proc | grep -v '^[0-9]' >/tmp/root.unloaded
expect "unload removes progress and stb from /proc, nothing else" \
	"progress stb" \
	"$(diff /tmp/root.loaded /tmp/root.unloaded | sed -n 's/^-\([^-]\)/\1/p' | tr '\n' ' ' | sed 's/ $//')"
expect "no entry of the tree is left" "" \
	"$(ls -d /proc/progress /proc/stb /proc/audio /proc/video 2>/dev/null)"
expect "a file open across the unload reads nothing" "" "$(cat <&3 2>/dev/null)"
exec 3<&-

# Load again: a new tree with the initial texts.
insmod /modules/stbtree.ko
expect "stbtree loads again" 83 "$(find progress stb -type f | wc -l)"
expect_bytes "the texts start afresh" stb/video/policy 'bestfit'
expect "the reloaded tree drives stbsim" 7 "$(put stb/video/videomode 1080p25)"

finish
