#!/bin/bash
# SPDX-License-Identifier: GPL-2.0
# shellcheck disable=SC2154 # (tests/fuse/home.sh sets the home_ names)
# tests/fuse/clients.sh [--kernel 4.4|6]: a dynamically linked C program
# (fuse_client) and a Python one (client.py) on the FUSE home under the
# preload library, each against a fresh server, each printing KTAP; ends
# with "fuse clients: N passed, N failed".
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck disable=SC2034 # (read by home.sh)
home_root=$(cd "$here/../.." && pwd)
# shellcheck source=tests/fuse/home.sh
. "$here/home.sh"
kernel=4.4
[ "${1:-}" != --kernel ] || kernel=${2:?--kernel needs 4.4 or 6}
missing=$(home_missing)
if [ -n "$missing" ]; then
	echo "fuse clients: $missing" >&2
	exit 2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/stbtree-clients.XXXXXX")
trap 'home_stop >/dev/null 2>&1; rm -rf "$work"' EXIT
passed=0 failed=0

# client NAME COMMAND...: COMMAND under the preload against a fresh home.
client() {
	local name=$1 out status
	shift
	echo "=== fuse: client $name"
	if ! home_start "$work/$name" --kernel="$kernel"; then
		failed=$((failed + 1))
		return
	fi
	# (LD_PRELOAD splits at blanks and colons: such a path goes by a link)
	local preload=$home_preload
	case $preload in
	*[[:space:]:]*) ln -s "$preload" "$work/$name/libstbtree-preload.so" && preload=$work/$name/libstbtree-preload.so ;;
	esac
	out=$(timeout -s KILL 60 env LD_PRELOAD="$preload" STBTREE_MOUNT="$home_mount" "$@" 2>&1)
	status=$?
	printf '%s\n' "$out"
	[ $status -ne 137 ] || echo "fuse clients: $name did not end within 60 s"
	home_stop || status=1
	totals=$(printf '%s\n' "$out" | sed -n 's/^\([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p')
	if [ -n "$totals" ] && [ $status -eq 0 ]; then
		passed=$((passed + ${totals% *}))
		failed=$((failed + ${totals#* }))
	elif [ -n "$totals" ]; then
		# (a failure with every check passed still fails: the exit)
		passed=$((passed + ${totals% *}))
		failed=$((failed + ${totals#* }))
		[ "${totals#* }" -ne 0 ] || failed=$((failed + 1))
	else
		failed=$((failed + 1))
	fi
}

client c "$home_tools/fuse_client"
client python python3 "$here/client.py" "$home_tools/fuse_client"
echo "fuse clients: $passed passed, $failed failed"
[ $failed -eq 0 ]
