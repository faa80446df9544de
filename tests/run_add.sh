#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
#
# tests/run_add.sh [ARCH...]: make run takes the user's own programs into the
# VM, as docs/testing.md shows it (run-add). For each ARCH (default amd64 armhf), a static program built for it
# (tests/run/player.c) and a directory go in with ADD=, and RUN= runs the
# program from /opt at boot: it reads the module's tree and the added file,
# and its output and exit status come back, without a terminal (also through
# scripts/vm-run --add --run).
set -eu
cd "$(dirname "$0")/.."
. tests/vm/lib.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
[ $# -gt 0 ] || set -- amd64 armhf

mkdir "$tmp/media"
echo 'clip 1: 1080p50' >"$tmp/media/playlist"
for arch in "$@"; do
	case $arch in
	amd64) cc=gcc-12 ;;
	armhf) cc=arm-linux-gnueabihf-gcc-12 ;;
	arm64) cc=aarch64-linux-gnu-gcc-12 ;;
	esac
	$cc -static -O2 -Wall -Wextra -Werror -o "$tmp/player" tests/run/player.c
	status=0
	make --no-print-directory run VM_ARCH="$arch" ADD="$tmp/player $tmp/media" \
		RUN="./player /proc/stb/info/chipset media/playlist && uname -m" \
		</dev/null >"$tmp/out" 2>&1 || status=$?
	[ "$status" -eq 0 ] || problem "make run failed ($status): $(tail -n 10 "$tmp/out")"
	for want in "player: /proc/stb/info/chipset: hi3798mv200" \
		"player: media/playlist: clip 1: 1080p50"; do
		grep -qxF "$want" "$tmp/out" || problem "no line '$want': $(tail -n 10 "$tmp/out")"
	done
	case $arch in
	amd64) machine=x86_64 ;; armhf) machine=armv7l ;; arm64) machine=aarch64 ;;
	esac
	grep -qx "$machine" "$tmp/out" || problem "not in a $machine VM: $(tail -n 5 "$tmp/out")"
	verdict "$arch: make run ADD= RUN= runs a static program from /opt that reads the tree"

	status=0
	scripts/vm-run --arch "$arch" --add "$tmp/player" \
		--run "./player /proc/stb/info/none" </dev/null >"$tmp/out" 2>&1 || status=$?
	[ "$status" -eq 1 ] || problem "exit $status, not 1: $(tail -n 10 "$tmp/out")"
	grep -qxF "player: /proc/stb/info/none: cannot read" "$tmp/out" ||
		problem "no 'cannot read': $(tail -n 10 "$tmp/out")"
	verdict "$arch: vm-run --add --run gives back the command's exit status"
done
finish
