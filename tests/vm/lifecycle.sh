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
expect "the kernel shows the module as stbtree (lsmod, /sys/module)" \
	"stbtree /sys/module/stbtree" \
	"$(lsmod | sed -n 's/^\(stbtree\) .*/\1/p') $(ls -d /sys/module/stbtree)"
# An unsigned module is also E, but only where module signing is configured.
taint=$(cat /sys/module/stbtree/taint)
case $taint in
*O*) problem "taint '$taint'" ;;
esac
verdict "the kernel takes stbtree as in-tree (no O taint)"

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

# The names in /proc but the processes'.
proc_names() {
	for e in /proc/*; do
		case ${e#/proc/} in
		[0-9]*) ;;
		*) echo "${e#/proc/}" ;;
		esac
	done
}

# The files of a list (on stdin) that open for reading, and the directories
# that list anything.
opening() {
	while read -r f; do
		if cat "$f" >/dev/null 2>&1; then echo "$f"; fi
	done
}
listing() {
	while read -r d; do
		if [ -n "$(ls -A "$d" 2>/dev/null)" ]; then echo "$d"; fi
	done
}

# Unload, with a file held open across it: /proc lists neither progress nor
# stb, nothing else goes, and no file or directory of the tree opens or lists
# anything (4.4's procfs still resolves the held file's directories by name
# until it is closed). The held file reads nothing and closes cleanly; then
# no name of the tree resolves.
put stb/video/policy letterbox >/dev/null
proc_names >/tmp/root.loaded
find progress stb -type f >/tmp/tree.files
find stb -type d >/tmp/tree.dirs
exec 3<stb/video/policy2
rmmod stbtree
expect "rmmod stbtree succeeds" "" "$(lsmod | grep '^stbtree ')"
proc_names >/tmp/root.unloaded
expect "unload removes progress and stb from /proc's list, nothing else" \
	"progress stb" \
	"$(diff /tmp/root.loaded /tmp/root.unloaded | sed -n 's/^-\([^-]\)/\1/p' | tr '\n' ' ' | sed 's/ $//')"
expect "with a file held, no file of the tree opens" "" \
	"$(opening </tmp/tree.files)"
expect "with a file held, no directory of the tree lists anything" "" \
	"$(listing </tmp/tree.dirs)"
expect "a file open across the unload reads nothing" "" "$(cat <&3 2>/dev/null)"
exec 3<&-
expect "once it is closed, no name of the tree resolves" "" \
	"$(ls -d /proc/progress /proc/stb /proc/audio /proc/video 2>/dev/null)"

# Load again: a new tree with the initial texts, and not a line in the log
# (the pins' setup found the kernel's helpers it needs).
clear_log
insmod /modules/stbtree.ko
expect "stbtree loads again" 83 "$(find progress stb -type f | wc -l)"
log_lines >/tmp/log
expect_bytes "the load logs nothing" /tmp/log ''
expect_bytes "the texts start afresh" stb/video/policy 'bestfit'
expect "the reloaded tree drives stbsim" 7 "$(put stb/video/videomode 1080p25)"

finish
