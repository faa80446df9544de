#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
# The HDMI audio mode (stb/audio/aac, ac3, digital_raw: AO_SND_SetHdmiMode)
# and the HDMI output switch (stb/hdmi/output: GetHdmiDevice, DRV_HDMI_Start,
# DRV_HDMI_Stop) driving stbsim. stbsim logs start and stop with the device
# handle, in hex as it arrived; it refuses a handle other than the one it
# handed out.
set -eu
. ./lib.sh
cd /proc/stb
D='[DEBUG] audio_out_mode_write:'
E='[ERROR] audio_out_mode_write:'

try "passthrough to ac3 sets mode 1" audio/ac3 passthrough 11 \
	'AO_SND_SetHdmiMode 0 4 1\n' \
	"$D option 'passthrough'.\n$D mode 'MODE_RAW'.\n" 'passthrough'
expect_bytes "aac keeps its own text" audio/aac 'downmix'
expect "the HDMI audio mode is 1" 1 "$(cat /proc/stbsim/audio)"
try "downmix to digital_raw sets mode 0" audio/digital_raw downmix 7 \
	'AO_SND_SetHdmiMode 0 4 0\n' "$D option 'downmix'.\n$D mode 'LPCM'.\n" \
	'downmix'
try "passthrough to aac sets mode 1" audio/aac passthrough 11 \
	'AO_SND_SetHdmiMode 0 4 1\n' \
	"$D option 'passthrough'.\n$D mode 'MODE_RAW'.\n" 'passthrough'
try "downmix with a line feed is unknown" audio/aac 'downmix\n' EPERM '' \
	"$D option 'downmix\n'.\n$E Unknown option 'downmix\n'.\n" 'passthrough'
sim fail AO_SND_SetHdmiMode
try "a failed set of the mode fails the write" audio/ac3 downmix EPERM \
	'AO_SND_SetHdmiMode 0 4 0\n' \
	"$D option 'downmix'.\n$D mode 'LPCM'.\n$E Failed to Set HDMI Mode.\n" \
	'passthrough'
sim fail ''

# stbsim's handle has 0x4844 in its top and bottom 16 bits: on a 64-bit
# kernel it has bits above the low 32, which a 32-bit handle would lose.
# The kernel's word size shows in the width of its addresses.
bits=$(($(head -n 1 /proc/kallsyms | cut -d' ' -f1 | tr -d '\n' | wc -c) * 4))
case $bits in
64) handle=0x4844000000004844 ;;
32) handle=0x48444844 ;;
*) handle="(no handle for a $bits-bit kernel)" ;;
esac
try "off with a line feed stops the output and is kept" hdmi/output 'off\n' 4 \
	"GetHdmiDevice 0\nDRV_HDMI_Stop $handle\n" '' 'off\n'
expect "the output is stopped" stopped "$(cat /proc/stbsim/hdmi)"
try "a text that begins with on starts the output, the handle whole" \
	hdmi/output 'onwards' 7 \
	"GetHdmiDevice 0\nDRV_HDMI_Start $handle\n" '' 'onwards'
expect "the output is started" started "$(cat /proc/stbsim/hdmi)"
try "an unknown command still fetches the device first" hdmi/output 'of' EPERM \
	'GetHdmiDevice 0\n' \
	"[ERROR] hdmi_output_write: Unknown option 'of'.\n" 'onwards'
sim fail DRV_HDMI_Stop
try "a failed stop fails the write without a message" hdmi/output off EPERM \
	"GetHdmiDevice 0\nDRV_HDMI_Stop $handle\n" '' 'onwards'
sim fail GetHdmiDevice
# Its GetHdmiDevice then returns 0, which its DRV_HDMI_Start refuses.
try "the device handle is passed on untested" hdmi/output on EPERM \
	'GetHdmiDevice 0\nDRV_HDMI_Start 0x0\n' '' 'onwards'
sim fail ''

finish
