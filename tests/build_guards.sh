#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
#
# tests/build_guards.sh NAME KDIR [VARIABLE=VALUE...]: the module build
# refuses what the kernel's loader would not run. A copy of the sources with
# one extra C++ file is built through the Makefile against KDIR (with the
# VARIABLEs, e.g. ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu-), as a box
# build would be: a global object with a dynamic constructor (which the
# kernel never runs), a template function kept out of line in a section
# group (for which ARM's loader has no unwind table) and a call of a
# function that no kernel defines must each fail the build, naming the
# reason, and leave no .ko behind that looks like a good one. NAME labels
# the checks.
set -eu
cd "$(dirname "$0")/.."
. tests/vm/lib.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# probe NAME: the extra source of each case.
probe() {
	case $1 in
	constructor)
		cat <<-'EOF'
		volatile int probe_seed = 1;
		struct probe_object {
		  int value;
		  probe_object() : value(probe_seed) {}
		};
		probe_object probe_instance;
		EOF
		;;
	group)
		cat <<-'EOF'
		template <int n> __attribute__((noinline)) int probe_times(int v) { return v * n; }
		extern "C" int stb_probe_group(int v) { return probe_times<2>(v); }
		EOF
		;;
	undefined)
		cat <<-'EOF'
		extern "C" int stb_probe_no_such_function(void);
		extern "C" int stb_probe_call(void) { return stb_probe_no_such_function(); }
		EOF
		;;
	esac
}

# What the failed build must say, and what the check is called, per case.
reason() {
	case $1 in
	constructor) echo 'static constructors' ;;
	group) echo 'a section group \(COMDAT\)' ;;
	undefined) echo 'stb_probe_no_such_function.*undefined' ;;
	esac
}

title() {
	case $1 in
	constructor) echo 'a global object with a dynamic constructor' ;;
	group) echo 'a template function kept out of line (a section group, with no unwind table on ARM)' ;;
	undefined) echo 'a call of a function that no kernel defines' ;;
	esac
}

label=$1 kdir=$(realpath "$2")
shift 2
for name in constructor group undefined; do
	copy=$tmp/$name
	mkdir -p "$copy"
	cp -r Makefile scripts "$copy/"
	scripts/stage-sources "$copy"
	probe "$name" >"$copy/vendor/zz_probe.cpp"
	echo "stbtree-sources += vendor/zz_probe.cpp" >>"$copy/sources.mk"
	# (modpost then only warns of undefined symbols, as 4.4's does: the
	# Makefile's own check must fail the build)
	if KBUILD_MODPOST_WARN=1 make -C "$copy" KDIR="$kdir" "$@" modules \
		>"$copy.log" 2>&1; then
		problem "the build succeeded"
	elif ! grep -Eq "$(reason "$name")" "$copy.log"; then
		problem "the build failed otherwise: $(tail -n 5 "$copy.log")"
	fi
	# (4.4's modpost links the .ko before the Makefile sees the warning)
	left=$(cd "$copy" && find build -name '*.ko' 2>/dev/null)
	[ -z "$left" ] || problem "a module was left behind: $left"
	verdict "$label: $(title "$name") fails the build"
done
finish
