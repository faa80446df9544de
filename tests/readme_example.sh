#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
#
# tests/readme_example.sh CC: the example in docs/interface.md of a reader that waits
# for a change compiles with no warning, so that it cannot rot.
set -eu
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
awk '/^## Waiting for a change/ { section = 1 }
	section && /^```c$/ { code = 1; next }
	code && /^```$/ { exit }
	code' docs/interface.md >"$tmp/example.c"
if ! grep -q 'poll(&p, 1, -1)' "$tmp/example.c"; then
	echo "FAIL readme example: no example found in docs/interface.md"
	exit 1
fi
"${1:-cc}" -Wall -Wextra -Werror -o "$tmp/example" "$tmp/example.c"
echo "ok readme example: it compiles"
