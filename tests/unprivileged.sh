#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
#
# tests/unprivileged.sh (as root): the build checks as a normal user would
# run them. A copy of the checkout (with its fetched test kernels, build/vm)
# belongs to the unprivileged uid nobody, which runs, with a normal user's
# PATH (no /usr/sbin) and a HOME of its own, `make kbuild-test` (plain
# Kbuild, DKMS add and build, the box build, the build messages), the
# modules' metadata check, and asks for the debug kernel: a ready one in
# the system's cache serves read-only, nothing is built in HOME. No user is
# added to the machine.
set -eu
cd "$(dirname "$0")/.."
. tests/vm/lib.sh
if [ "$(id -u)" -ne 0 ]; then
	echo "tests/unprivileged.sh: run it as root (it switches to the uid nobody)" >&2
	exit 2
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
copy=$tmp/stbtree home=$tmp/home
mkdir "$copy" "$home"
tar -c --exclude=./.git --exclude=./build . | tar -x -C "$copy"
mkdir "$copy/build"
# (the fetched kernels, without what make test builds there for the VMs
# meanwhile: the initramfs archives and the static tools)
tar -c -C build --exclude='*.cpio.gz' --exclude='*.tmp' \
	--exclude='vm/*/stbwrite' --exclude='vm/*/stbdiff' --exclude='vm/*/stbbad' \
	--exclude='vm/*/stbstress' --exclude='vm/*/stbwait' vm | tar -x -C "$copy/build"
chown -R nobody:nogroup "$copy" "$home"

# as_user COMMAND...: COMMAND in the copy as nobody, with a fresh
# environment; its output in $tmp/out.
as_user() {
	(cd "$copy" && setpriv --reuid=nobody --regid=nogroup --clear-groups \
		env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
		"$@") >"$tmp/out" 2>&1
}

if ! as_user make kbuild-test; then
	problem "make kbuild-test failed: $(tail -n 20 "$tmp/out")"
fi
grep -q '^not ok' "$tmp/out" && problem "$(grep -B3 '^not ok' "$tmp/out")"
grep -q "^ok [0-9]* the README's DKMS steps" "$tmp/out" || problem "no DKMS build: $(tail -n 5 "$tmp/out")"
verdict "make kbuild-test as nobody with PATH=/usr/local/bin:/usr/bin:/bin"

kernel=$(cat build/vm/abi)-amd64
if ! as_user sh -c "make vm-modules-amd64 >/dev/null &&
	tests/modinfo.sh build/$kernel/stbtree.ko $kernel"; then
	problem "$(tail -n 20 "$tmp/out")"
fi
verdict "tests/modinfo.sh as nobody finds modinfo"

# The debug kernel: root's ready build, or none yet (then nobody's own
# build would be in HOME, which this test does not wait for).
system=$(scripts/debug-kernel --dir)
if [ -f "$system/.ready" ]; then
	as_user scripts/debug-kernel || problem "$(tail -n 5 "$tmp/out")"
	[ "$(cat "$tmp/out")" = "$system" ] ||
		problem "not the system's kernel $system: $(cat "$tmp/out")"
	[ -z "$(ls -A "$home")" ] || problem "HOME has $(ls -A "$home")"
	verdict "nobody uses the ready debug kernel in the system's cache"
fi
finish
