#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
# Reads and writes of the files that keep what is written, and the files that
# refuse every write, through the real procfs and seq_file.
set -eu
. ./lib.sh
cd /proc/stb

# letters N CHAR: N times CHAR, no line feed.
letters() {
	head -c "$1" /dev/zero | tr '\0' "$2"
}

# put (lib.sh) writes its text with stbwrite -b: the bytes that this
# shell's printf %b prints, each escape among them.
for text in 'a\\b\nc\td\0101e\qf\' 'x\cyz' 'g\0777\08\a\b\f\r\v' \
	'h\101\7\x41\x4a5\xg\8\0400\0\'; do
	: >/tmp/printf
	: >/tmp/b
	printf '%b' "$text" | stbwrite /tmp/printf >/dev/null
	stbwrite -b "$text" /tmp/b >/dev/null
	cmp -s /tmp/printf /tmp/b ||
		problem "'$text': printf %b gives $(shown /tmp/printf), stbwrite -b $(shown /tmp/b)"
done
verdict "stbwrite -b writes the bytes of printf %b"

try "a text with its line feed is kept as written" \
	video/policy 'bestfit\n' 8 '' '' 'bestfit\n'
try "the same text again is accepted and changes nothing" \
	video/policy 'bestfit\n' 8 '' '' 'bestfit\n'
try "format characters come back unchanged" \
	video/policy2 '%s %d %n%%' 10 '' '' '%s %d %n%%'
try "bytes after an embedded NUL are ignored" \
	tsmux/input0 'ab\0cd' 5 '' '' 'ab'
try "a zero-byte write is refused and keeps the text" \
	video/policy '' EPERM '' '' 'bestfit\n'
try "the choices of the policy are writable" \
	video/policy_choices 'letterbox' 9 '' '' 'letterbox'
try "the vmpeg/1 files only keep text" \
	vmpeg/1/dst_apply '1' 1 '' '' '1'

# Longer writes: 511 characters fit; of a 600-byte write the first 512 bytes
# are taken (a short write) and the first 511 of them stored.
{ letters 500 a; letters 11 b; } >/tmp/t511
{ letters 500 a; letters 12 b; letters 88 c; } >/tmp/t600
expect "a 511-character write is taken whole" 511 \
	"$(stbwrite denc/0/wss </tmp/t511)"
expect_bytes "a 511-character text is stored whole" denc/0/wss "$(cat /tmp/t511)"
expect "a 600-byte write consumes 512 bytes" 512 \
	"$(stbwrite avs/0/input </tmp/t600)"
expect_bytes "a 600-byte write stores its first 511 bytes" avs/0/input \
	"$(cat /tmp/t511)"
letters 600 x >avs/0/colorformat
expect_bytes "a writer that retries the short write stores the 88 bytes left" \
	avs/0/colorformat "$(letters 88 x)"

# The file position plays no part in a write.
expect "a write after a seek is accepted" 2 \
	"$(printf 'xy' | stbwrite -s 5 video/policy2)"
expect_bytes "a write after a seek replaces the whole text" video/policy2 'xy'

# writev: one write per piece, in order, to the first short or refused
# one; an empty piece is a write of 0 bytes, refused; the position stays.
# writev_case NAME PIECES WANT: PIECES (between '|') as one writev to
# video/policy2, which held "start"; WANT is "RESULT at POSITION:TEXT".
writev_case() {
	put video/policy2 start >/dev/null
	expect "writev: $1" "$3" "$(stbwrite -v -b "$2" video/policy2):$(cat video/policy2)"
}
writev_case "each piece is a write, the last one's text stays" 'ab|cd' '4 at 0:cd'
writev_case "an empty first piece is a refused write of 0 bytes" '|ab' 'EPERM:start'
writev_case "an empty last piece is not written" 'ab|' '2 at 0:ab'
writev_case "a short write of a piece ends it" "$(letters 600 x)|cd" "512 at 0:$(letters 511 x)"
put video/videomode 720p >/dev/null
expect "writev: 1080p|50 on videomode takes 1080p, then 50 is refused" "5 at 0:1080p" \
	"$(stbwrite -v -b '1080p|50' video/videomode):$(cat video/videomode)"
