#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
#
# tests/host_home.sh [BUILD]: scripts/run-host, the one command of the
# user-space home: the example of docs/host-home.md ("host-home") and the
# README's Python line give the tree's texts, driver calls and log lines;
# the command's status comes back; Ctrl-C and a server that dies leave no
# mount behind; a user who may not open /dev/fuse is told why in one line.
# Needs a /dev/fuse this user may open (exits 77, skipped, without one).
set -eu
cd "$(dirname "$0")/.."
export HOST_BUILD="${1:-build/host}"
. tests/vm/lib.sh
tmp=$(mktemp -d)
# (a mount that a failing check left under $tmp goes before its files)
cleanup() {
	grep -oF "$tmp/pipe/" /proc/self/mounts >/dev/null 2>&1 &&
		for m in "$tmp"/pipe/*/mnt; do fusermount3 -u "$m" 2>/dev/null; done
	rm -rf "$tmp"
}
trap cleanup EXIT
if ! [ -r /dev/fuse ] || ! [ -w /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
	echo "# skipped: no /dev/fuse to open here (mode $(stat -c %a /dev/fuse 2>/dev/null || echo none))"
	exit 77
fi

# run NAME COMMAND...: scripts/run-host COMMAND..., its output in
# $tmp/NAME.out and .err, its status in $status.
run() {
	name=$1
	shift
	status=0
	scripts/run-host "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" </dev/null || status=$?
}

# The report after the command: the call log's lines, then the log's.
section() {
	awk -v want="$2" '/^---- / { on = ($0 == want); next } on' "$1"
}

awk '/^<!-- host-home:/ { marker = 1; next }
	marker && /^    / { sub(/^    /, ""); sub(/ +#.*$/, ""); print; block = 1; next }
	block { exit }' docs/host-home.md >"$tmp/example.sh"
[ -s "$tmp/example.sh" ] || problem "no example under the marker host-home in docs/host-home.md"
run example sh "$tmp/example.sh"
expect_bytes_in() { same_bytes "$1" "$2" "$3"; }
expect_bytes_in "the example's output" "$tmp/example.out" 'DISP_GetFormat 1\nDISP_SetFormat 1 0 1\n'
section "$tmp/example.err" "---- the stand-in drivers' calls" >"$tmp/calls"
section "$tmp/example.err" "---- the module's log" >"$tmp/log"
same_bytes "the reported calls" "$tmp/calls" 'DISP_GetFormat 1\nDISP_SetFormat 1 0 1\n'
same_bytes "the reported log" "$tmp/log" '[ERROR] video_mode_write: Failed to Set HD Format.\n'
verdict "the example of docs/host-home.md: the calls and the log line after it"

# The README's line, as make runs it.
out=$(make -s --no-print-directory run-host RUN="python3 -c 'print(open(\"/proc/stb/info/chipset\").read(), end=\"\")'" \
	2>"$tmp/readme.err") || problem "make run-host failed: $(tail -n 3 "$tmp/readme.err")"
[ "$out" = hi3798mv200 ] || problem "the chipset: want 'hi3798mv200', got '$out'"
grep -qx -- "---- the module's log" "$tmp/readme.err" || problem "no log section after the command"
verdict "make run-host RUN=python3 prints the chipset's text, then the report"

# RUN as written ($ kept), in the directory make was called from.
out=$(cd "$tmp" && make -s --no-print-directory -C "$OLDPWD" run-host RUN='printf "%s %s" "$HOME" "$(pwd)"' \
	2>"$tmp/dollar.err") || problem "make -C run-host failed: $(tail -n 3 "$tmp/dollar.err")"
[ "$out" = "${HOME-} $tmp" ] || problem "RUN='printf \"%s %s\" \"\$HOME\" \"\$(pwd)\"' from $tmp: want '${HOME-} $tmp', got '$out'"
verdict "make run-host keeps RUN's \$ and runs it where make was called"

# A build directory whose path holds a blank (LD_PRELOAD splits at one).
ln -s "$(cd "$HOST_BUILD" && pwd)" "$tmp/a build"
out=$(HOST_BUILD="$tmp/a build" scripts/run-host cat /proc/stb/info/chipset 2>"$tmp/blank.err") || true
[ "$out" = hi3798mv200 ] || problem "HOST_BUILD='$tmp/a build': want the chipset, got '$out' ($(tail -n 2 "$tmp/blank.err"))"
# The first build says that it is once and where its log is, and a failed
# one names that log, which is there.
mkdir "$tmp/bin"
printf '#!/bin/sh\necho "cmake $*: made to fail"\nexit 1\n' >"$tmp/bin/cmake"
chmod +x "$tmp/bin/cmake"
PATH="$tmp/bin:$PATH" HOST_BUILD="$tmp/fresh" scripts/run-host true >/dev/null 2>"$tmp/first.err" &&
	problem "a failing build: run-host succeeded"
grep -q "in $tmp/fresh: once, .*(its log: $tmp/fresh/run-host-build.log)" "$tmp/first.err" ||
	problem "the first build's line: $(head -n 1 "$tmp/first.err")"
grep -q "made to fail" "$tmp/fresh/run-host-build.log" || problem "the build's log: $(cat "$tmp/fresh/run-host-build.log")"
verdict "a build directory with a blank works; the first build says it is once and where its log is"

run status sh -c 'exit 7'
expect "the command's status is run-host's" 7 "$status"

run kernel6 --kernel 6 sh -c 'cat /proc/stb/info/chipset >/dev/null'
expect "--kernel 6 runs" 0 "$status"

# Ctrl-C: the terminal's SIGINT goes to the whole foreground group. (A
# job started with & ignores SIGINT; a terminal's foreground job does not.)
setsid env --default-signal=INT sh -c 'echo $$ >"$1/group"; exec scripts/run-host sleep 30' sh "$tmp" \
	>"$tmp/int.out" 2>"$tmp/int.err" </dev/null &
waiter=$!
tries=0
until grep -q "the tree is at" "$tmp/int.err" 2>/dev/null || [ $tries -ge 100 ]; do
	sleep 0.1
	tries=$((tries + 1))
done
kill -INT "-$(cat "$tmp/group")"
status=0
wait "$waiter" || status=$?
[ "$status" = 130 ] || problem "status after Ctrl-C: want 130, got $status"
grep -qx -- "---- the stand-in drivers' calls" "$tmp/int.err" || problem "no report after Ctrl-C"
verdict "Ctrl-C: the report, and status 130"

# Ctrl-C while the command is inside a held driver call: said at once,
# and the command and run-host end when the call is let go.
setsid env --default-signal=INT sh -c 'echo $$ >"$1/group"; exec scripts/run-host sh -c "
	echo DISP_SetFormat >/proc/stbsim/hold; printf 1080p50 >/proc/stb/video/videomode"' sh "$tmp" \
	>"$tmp/held.out" 2>"$tmp/held.err" </dev/null &
waiter=$!
tries=0 mnt=
until [ -n "$mnt" ] && grep -q "^held" "$mnt/stbsim/hold" 2>/dev/null || [ $tries -ge 100 ]; do
	sleep 0.1
	tries=$((tries + 1))
	mnt=$(sed -n 's/^run-host: the tree is at \([^ ]*\) .*/\1/p' "$tmp/held.err")
done
kill -INT "-$(cat "$tmp/group")"
tries=0
until grep -q "Ctrl-C: the command waits in a held driver call (DISP_SetFormat)" "$tmp/held.err" || [ $tries -ge 30 ]; do
	sleep 0.1
	tries=$((tries + 1))
done
[ $tries -lt 30 ] || problem "3 s after Ctrl-C, nothing said of the held call: $(cat "$tmp/held.err")"
echo release >"$mnt/stbsim/hold"
status=0
wait "$waiter" || status=$?
[ "$status" = 130 ] || problem "status after Ctrl-C and the release: want 130, got $status"
verdict "Ctrl-C during a held call says at once what the command waits for"

# The server dies under the command: the command sees the error, the
# dead mount is taken away. (The server is the process serving this mount.)
run crash sh -c '
	for p in /proc/[0-9]*; do
		if tr "\0" " " <"$p/cmdline" 2>/dev/null | grep -qF -- "-f $STBTREE_MOUNT"; then
			kill -KILL "${p#/proc/}"
		fi
	done
	sleep 0.2
	! cat /proc/stb/info/chipset'
expect "a dead server: the command's read fails" 0 "$status"
grep -q "the server had stopped" "$tmp/crash.err" || problem "no word that the server had stopped"
log=$(sed -n 's/.*(its messages: \(.*\))$/\1/p' "$tmp/crash.err")
[ -f "$log" ] || problem "the server's log that run-host names ('$log') is not there"
rm -rf "$(dirname "$log")"
verdict "a dead server is said, and the log it names is kept"

# A reader of the output that goes away at once (| head -n 1) ends
# nothing early: the mount still goes. (Its own TMPDIR shows what is left.)
mkdir "$tmp/pipe"
TMPDIR=$tmp/pipe scripts/run-host cat /proc/stb/info/chipset 2>&1 </dev/null | head -n 1 >/dev/null
tries=0
while [ -n "$(ls "$tmp/pipe")" ] && [ $tries -lt 100 ]; do
	sleep 0.1
	tries=$((tries + 1))
done
! grep -qF "$tmp/pipe/" /proc/self/mounts || problem "still mounted: $(grep -F "$tmp/pipe/" /proc/self/mounts)"
[ -z "$(ls "$tmp/pipe")" ] || problem "left in TMPDIR: $(ls "$tmp/pipe")"
verdict "a reader that goes away at once leaves no mount behind"

# The end of the home is the module's unload: a waiter that the command
# left in select's exception set is woken at once, as rmmod wakes it (a
# stop that unmounted first woke it only 5 s later, at the server's SIGTERM).
cat >"$tmp/waiter.py" <<'PY'
import os, select, sys, time
fd = os.open("/proc/stb/video/videomode", os.O_RDONLY)
os.read(fd, 512)
if os.fork() == 0:
    start = time.monotonic()
    _, _, exc = select.select([], [], [fd], 20)
    with open(sys.argv[1], "w") as out:
        out.write("%s %.1f\n" % ("woken" if exc else "timeout", time.monotonic() - start))
    os._exit(0)
time.sleep(1)
PY
run waiter python3 "$tmp/waiter.py" "$tmp/waiter.result"
tries=0
while [ ! -s "$tmp/waiter.result" ] && [ $tries -lt 250 ]; do
	sleep 0.1
	tries=$((tries + 1))
done
read -r woken after <"$tmp/waiter.result" 2>/dev/null || woken=none
[ "$woken" = woken ] || problem "the waiter in select: $woken, not woken by the stop"
[ "$woken" != woken ] || awk -v t="$after" 'BEGIN { exit !(t < 4) }' ||
	problem "the waiter was woken $after s after it began to wait (want < 4 s: the command ended after 1 s)"
verdict "the stop wakes a waiter in select's exception set at once, as rmmod does"

# Every mount that the runs above made is gone.
for err in "$tmp"/*.err; do
	dir=$(sed -n 's/^run-host: the tree is at \([^ ]*\) .*/\1/p' "$err")
	[ -n "$dir" ] || continue
	! grep -qF " $dir " /proc/self/mounts || problem "$(basename "$err" .err): $dir is still mounted"
	[ ! -e "$dir" ] || problem "$(basename "$err" .err): $dir is still there"
done
verdict "no mount or mount directory is left"

# As a user who may not open /dev/fuse: one line, before any build.
if [ "$(id -u)" = 0 ] && [ "$(stat -c %a /dev/fuse)" = 600 ]; then
	su nobody -s /bin/sh -c 'HOST_BUILD=/nonexistent/build scripts/run-host true' \
		>"$tmp/nobody.out" 2>"$tmp/nobody.err" && problem "as nobody: run-host succeeded"
	[ "$(wc -l <"$tmp/nobody.err")" = 1 ] || problem "as nobody: want one line, got: $(cat "$tmp/nobody.err")"
	grep -q "/dev/fuse: permission denied" "$tmp/nobody.err" || problem "as nobody: $(cat "$tmp/nobody.err")"
	verdict "a user who may not open /dev/fuse is told so in one line"
else
	echo "# as another user: skipped (not root, or /dev/fuse is not 0600 here)"
fi
finish
