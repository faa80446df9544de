#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
#
# tests/docs.sh: the commands that the README and the pages in docs/ and
# bench/ show are ones that the Makefile or a test runs, so that none can
# go stale unnoticed:
#  - a `make` line names targets of the Makefile and variables that the
#    build reads;
#  - a line that runs scripts/, bench/ or tests/ names a file that is there
#    and runs;
#  - any other command line stands under a marker
#    "<!-- NAME: tests/X runs these lines -->" of a test that reads NAME, or
#    word for word in a test or the Makefile;
#  - every example of the README's table of files stands word for word in
#    tests/vm/examples.sh, which runs them in the VM.
set -eu
cd "$(dirname "$0")/.."
. tests/vm/lib.sh
pages="README.md $(ls docs/*.md) bench/README.md"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The shell lines of a page's indented code blocks, continuations joined,
# each as "LINE<tab>MARKER" (MARKER: the marker the block stands under, or
# "-"). A block whose first word is no command (C++ in docs/changing.md)
# is not a command.
commands() {
	awk '
		/^<!-- [a-z0-9-]+: / { marker = $2; sub(/:$/, "", marker); next }
		/^ *$/ { blank = 1; next }
		/^    / && (blank || inblock) {
			line = $0; sub(/^ +/, "", line)
			if (!inblock)
				shell = (line ~ /^(make|scripts\/|bench\/|tests\/|dkms|rm|for|insmod|rmmod|printf|echo|[a-z0-9-]+-gcc-12) /)
			inblock = 1; blank = 0
			if (!shell)
				next
			if (pending != "") { line = pending " " line; pending = "" }
			if (line ~ /\\$/) { sub(/ *\\$/, "", line); pending = line; next }
			sub(/ +#.*$/, "", line)
			print line "\t" (marker == "" ? "-" : marker)
			next
		}
		{ inblock = 0; blank = 0; marker = "" }
	' "$1"
}

targets=$(make -pRrq -f Makefile : 2>/dev/null |
	awk -F: '/^[a-zA-Z0-9][^$#\/\t=]*:([^=]|$)/ { print $1 }' | tr ' ' '\n' | sort -u)
is_target() {
	echo "$targets" | grep -qxF "$1"
}

# A variable the build reads: one of the Makefile's, or Kbuild's own.
is_variable() {
	case $1 in
	KDIR | O | ARCH | CROSS_COMPILE | CC | M | INSTALL_MOD_PATH) return 0 ;;
	esac
	grep -qE "(\\\$\\(|\\\$\\{|^)$1( *[?:]?=|\\)|\\})" Makefile Kbuild
}

check_make() {
	skip=
	# (a quoted value is one word)
	for word in $(echo "$1" | sed 's/"[^"]*"/Q/g'); do
		if [ -n "$skip" ]; then
			skip=
			continue
		fi
		case $word in
		make) ;;
		-C) skip=1 ;;
		-*) ;;
		*=*) is_variable "${word%%=*}" || problem "$2: no variable ${word%%=*} in the build" ;;
		*) is_target "$word" || problem "$2: no target $word in the Makefile" ;;
		esac
	done
}

check_run() {
	program=${1%% *}
	[ -x "$program" ] || problem "$2: $program is not there or does not run"
}

check_other() {
	line=$1 where=$2 marker=$3
	if [ "$marker" != - ]; then
		test=$(grep -l -r -F -- "$marker" tests/*.sh tests/vm/*.sh 2>/dev/null | head -n 1)
		[ -n "$test" ] || problem "$where: no test reads the marker $marker"
		return
	fi
	grep -r -q -F -- "$line" tests Makefile ||
		problem "$where: no test or make target runs '$line'"
}

for page in $pages; do
	commands "$page" >"$tmp/commands"
	while IFS="$(printf '\t')" read -r line marker; do
		where="$page: $line"
		case $line in
		make\ *) check_make "$line" "$where" ;;
		scripts/* | bench/* | tests/*) check_run "$line" "$where" ;;
		*) check_other "$line" "$where" "$marker" ;;
		esac
	done <"$tmp/commands"
	count=$(wc -l <"$tmp/commands")
	[ "$page" != README.md ] || [ "$count" -gt 0 ] || problem "README.md: no commands found"
done
verdict "the pages' commands are make targets, scripts that are there, or lines a test runs"

# The examples column of the README's table of files.
sed -n 's/^|.*| `\([^`]*> \/proc\/stb\/[^`]*\)` |$/\1/p' README.md >"$tmp/examples"
[ -s "$tmp/examples" ] || problem "no examples found in the README's table"
while read -r example; do
	grep -qF -- "example '$example'" tests/vm/examples.sh ||
		problem "the example '$example' is not in tests/vm/examples.sh"
done <"$tmp/examples"
verdict "every example of the README's table runs in tests/vm/examples.sh"
finish
