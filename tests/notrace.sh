#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
#
# tests/notrace.sh KDIR [MAKE ARG...]: the module builds for a kernel
# without tracepoints (CONFIG_TRACEPOINTS off), its events compiled out.
# No such test kernel is at hand, so KDIR is copied and its configuration,
# as Kbuild reads it (include/config/auto.conf for make,
# include/generated/autoconf.h for the compiler), loses the tracepoints and
# every option that needs them, as Kconfig would drop them. The build
# against the copy must pass without warnings and carry no tracepoint and
# no event; the same build against KDIR itself must carry the five events,
# so that what differs is the configuration Kbuild saw.
set -eu
cd "$(dirname "$0")/.."
. tests/vm/lib.sh
kdir=$(cd "$1" && pwd)
shift
tmp=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT

# The options that exist only with tracepoints: the tracers and the
# events, and what the function tracer adds to every object.
needs_tracepoints='TRACEPOINTS|TRACING|EVENT_TRACING|GENERIC_TRACER|TRACING_MAP|NOP_TRACER'
needs_tracepoints="$needs_tracepoints|CONTEXT_SWITCH_TRACER|TRACER_MAX_TRACE|TRACER_SNAPSHOT"
needs_tracepoints="$needs_tracepoints|STACK_TRACER|FUNCTION_TRACER|FUNCTION_GRAPH_TRACER"
needs_tracepoints="$needs_tracepoints|DYNAMIC_FTRACE[A-Z_]*|FTRACE_MCOUNT_[A-Z_]+|FTRACE_SYSCALLS"
needs_tracepoints="$needs_tracepoints|KPROBE_EVENTS|UPROBE_EVENTS|BPF_EVENTS|PROBE_EVENTS"
needs_tracepoints="$needs_tracepoints|KPROBES_ON_FTRACE|BLK_DEV_IO_TRACE|MMIOTRACE"
needs_tracepoints="$needs_tracepoints|BUILDTIME_MCOUNT_SORT|SCHED_TRACER|IRQSOFF_TRACER"
needs_tracepoints="$needs_tracepoints|PREEMPT_TRACER|HWLAT_TRACER|OSNOISE_TRACER|TIMERLAT_TRACER"

# Debian's headers link their common half and their tools, some links
# relative: the copy's point where KDIR's do.
cp -a "$kdir" "$tmp/kdir"
for link in "$tmp"/kdir/* "$tmp"/kdir/*/*; do
	[ ! -L "$link" ] || ln -sfn "$(readlink -f "$kdir/${link#"$tmp"/kdir/}")" "$link"
done
sed -E -i "/^CONFIG_($needs_tracepoints)=/d" "$tmp/kdir/include/config/auto.conf"
sed -E -i "/^#define CONFIG_($needs_tracepoints) /d" "$tmp/kdir/include/generated/autoconf.h"
grep -q '^CONFIG_TRACEPOINTS=' "$tmp/kdir/include/config/auto.conf" &&
	problem "the copy still has CONFIG_TRACEPOINTS"
verdict "the copy's configuration has no tracepoints"

# The module's tracepoints and events: their sections and symbols.
traced() {
	{
		readelf -SW "$1" | grep -oE '__tracepoints|_ftrace_events' | sort -u
		nm "$1" | grep -oE '__tracepoint_stbtree_[a-z_]+' | sort -u
	} | tr '\n' ' '
}

# (each build at the top level: the MAKE ARGs are this script's "$@")
scripts/stage-sources "$tmp/notrace"
make -C "$tmp/kdir" M="$tmp/notrace" "$@" modules >"$tmp/notrace.log" 2>&1 ||
	problem "the build failed: $(tail -n 5 "$tmp/notrace.log")"
ko=$tmp/notrace/stbtree.ko
[ -f "$ko" ] || problem "no stbtree.ko"
! grep -iqE '(^|[ :])warning[: ]' "$tmp/notrace.log" ||
	problem "warnings: $(grep -iE '(^|[ :])warning[: ]' "$tmp/notrace.log")"
[ ! -f "$ko" ] || [ -z "$(traced "$ko")" ] || problem "still there: $(traced "$ko")"
verdict "without tracepoints the module builds, its events compiled out"

scripts/stage-sources "$tmp/traced"
make -C "$kdir" M="$tmp/traced" "$@" modules >"$tmp/traced.log" 2>&1 ||
	problem "the build against KDIR failed: $(tail -n 5 "$tmp/traced.log")"
expect "with them, the same build carries the five events" \
	'__tracepoints _ftrace_events __tracepoint_stbtree_set_value __tracepoint_stbtree_show __tracepoint_stbtree_vendor_call __tracepoint_stbtree_vendor_refused __tracepoint_stbtree_write ' \
	"$(traced "$tmp/traced/stbtree.ko")"

finish
