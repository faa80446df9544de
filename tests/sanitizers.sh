#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
#
# tests/sanitizers.sh KDIR: on a kernel configured with KASAN and UBSAN (the
# debug kernel's build tree), the C++ objects of stbtree.ko get the kernel's
# instrumentation as its C objects do: they call KASAN's and UBSAN's checks,
# register no globals (that needs a constructor), an index into a row's
# text (the last member of its record, which plain -fsanitize=bounds leaves
# unchecked) is bounds-checked, and Kbuild's per-object and per-directory
# opt-outs turn the instrumentation off.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/vm/lib.sh"
kdir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# build NAME [VARIABLE=VALUE...]: stbtree.ko in its own copy of the sources.
build() {
	dir=$work/$1
	shift
	"$here/../scripts/stage-sources" "$dir"
	# (one more core object, which indexes a row's text and nothing else)
	cat >"$dir/tree/zz_text_probe.cpp" <<-'EOF'
	// SPDX-License-Identifier: GPL-2.0
	#include "tree/tree_entry.h"
	char stb_probe_text_at(tree_entry &entry, usize i);
	char stb_probe_text_at(tree_entry &entry, usize i) { return entry.value[i]; }
	EOF
	echo "stbtree-sources += tree/zz_text_probe.cpp" >>"$dir/sources.mk"
	if ! make -C "$kdir" M="$dir" CC=gcc-12 CONFIG_STBTREE=m "$@" modules \
		>"$dir.log" 2>&1; then
		cat "$dir.log"
		echo "sanitizers: the build failed" >&2
		exit 1
	fi
	# (CC as the kernel's CONFIG_CC_VERSION_TEXT names it: no warning that
	# the compiler differs, nor any other)
	if grep -i 'warning' "$dir.log"; then
		echo "sanitizers: the build warned" >&2
		exit 1
	fi
}

# The C++ objects of a build, one a line.
cxx_objects() {
	"$here/../scripts/sources" stbtree-sources | sed 's/\.cpp$/.o/'
}

# calling BUILD PREFIX: the C++ objects that reference symbols beginning
# with PREFIX.
calling() {
	cxx_objects "$1" | while read -r o; do
		if nm -u "$work/$1/$o" | grep -q " $2"; then
			echo "$o"
		fi
	done | tr '\n' ' '
}

grep -qx 'CONFIG_KASAN=y' "$kdir/.config" && grep -qx 'CONFIG_UBSAN=y' "$kdir/.config" ||
	{ echo "sanitizers: $kdir has no KASAN and UBSAN" >&2; exit 2; }

build all
asan=$(calling all __asan_)
ubsan=$(calling all __ubsan_)
echo "# sanitizers: KASAN in $asan"
echo "# sanitizers: UBSAN in $ubsan"
expect "the C++ objects call KASAN's checks" yes "$([ -n "$asan" ] && echo yes)"
expect "the C++ objects call UBSAN's checks" yes "$([ -n "$ubsan" ] && echo yes)"
expect "the C++ objects register no globals with KASAN" "" \
	"$(calling all __asan_register_globals)"
expect "an index into a row's text is bounds-checked" yes \
	"$(nm -u "$work/all/tree/zz_text_probe.o" | grep -q ' __ubsan_handle_out_of_bounds$' && echo yes)"
case " $asan " in
*" tree/paths.o "*) ok "tree/paths.o calls KASAN's checks" ;;
*) fail "tree/paths.o calls KASAN's checks" ;;
esac

# An object's own opt-out leaves the others instrumented.
build one KASAN_SANITIZE_paths.o=n UBSAN_SANITIZE_paths.o=n
expect "KASAN_SANITIZE_paths.o=n: paths.o alone calls no KASAN check" \
	"$(echo "$asan" | sed 's| tree/paths.o | |; s|^tree/paths.o ||')" "$(calling one __asan_)"
expect "UBSAN_SANITIZE_paths.o=n: paths.o calls no UBSAN check" "" \
	"$(calling one __ubsan_ | grep -o 'tree/paths.o' || true)"

# A directory's opt-out leaves every object uninstrumented.
build none KASAN_SANITIZE=n UBSAN_SANITIZE=n
expect "KASAN_SANITIZE=n: no C++ object calls a KASAN check" "" "$(calling none __asan_)"
expect "UBSAN_SANITIZE=n: no C++ object calls a UBSAN check" "" "$(calling none __ubsan_)"
finish
