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
# (dkms and modinfo are in /usr/sbin, which a normal user's PATH lacks)
export PATH="$PATH:/usr/sbin:/sbin"
kdir=$1 arm_kdir=$(cd "$2" && pwd) box_kdir=${3:-}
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
}

# What a release carries, as make reads sources.mk (as Kbuild does): the
# files of every variable it sets and the four build files.
released() {
	make -s --no-print-directory -f sources.mk --eval 'released: ; @printf "%s\n" \
		Kbuild Kconfig dkms.conf sources.mk \
		$(foreach v,$(filter stb%,$(.VARIABLES)),$($(v)))' released | sort
}

plain=$tmp/plain
sources "$plain"
if ! make -C "$kdir" M="$plain" modules >"$tmp/plain.log" 2>&1; then
	problem "the build failed: $(tail -n 5 "$tmp/plain.log")"
fi
[ -f "$plain/stbtree.ko" ] || problem "no stbtree.ko"
[ ! -e "$plain/stbsim.ko" ] || problem "stbsim.ko was built unasked"
[ ! -e "$plain/stbslow.ko" ] || problem "stbslow.ko was built unasked"
[ -z "$(warnings "$tmp/plain.log")" ] ||
	problem "warnings: $(warnings "$tmp/plain.log")"
verdict "make -C KDIR M=DIR modules builds stbtree.ko alone, without warnings"

make -C "$kdir" M="$plain" CONFIG_STBTREE_SIM=m modules >"$tmp/sim.log" 2>&1 ||
	problem "the build failed: $(tail -n 5 "$tmp/sim.log")"
[ -f "$plain/stbsim.ko" ] || problem "no stbsim.ko"
[ -f "$plain/stbslow.ko" ] || problem "no stbslow.ko"
[ -z "$(warnings "$tmp/sim.log")" ] || problem "warnings: $(warnings "$tmp/sim.log")"
verdict "CONFIG_STBTREE_SIM=m adds stbsim.ko and stbslow.ko, without warnings"

# DKMS: the README's steps, line for line, with one difference: the
# machine's DKMS trees (/usr/src, /var/lib/dkms, /lib/modules) are private
# ones here, so that its own DKMS state stays as it was (checked), and
# depmod does not run; the signing key and certificate go to the scratch
# directory too (dkms takes them from the environment). The named kernel
# is KDIR's; as a normal user, "install" is "build" (install needs root).
dkms_trees="--sourcetree $tmp/src --dkmstree $tmp/dkms --installtree $tmp/install"
export mok_signing_key="$tmp/mok.key" mok_certificate="$tmp/mok.pub"
mkdir -p "$tmp/src" "$tmp/dkms"
for k in /lib/modules/*; do
	mkdir -p "$tmp/install/${k##*/}"
done
machine_dkms() {
	ls -la --time-style=full-iso /usr/src
	find /var/lib/dkms "/lib/modules/$kver" -exec ls -lad --time-style=full-iso {} +
}
machine_dkms >"$tmp/machine.before"
dkms() {
	# shellcheck disable=SC2086
	command dkms "$@" $dkms_trees --no-depmod
}
# readme_steps NAME: the indented lines after the marker NAME in
# docs/building.md, where the README's DKMS steps stand.
readme_steps() {
	awk -v marker="<!-- $1:" 'index($0, marker) == 1 { on = 1; next }
		on && /^    / { sub(/^    /, ""); print; seen = 1; next }
		on && seen { exit }' docs/building.md
}
# run_steps NAME: runs them, the machine's /usr/src replaced, each line
# logged; the first that fails is the problem.
run_steps() {
	steps=$(readme_steps "$1" | sed -e "s|/usr/src/|$tmp/src/|g" \
		-e "s|-k 6\.1\.0-[0-9]*-amd64|-k $kver|")
	[ "$(id -u)" -eq 0 ] || steps=$(echo "$steps" | sed 's/dkms install/dkms build/')
	[ -n "$steps" ] || problem "no README lines after <!-- $1:"
	echo "$steps" | while read -r line; do
		echo "+ $line" >>"$tmp/dkms.log"
		eval "$line" >>"$tmp/dkms.log" 2>&1 || {
			echo "$line failed: $(tail -n 5 "$tmp/dkms.log")"
			break
		}
	done >"$tmp/step.err"
	[ ! -s "$tmp/step.err" ] || problem "$(cat "$tmp/step.err")"
}
built=$tmp/dkms/stbtree/$version/$kver/$(uname -m)/module
installed=$tmp/install/$kver/updates/dkms/stbtree.ko
run_steps dkms-install
[ -f "$built/stbtree.ko" ] || problem "no stbtree.ko in $built"
for ko in stbsim stbslow; do
	[ ! -e "$built/$ko.ko" ] || problem "$ko.ko was built"
