#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
# tests/modinfo.sh MODULE KERNEL [VERMAGIC]: the metadata of a built
# stbtree.ko, as modinfo shows it, against the kernel release it was built
# for, and its whole version magic when VERMAGIC gives it; and the module's
# static records by their own names, as local symbols.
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

# The records that traces and kallsyms name: each a symbol of its own name,
# local (a lower-case type in nm's list, b, d or r), neither mangled by an
# anonymous namespace nor global.
symbol_kind() {
	kind=$(nm "$ko" | awk -v name="$1" '$3 == name {
		print ($2 ~ /^[a-z]$/ ? "local" : "global (" $2 ")") }')
	echo "${kind:-missing}"
}
for record in stbTree path cvmpeg stSinkAttr operations; do
	expect "$kernel: $record is a local symbol" local "$(symbol_kind "$record")"
done
finish
