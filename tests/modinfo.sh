#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
# tests/modinfo.sh MODULE KERNEL [VERMAGIC]: the metadata of a built
# stbtree.ko, as modinfo shows it, against the kernel release it was built
# for, and its whole version magic when VERMAGIC gives it.
set -eu
# (modinfo is in /usr/sbin, which a normal user's PATH lacks)
export PATH="$PATH:/usr/sbin:/sbin"
. "$(dirname "$0")/vm/lib.sh"
ko=$1 kernel=$2 magic=${3:-}

field() {
	modinfo -F "$1" "$ko"
}
# 4.4's modpost writes no name= field; where there is one, it is the module's.
name=$(field name)
expect "$kernel: name, where modpost writes one" stbtree "${name:-stbtree}"
expect "$kernel: license" GPL "$(field license)"
expect "$kernel: description" "StbTree module for HiSilicon STB hardware" \
	"$(field description)"
expect "$kernel: in-tree mark, once" Y "$(field intree)"
expect "$kernel: no dependencies" "" "$(field depends)"
expect "$kernel: no parameters" "" "$(modinfo -p "$ko")"
expect "$kernel: the kernel's version magic" "$kernel" \
	"$(field vermagic | cut -d' ' -f1)"
if [ -n "$magic" ]; then
	expect "$kernel: the whole version magic '$magic'" "$magic" \
		"$(modinfo "$ko" | sed -n 's/^vermagic: *//p')"
fi
finish
