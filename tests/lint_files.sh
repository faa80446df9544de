#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
#
# tests/lint_files.sh: scripts/lint's SPDX check looks at the files that are
# there. In a copy of the checkout without .git (a release tarball) it checks
# the files on disk and finds one without an SPDX line; in a git checkout
# with nothing tracked it fails rather than pass on no files.
set -eu
cd "$(dirname "$0")/.."
. tests/vm/lib.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

copy=$tmp/stbtree
mkdir "$copy"
tar -c --exclude=./.git --exclude=./build . | tar -x -C "$copy"

# spdx_case NAME STATUS WORDS: scripts/lint --spdx in the copy exits with
# STATUS and prints WORDS.
spdx_case() {
	status=0
	(cd "$copy" && scripts/lint --spdx) >"$tmp/out" 2>&1 || status=$?
	[ "$status" -eq "$2" ] || problem "exit $status, not $2: $(cat "$tmp/out")"
	grep -qF "$3" "$tmp/out" || problem "no '$3' in: $(cat "$tmp/out")"
	verdict "$1"
}

spdx_case "a copy without .git passes with every file named" 0 "lint: SPDX clean"
printf 'int probe;\n' >"$copy/tests/probe.c"
spdx_case "a copy without .git: a file on disk without SPDX fails" 1 \
	"tests/probe.c: no SPDX-License-Identifier line"
rm "$copy/tests/probe.c"
git -C "$copy" init -q
spdx_case "a git checkout with nothing tracked fails" 1 "lint: no files found"
finish