done
if [ "$(id -u)" -eq 0 ]; then
	[ -f "$installed" ] || problem "not installed as $installed"
fi
verdict "the README's DKMS steps add, build and (as root) install stbtree.ko for $kver"

# What the copy step put in /usr/src is exactly what sources.mk lists, with
# the build files.
staged=$tmp/dkms/stbtree/$version/source
[ -d "$staged" ] || staged=$tmp/src/stbtree-$version
(cd "$staged" && find . -type f | sed 's,^\./,,' | sort) >"$tmp/staged"
released >"$tmp/released"
cmp -s "$tmp/released" "$tmp/staged" ||
	problem "the DKMS tree differs from sources.mk: $(diff "$tmp/released" "$tmp/staged" | grep '^[<>]' | tr '\n' ' ')"
[ "$(wc -l <"$tmp/staged")" -gt 4 ] || problem "no sources staged"
verdict "the DKMS tree holds exactly the files of sources.mk and the build files"

# (back to built but not installed, for the loop to install it again)
if [ "$(id -u)" -eq 0 ]; then
	dkms uninstall stbtree/"$version" -k "$kver" >>"$tmp/dkms.log" 2>&1
	[ ! -e "$installed" ] || problem "dkms uninstall left $installed"
fi
run_steps dkms-all
if [ "$(id -u)" -eq 0 ]; then
	[ -f "$installed" ] || problem "not installed as $installed"
fi
verdict "the README's DKMS loop builds and (as root) installs it for every kernel in /lib/modules"

run_steps dkms-remove
[ ! -e "$installed" ] || problem "dkms remove left $installed"
[ ! -e "$tmp/dkms/stbtree" ] || problem "dkms remove left $tmp/dkms/stbtree"
[ ! -e "$tmp/src/stbtree-$version" ] || problem "the sources are still there"
machine_dkms >"$tmp/machine.after"
cmp -s "$tmp/machine.before" "$tmp/machine.after" ||
	problem "the machine's DKMS trees changed: $(diff "$tmp/machine.before" \
		"$tmp/machine.after" | head -n 6)"
verdict "the README's DKMS removal takes it away; the machine's trees are as they were"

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
	cp -r Makefile scripts "$box/"
	scripts/stage-sources "$box"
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

