#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
#
# tests/vm_batch.sh: scripts/vm-run with several scripts in one boot, as
# scripts/vm-test runs them. Each script starts as the first one of a boot:
# the modules freshly loaded (a text written before is back to its
# default), no file of an earlier script in /tmp, no line of it in the
# kernel log, no process of it left. A failed script is named and the next
# one runs; a script that makes the kernel fault, or one that does not end,
# is named and the scripts after it run in a new boot. When the leak check
# at the end of a boot finds objects, the script that left them is named:
# each script of the boot runs again alone. (The amd64 kernel has no
# kmemleak: a script that prints the check's lines stands for one that
# leaks.)
set -eu
cd "$(dirname "$0")/.."
. tests/vm/lib.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp tests/vm/lib.sh "$tmp/"

cat >"$tmp/leaves.sh" <<'EOF'
. ./lib.sh
touch /tmp/left-behind
echo "vm_batch: a line of the first script" >/dev/kmsg
echo letterbox >/proc/stb/video/policy
expect "a text is written" letterbox "$(cat /proc/stb/video/policy)"
# a process that keeps a file of the tree open
sleep 301 </proc/stb/video/policy &
finish
EOF
cat >"$tmp/finds.sh" <<'EOF'
. ./lib.sh
expect "the modules are loaded" "stbsim stbtree" \
	"$(cd /sys/module && echo stbsim stbtree | xargs ls -d 2>&1 | xargs)"
expect "the text written before is its default again" bestfit \
	"$(cat /proc/stb/video/policy)"
expect "/tmp is empty" "" "$(ls -A /tmp)"
expect "the kernel log holds no line of the script before" "" \
	"$(dmesg | grep 'vm_batch: a line of the first script')"
left=
for f in /proc/[0-9]*/cmdline; do
	[ "$(tr '\0' ' ' <"$f" 2>/dev/null)" != "sleep 301 " ] || left=$f
done
expect "no process of the script before is left" "" "$left"
finish
EOF
cat >"$tmp/fails.sh" <<'EOF'
. ./lib.sh
expect "a check that fails" one other
finish
EOF
cat >"$tmp/taints.sh" <<'EOF'
. ./lib.sh
# (the kernel's warning flag, as a WARN_ON would set it)
echo 512 >/proc/sys/kernel/tainted
ok "the kernel is tainted"
finish
EOF
cat >"$tmp/after.sh" <<'EOF'
. ./lib.sh
expect "a new boot: no warning taint" 0 $(($(cat /proc/sys/kernel/tainted) & 512))
finish
EOF
cat >"$tmp/hangs.sh" <<'EOF'
. ./lib.sh
ok "before the hang"
sleep 1000
finish
EOF
cp "$tmp/after.sh" "$tmp/last.sh"

status=0
VM_TIMEOUT=15 scripts/vm-run --arch amd64 "$tmp/leaves.sh" "$tmp/finds.sh" \
	"$tmp/fails.sh" "$tmp/taints.sh" "$tmp/after.sh" "$tmp/hangs.sh" \
	"$tmp/last.sh" </dev/null >"$tmp/out" 2>&1 || status=$?
[ "$status" -ne 0 ] || problem "vm-run passed a run with failed scripts"
verdict "vm-run fails when one of its scripts failed"

# part NAME: what vm-run printed for the script NAME.
part() {
	sed -n "/^=== vm-run: script $1\$/,/^=== vm-run: script $1: exit/p" "$tmp/out"
}

# result NAME STATUS WHY: the script's result line and, for a failure, the
# line that says why.
result() {
	part "$1" >"$tmp/part"
	got=$(sed -n "s/^=== vm-run: script $1: exit \([0-9]*\).*/\1/p" "$tmp/part")
	[ "$got" = "$2" ] || problem "$1: exit '$got', not $2: $(tail -n 15 "$tmp/part")"
	[ -z "$3" ] || grep -q "$3" "$tmp/part" || problem "$1: no line '$3'"
	verdict "$4"
}

result leaves.sh 0 "" "a script that leaves a file, a log line, a text and a process passes"
result finds.sh 0 "" "the next script finds fresh modules, /tmp, kernel log and processes"
result fails.sh 1 "^not ok 1 a check that fails" "a failed script is named with its check"
result taints.sh 124 "vm-run: kernel oops, warning or bad object" \
	"a script that makes the kernel fault is named"
result after.sh 0 "" "the scripts after a fault run in a new boot"
result hangs.sh 1 "vm-run: timed out after 15s" "a script that does not end is named"
result last.sh 0 "" "the scripts after a hang run in a new boot"

cat >"$tmp/leaks.sh" <<'EOF'
. ./lib.sh
echo "=== vm-run: leaks"
echo "vm-run: kmemleak reports leaks after unload:"
echo "unreferenced object 0x1 (size 8):"
echo "=== vm-run: leaks end"
ok "the script ran"
finish
EOF
status=0
scripts/vm-run --arch amd64 "$tmp/leaks.sh" "$tmp/after.sh" \
	</dev/null >"$tmp/out" 2>&1 || status=$?
[ "$status" -ne 0 ] || problem "vm-run passed a boot whose leak check found objects"
verdict "vm-run fails when its leak check finds objects"
result leaks.sh 124 "unreferenced object 0x1" \
	"the script that leaves objects when run alone is named with them"
result after.sh 0 "run again in a boot of its own" \
	"the boot's other script runs again alone and passes"
finish