# (6.x's step past a piece taken whole passes the empty pieces after it)
if [ "${STB_HOME:-kernel}" = fuse ]; then
	echo "# generic: FUSE home: writev with an empty middle piece skipped (in tests/fuse/faults.py)"
else
	case $(uname -r) in 4.*) want='2 at 0:ab' ;; *) want='4 at 0:cd' ;; esac
	writev_case "an empty middle piece on $(uname -r)" 'ab||cd' "$want"
fi

# Read-only files refuse every write and keep their text.
for f in info/brand:'kelo\n' info/chipset:'hi3798mv200\n' \
	video/aspect_choices:'any 4:3 16:9 221:1\n' encoder/2/decoder:'2' \
	audio/ac3_choices:'downmix passthrough\n'; do
	try "${f%%:*} refuses a write and keeps its text" \
		"${f%%:*}" 'x' EPERM '' '' "${f#*:}"
done
# (busybox's echo takes -n)
# shellcheck disable=SC3037
expect "echo -n to a read-only file fails with EPERM" \
	"sh: write error: Operation not permitted" \
	"$( (echo -n kelo2 >info/model) 2>&1)"

# A reader that keeps the file open goes on with the text of its first read;
# a new open sees the new one.
put video/policy2 'panscan' >/dev/null
exec 3<video/policy2
first=$(dd bs=1 count=3 <&3 2>/dev/null)
put video/policy2 'letterbox' >/dev/null
rest=$(cat <&3)
exec 3<&-
expect "an open reader finishes the text of its first read" "pan|scan" \
	"$first|$rest"
expect_bytes "a new open reads the new text" video/policy2 'letterbox'

# Writers and readers at the same time, on two CPUs: every read is one whole
# text, never a mix of two, and the kernel stays clean (vm-run fails the run
# on an oops or warning, such as sleeping under the text lock). The window
# for a torn read is far too short to hit from here: this is no proof of
# the lock.
a=$(letters 300 a)
b=$(letters 300 b)
writer() {
	i=0
	while [ $i -lt 150 ]; do
		printf '%s' "$1" | stbwrite video/videomode_preferred >/dev/null
		i=$((i + 1))
	done
}
writer "$a" &
writer "$b" &
mixed=0 reads=0
while [ $reads -lt 300 ]; do
	text=$(cat video/videomode_preferred)
	case $text in
	"$a" | "$b" | 720p) ;;
	*) mixed=$((mixed + 1)) ;;
	esac
	reads=$((reads + 1))
done
wait
expect "300 reads during 300 writes saw only whole texts" 0 "$mixed"

# stbtree_set_value, called from kernel code (stbsim finds it by name).
# set_case NAME "PATH TEXT" RESULT [FILE TEXT-AFTER]
set_case() {
	printf '%s' "$2" >/proc/stbsim/set_value
	result=$(cat /proc/stbsim/set_value)
	[ "$result" = "$3" ] || problem "result: want $3, got $result"
	[ $# -lt 5 ] || same_bytes text "$4" "$5"
	verdict "$1"
}
set_case "set_value on a file sets the text and a line feed" \
	'stb/video/policy letterbox' 1 video/policy 'letterbox\n'
set_case "a final line feed of the write is not part of set_value's text" \
	'stb/video/policy2 letterbox
' 1 video/policy2 'letterbox\n'
set_case "set_value's text runs from the first blank to the end" \
	'stb/tsmux/input1 a b  c' 1 tsmux/input1 'a b  c\n'
set_case "set_value with an empty text leaves a line feed alone" \
	'stb/tsmux/input1 ' 1 tsmux/input1 '\n'
letters 510 s >/tmp/t510
set_case "set_value takes a 510-character text" \
	"stb/frontend/0/lnb_sense $(cat /tmp/t510)" 1 \
	frontend/0/lnb_sense "$(cat /tmp/t510)\n"
set_case "set_value finds a directory's path too" 'stb/video x' 1
for path in stb/video/polic stb/video/policy/ /stb/video/policy nothing; do
	set_case "set_value finds no row '$path' and changes nothing" \
		"$path y" 0 video/policy 'letterbox\n'
done

finish
