# SPDX-License-Identifier: GPL-2.0
# shellcheck shell=sh
# (every variable of its own begins with home_)
# Starting and stopping a FUSE home for a test (sourced by the scripts of
# tests/fuse/ and by scripts/diff-test): a fresh server, a fresh mount and
# a fresh log each time, as a VM script gets freshly loaded modules.
#
#   home_start DIR [SERVER OPTIONS...]  mounts a new home at DIR/mnt (the
#       server's own output in DIR/server.log, the module's log lines in
#       DIR/module.log) and waits until its chipset file reads; sets
#       home_mount and home_pid, and exports STBTREE_KERNEL (4.4, or 6
#       for --kernel=6) for the preload. False, with one line on stderr, if the
#       server exits or the tree does not come within 10 s.
#   home_stop  unmounts (fusermount3 -u) and waits up to 5 s for the
#       server to end (then kills it); false, with a line, if the server
#       did not end by itself or ended with a failure.
# The sourcing script sets home_root, the checkout's top, first.
home_build=${STB_HOST_BUILD:-$home_root/build/host}
home_server=$home_build/stbtree-fuse
# (resolved: LD_PRELOAD splits its list at blanks, and in a checkout whose
# path has one, build/ is a link to a directory without)
home_preload=$(cd "$home_build" 2>/dev/null && pwd -P || echo "$home_build")/libstbtree-preload.so
home_tools=$home_build/tests/fuse/bin
home_mount=
home_pid=

# home_missing: what is not built, in one line, or nothing.
home_missing() {
	for home_f in "$home_server" "$home_preload" "$home_tools/stbwrite"; do
		[ -e "$home_f" ] || { echo "no $home_f (make fuse-test builds it)"; return; }
	done
	command -v fusermount3 >/dev/null || echo "no fusermount3 (apt-get install fuse3)"
}

# home_report LOG: a sanitizer's report in the server's output (its first
# 25 lines), or the output's last 3 lines.
home_report() {
	if grep -q -E 'ERROR: [A-Za-z]*Sanitizer|runtime error:' "$1"; then
		# (the module's log lines go to the same stream: without them)
		sed -n -E '/ERROR: [A-Za-z]*Sanitizer|runtime error:/,$p' "$1" |
			grep -E '^(==|    #|SUMMARY|[A-Z].* of size|.*(allocated|freed) by thread|.*runtime error)' |
			head -n 30 | sed 's/^/  /'
	else
		tail -n 3 "$1" | sed 's/^/  /'
	fi
}

home_start() {
	home_dir=$1 home_i=0
	shift
	# (the preload gives the same kernel's answers as the server)
	STBTREE_KERNEL=4.4
	for home_f in "$@"; do
		[ "$home_f" != --kernel=6 ] || STBTREE_KERNEL=6
	done
	export STBTREE_KERNEL
	mkdir -p "$home_dir/mnt"
	home_mount=$home_dir/mnt
	"$home_server" "$@" --log="$home_dir/module.log" "$home_mount" -f \
		>"$home_dir/server.log" 2>&1 &
	home_pid=$!
	while [ $home_i -lt 200 ]; do
		home_i=$((home_i + 1))
		if [ -r "$home_mount/stb/info/chipset" ] &&
			[ -n "$(cat "$home_mount/stb/info/chipset" 2>/dev/null)" ]; then
			return 0
		fi
		if ! kill -0 "$home_pid" 2>/dev/null; then
			echo "the FUSE home did not start: $(tail -n 3 "$home_dir/server.log" | tr '\n' ' ')" >&2
			home_pid=
			return 1
		fi
		sleep 0.05
	done
	echo "the FUSE home's tree did not come within 10 s: $(tail -n 3 "$home_dir/server.log" | tr '\n' ' ')" >&2
	home_stop
	return 1
}

home_stop() {
	home_i=0 home_status=0
	[ -n "$home_pid" ] || return 0
	fusermount3 -u "$home_mount" 2>/dev/null || fusermount3 -uz "$home_mount" 2>/dev/null || true
	while [ $home_i -lt 100 ]; do
		home_i=$((home_i + 1))
		kill -0 "$home_pid" 2>/dev/null || break
		sleep 0.05
	done
	if kill -0 "$home_pid" 2>/dev/null; then
		kill -9 "$home_pid" 2>/dev/null
		wait "$home_pid" 2>/dev/null
		echo "the FUSE home did not end within 5 s of its unmount (killed)" >&2
		home_status=1
	elif ! wait "$home_pid"; then
		echo "the FUSE home ended with a failure:" >&2
		home_report "$(dirname "$home_mount")/server.log" >&2
		home_status=1
	fi
	home_pid=
	return $home_status
}

