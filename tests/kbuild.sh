#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
#
# tests/kbuild.sh KDIR ARM_KDIR [BOX_KDIR]: the module builds the ways that people
# build it, each in a scratch directory: a plain external Kbuild run
# (make -C KDIR M=DIR), DKMS (add, build and, as root, install) with private
# DKMS trees, so that the machine's own DKMS state stays as it was, and a
# box build through the Makefile against ARM_KDIR with a vendor-style
# toolchain (a prefix in its own directory) and a whole CC string. A bad
# KDIR stops the Makefile with one line before anything is staged. With
# BOX_KDIR (the box's 4.4 ARMv7 kernel tree), the box build exactly as the
# README writes it, in a copy of the checkout, and its modules_install.
set -eu
cd "$(dirname "$0")/.."
. tests/vm/lib.sh
kdir=$1 arm_kdir=$2 box_kdir=${3:-}
# (Debian's headers give their release only in their directory's name)
kver=${kdir##*/linux-headers-}
version=$(sed -n 's/^PACKAGE_VERSION="\(.*\)"$/\1/p' dkms.conf)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Compiler and modpost warnings in a build's output.
warnings() {
	grep -iE '(^|[ :])warning[: ]' "$1" || true
}

# The module sources as a release carries them.
sources() {
	scripts/stage-sources "$1"
	cp dkms.conf "$1/"
}

plain=$tmp/plain
sources "$plain"
if ! make -C "$kdir" M="$plain" modules >"$tmp/plain.log" 2>&1; then
	problem "the build failed: $(tail -n 5 "$tmp/plain.log")"
fi
[ -f "$plain/stbtree.ko" ] || problem "no stbtree.ko"
[ ! -e "$plain/stbsim.ko" ] || problem "stbsim.ko was built unasked"
[ -z "$(warnings "$tmp/plain.log")" ] ||
	problem "warnings: $(warnings "$tmp/plain.log")"
verdict "make -C KDIR M=DIR modules builds stbtree.ko alone, without warnings"

make -C "$kdir" M="$plain" CONFIG_STBTREE_SIM=m modules >"$tmp/sim.log" 2>&1 ||
	problem "the build failed: $(tail -n 5 "$tmp/sim.log")"
[ -f "$plain/stbsim.ko" ] || problem "no stbsim.ko"
verdict "CONFIG_STBTREE_SIM=m adds stbsim.ko"

# DKMS keeps its state in the trees given here; its signing key and
# certificate go to the scratch directory too (dkms takes them from the
# environment).
dkms_trees="--sourcetree $tmp/src --dkmstree $tmp/dkms --installtree $tmp/install"
export mok_signing_key="$tmp/mok.key" mok_certificate="$tmp/mok.pub"
mkdir -p "$tmp/dkms" "$tmp/install/$kver"
sources "$tmp/src/stbtree-$version"
dkms_run() {
	# shellcheck disable=SC2086
	dkms "$@" -m stbtree -v "$version" $dkms_trees >>"$tmp/dkms.log" 2>&1 ||
		problem "dkms $1 failed: $(tail -n 5 "$tmp/dkms.log")"
}
dkms_run add
dkms_run build -k "$kver" --kernelsourcedir "$kdir"
built=$tmp/dkms/stbtree/$version/$kver/$(uname -m)/module
[ -f "$built/stbtree.ko" ] || problem "no stbtree.ko in $built"
[ ! -e "$built/stbsim.ko" ] || problem "stbsim.ko was built"
verdict "dkms add and build make stbtree.ko for $kver"

if [ "$(id -u)" -eq 0 ]; then
	installed=$tmp/install/$kver/updates/dkms/stbtree.ko
	dkms_run install -k "$kver" --kernelsourcedir "$kdir" --no-depmod
	[ -f "$installed" ] || problem "not installed as $installed"
	dkms_run remove -k "$kver" --no-depmod
	[ ! -e "$installed" ] || problem "dkms remove left $installed"
	verdict "dkms install puts it in updates/dkms, dkms remove takes it away"
else
	echo "skip dkms install: it needs root"
fi

# A vendor toolchain: its own directory, its own prefix, a kernel built
# with extra options in CC. The C++ compiler comes from the same prefix.
vendor=$tmp/toolchain
mkdir -p "$vendor"
for tool in /usr/bin/arm-linux-gnueabihf-*; do
	name=${tool##*/arm-linux-gnueabihf-}
	ln -sf "$tool" "$vendor/arm-vendor-linux-gnueabi-${name%-12}"
done
prefix=$vendor/arm-vendor-linux-gnueabi-
if ! make KDIR="$arm_kdir" ARCH=arm CROSS_COMPILE="$prefix" \
	CC="${prefix}gcc -mfloat-abi=soft" KBUILD_DIR="$tmp/box" \
	>"$tmp/box.log" 2>&1; then
	problem "the build failed: $(tail -n 5 "$tmp/box.log")"
fi
[ -f "$tmp/box/stbtree.ko" ] || problem "no stbtree.ko"
grep -q "CXX \[M\]" "$tmp/box.log" || problem "no C++ object was compiled"
[ -z "$(warnings "$tmp/box.log")" ] ||
	problem "warnings: $(warnings "$tmp/box.log")"
verdict "box build with a vendor-style toolchain and CC string, without warnings"

# The box's own kernel generation: the README's command, word for word,
# against a 4.4 tree built with CC="arm-linux-gnueabihf-gcc-12 -mfloat-abi=soft".
if [ -n "$box_kdir" ]; then
	box=$tmp/box44
	mkdir -p "$box"
	cp -r Makefile Kbuild Kconfig scripts platform kernel module tree devices \
		vendor sim "$box/"
	if ! (cd "$box" && make KDIR="$box_kdir" ARCH=arm \
		CROSS_COMPILE=arm-linux-gnueabihf- \
		CC="arm-linux-gnueabihf-gcc-12 -mfloat-abi=soft" &&
		make KDIR="$box_kdir" ARCH=arm CROSS_COMPILE=arm-linux-gnueabihf- \
			CC="arm-linux-gnueabihf-gcc-12 -mfloat-abi=soft" \
			modules_install INSTALL_MOD_PATH="$box/root") \
		>"$tmp/box44.log" 2>&1; then
		problem "the build failed: $(tail -n 5 "$tmp/box44.log")"
	fi
	ko=$(find "$box/build" -name stbtree.ko)
	[ -n "$ko" ] || problem "no stbtree.ko"
	[ -z "$ko" ] || [ "$(modinfo -F vermagic "$ko")" = "4.4.178 SMP mod_unload ARMv7 p2v8 " ] ||
		problem "version magic: $(modinfo -F vermagic "$ko")"
	[ -n "$(find "$box/root/lib/modules/4.4.178" -name stbtree.ko 2>/dev/null)" ] ||
		problem "modules_install put no stbtree.ko under lib/modules/4.4.178"
	grep -q "CXX \[M\]" "$tmp/box44.log" || problem "no C++ object was compiled"
	[ -z "$(warnings "$tmp/box44.log")" ] ||
		problem "warnings: $(warnings "$tmp/box44.log")"
	verdict "box build against the 4.4 kernel as the README writes it, without warnings"
fi

# bad_kdir NAME KDIR: one line on the error stream, nothing new in build/.
bad_kdir() {
	before=$(ls build)
	if make --no-print-directory KDIR="$2" >"$tmp/bad.out" 2>"$tmp/bad.err"; then
		problem "make succeeded"
	fi
	[ "$(wc -l <"$tmp/bad.err")" -eq 1 ] ||
		problem "not one line: $(cat "$tmp/bad.err")"
	grep -q "KDIR=$2" "$tmp/bad.err" || problem "KDIR not named: $(cat "$tmp/bad.err")"
	[ "$(ls build)" = "$before" ] || problem "build/ changed"
	[ ! -s "$tmp/bad.out" ] || problem "output: $(cat "$tmp/bad.out")"
	verdict "$1"
}
bad_kdir "a missing KDIR stops before staging" "$tmp/none"
bad_kdir "a KDIR without a kernel stops before staging" "$tmp"

finish