# A source in a listed folder that sources.mk does not list, and a listed
# one that is absent, each stop Kbuild (make -C KDIR M=DIR, as DKMS builds)
# and the Makefile, naming the file, before anything is compiled.
for case in "unlisted tree/zz_stray.cpp" "absent tree/zz_absent.cpp"; do
	name=${case% *} file=${case#* }
	copy=$tmp/$name
	sources "$copy"
	cp -r Makefile scripts "$copy/"
	if [ "$name" = unlisted ]; then
		echo '// SPDX-License-Identifier: GPL-2.0' >"$copy/$file"
	else
		echo "stbtree-sources += $file" >>"$copy/sources.mk"
	fi
	for how in kbuild makefile; do
		if [ "$how" = kbuild ]; then
			set -- -C "$kdir" M="$copy" modules
		else
			set -- -C "$copy" KDIR="$kdir"
		fi
		if make "$@" >"$copy.$how.log" 2>&1; then
			problem "$how: the build succeeded"
		elif ! grep -q "$file" "$copy.$how.log"; then
			problem "$how: $file not named: $(tail -n 3 "$copy.$how.log")"
		fi
	done
	[ -z "$(find "$copy" -name '*.o')" ] || problem "objects were compiled"
	verdict "a source $name in sources.mk stops Kbuild and the Makefile, naming it"
done

# bad_build NAME WORDS VARIABLE=VALUE...: make with the VARIABLEs fails with
# one line on the error stream that has WORDS, and nothing new in build/.
# (In a copy of the checkout with a build/ of its own: make test builds for
# the VMs in the checkout's build/ meanwhile.)
bad=$tmp/bad
mkdir "$bad"
tar -c --exclude=./.git --exclude=./build . | tar -x -C "$bad"
mkdir "$bad/build"
bad_build() {
	name=$1 words=$2
	shift 2
	before=$(ls "$bad/build")
	if make --no-print-directory -C "$bad" "$@" >"$tmp/bad.out" 2>"$tmp/bad.err"; then
		problem "make succeeded"
	fi
	[ "$(wc -l <"$tmp/bad.err")" -eq 1 ] ||
		problem "not one line: $(cat "$tmp/bad.err")"
	grep -qF "$words" "$tmp/bad.err" ||
		problem "no '$words' in: $(cat "$tmp/bad.err")"
	[ "$(ls "$bad/build")" = "$before" ] || problem "build/ changed"
	[ ! -s "$tmp/bad.out" ] || problem "output: $(cat "$tmp/bad.out")"
	verdict "$name"
}
bad_build "a missing KDIR stops before staging" \
	"KDIR=$tmp/none does not exist" KDIR="$tmp/none"
bad_build "a KDIR without a kernel stops before staging" \
	"KDIR=$tmp is not a kernel build tree" KDIR="$tmp"
bad_build "a missing KERNEL_SRC is named KERNEL_SRC" \
	"KERNEL_SRC=$tmp/none does not exist" KERNEL_SRC="$tmp/none"
bad_build "an ARM tree without ARCH says which ARCH it needs" \
	"KDIR=$arm_kdir is a kernel for ARCH=arm (CONFIG_ARM=y) and ARCH is not set: build with ARCH=arm CROSS_COMPILE=" \
	KDIR="$arm_kdir"
bad_build "an x86 tree with ARCH=arm says what it is" \
	"KDIR=$kdir is a kernel for ARCH=x86 (CONFIG_X86=y), not ARCH=arm" \
	KDIR="$kdir" ARCH=arm CROSS_COMPILE=arm-linux-gnueabihf-
if [ "$(uname -m)" = x86_64 ]; then
	bad_build "ARCH=arm without CROSS_COMPILE asks for it" \
		"ARCH=arm is a cross build on this x86 machine and needs CROSS_COMPILE" \
		KDIR="$arm_kdir" ARCH=arm
fi

# A checkout whose path has a blank builds the module: its build/ becomes
# a link to a directory without one, keyed by the checkout's path (here
# under a private XDG_CACHE_HOME), and the objects go there, as Kbuild's
# output says. A build/ with files of its own there, or a kernel tree
# whose path has a blank, stops in one line.
spaced="$tmp/with space"
mkdir "$spaced"
tar -c --exclude=./.git --exclude=./build . | tar -x -C "$spaced"
mkdir "$spaced/build"
export XDG_CACHE_HOME="$tmp/cache"
if ! make --no-print-directory -C "$spaced" KDIR="$kdir" >"$tmp/space.out" 2>&1; then
	problem "the build failed: $(tail -n 5 "$tmp/space.out")"
fi
target=$(readlink "$spaced/build" || true)
case $target in
"$tmp/cache/stbtree/build-"*) ;;
*) problem "build/ is not a link into the cache: '$target'" ;;
esac
[ -f "$target/$kver/stbtree.ko" ] || problem "no stbtree.ko in $target/$kver"
grep -qF "LD [M]  $target/$kver/stbtree.ko" "$tmp/space.out" ||
	problem "the output does not say where stbtree.ko went: $(tail -n 5 "$tmp/space.out")"
[ "$(cat "$target/.checkout" 2>/dev/null)" = "$spaced" ] ||
	problem "the cache does not say whose build/ it is"
(cd "$spaced" && git init -q && [ -z "$(git status --porcelain -- build)" ]) ||
	problem "git does not ignore the build/ link"
[ -z "$(warnings "$tmp/space.out")" ] || problem "warnings: $(warnings "$tmp/space.out")"
verdict "a checkout path with a blank builds, in a build/ linked to a directory without one"

crowded="$tmp/with files"
mkdir "$crowded"
tar -c --exclude=./.git --exclude=./build . | tar -x -C "$crowded"
mkdir -p "$crowded/build/host" "$tmp/kernel tree/include/config"
touch "$crowded/build/host/kept" "$tmp/kernel tree/Makefile"
echo CONFIG_X86=y >"$tmp/kernel tree/include/config/auto.conf"
while IFS='|' read -r name words dir kernel; do
	if make --no-print-directory -C "$dir" KDIR="$kernel" >"$tmp/blank.out" 2>"$tmp/blank.err"; then
		problem "$name: make succeeded"
	fi
	[ "$(wc -l <"$tmp/blank.err")" -eq 1 ] && grep -qF "$words" "$tmp/blank.err" ||
		problem "$name: not one line with '$words': $(cat "$tmp/blank.err")"
done <<EOF
build/ with files|move it away (mv build build.old)|$crowded|$kdir
a kernel tree with a blank|a path with a blank, which Kbuild cannot handle|$spaced|$tmp/kernel tree
EOF
[ -f "$crowded/build/host/kept" ] && [ ! -L "$crowded/build" ] ||
	problem "the build/ with files changed"
unset XDG_CACHE_HOME
verdict "a build/ with files or a kernel tree with a blank stops in one line"

finish
