#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
# The stand-in drivers' /proc/stbsim interface that the other tests rely on:
# the initial state, setting it, the failure list and the call log with its
# limit of 1,000 lines.
set -eu
. ./lib.sh
cd /proc/stbsim

state() {
	for f in format0 format1 output sink aspect hdmi audio calls fail; do
		printf '%s=%s;' "$f" "$(cat $f)"
	done
}
expect "the initial state" \
	'format0=0;format1=0;output=0;sink=0 0;aspect=0 0;hdmi=started;audio=0;calls=;fail=;' \
	"$(state)"

for f in format0:7 format1:65 output:4 sink:'1 0'; do
	printf '%s\n' "${f#*:}" >"${f%%:*}"
	same_bytes "${f%%:*}" "${f%%:*}" "${f#*:}\n"
done
verdict "format0, format1, output and sink take a value with a line feed"
expect "a value that is not a number is refused" EINVAL "$(put format0 'x7')"

sim fail 'DISP_GetFormat junk DRV_HDMI_Stop'
expect "fail lists the known symbols written, on one line" \
	"1 DISP_GetFormat DRV_HDMI_Stop" \
	"$(wc -l <fail) $(tr ' ' '\n' <fail | sort | tr '\n' ' ' | sed 's/ $//')"
sim fail 'DISP_SetFormat'
expect_bytes "a write replaces the list" fail 'DISP_SetFormat\n'
sim fail ''
expect_bytes "a write with no symbol empties it" fail '\n'

# The call log: one line per call, a write clears it, the last 1,000 stay.
clear_calls
for i in 1 2 3 4 5; do
	printf '4:3' >/proc/stb/video/aspect
done
i=0
while [ $i -lt 1000 ]; do
	printf '16:9' >/proc/stb/video/aspect
	i=$((i + 1))
done
expect "1,005 calls leave the last 1,000 lines" \
	"1000 1000 DISP_SetAspectRatio 1 16 9" \
	"$(wc -l <calls) $(grep -c '^DISP_SetAspectRatio 1 16 9$' calls) $(head -n 1 calls)"
echo x >calls
expect_bytes "any write to calls clears it" calls ''

expect "set_value without a blank is refused" EINVAL \
	"$(put set_value 'stb/video/policy')"

finish
