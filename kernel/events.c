// SPDX-License-Identifier: GPL-2.0
/*
 * The module's trace events (kernel/stbtree_trace.h): their definitions,
 * the core's stb_event_* calls that raise them, and the count of their
 * listeners that tells the core whether to build an event's fields at all.
 * Where the kernel has no tracepoints (CONFIG_TRACEPOINTS off), the events
 * compile to nothing and the count stays 0.
 */
#include <linux/compiler.h>
#include <linux/string.h>
#include <linux/ktime.h>

#define CREATE_TRACE_POINTS
#include "kernel/stbtree_trace.h"

/*
 * Each event that is enabled adds one (its first probe registers; the
 * tracepoints' mutex serialises the two calls). The core reads the count
 * without a lock: an event raised just after its enabling may be missed,
 * as it may be by the event itself, and one built just after its
 * disabling is dropped by the event's own static branch.
 */
int stb_events_wanted;

stb_trace_reg_t stb_events_listen(void)
{
	WRITE_ONCE(stb_events_wanted, stb_events_wanted + 1);
	return STB_TRACE_REG_OK;
}

void stb_events_unlisten(void)
{
	WRITE_ONCE(stb_events_wanted, stb_events_wanted - 1);
}

void stb_event_write(const char *path, unsigned long count, const char *bytes,
		     unsigned long n, long result)
{
	trace_stbtree_write(path, count, bytes, n, result);
}

void stb_event_show(const char *path, const char *text, unsigned long n)
{
	trace_stbtree_show(path, text, n);
}

void stb_event_set_value(const char *path, const char *text, int result)
{
	trace_stbtree_set_value(path, text, result);
}

void stb_event_vendor_call(const char *symbol, const char *args,
			   const char *out, long status, unsigned long long ns)
{
	trace_stbtree_vendor_call(symbol, args, out, status, ns);
}

void stb_event_vendor_refused(const char *symbol, const char *why)
{
	trace_stbtree_vendor_refused(symbol, why);
}

unsigned long long stb_clock_ns(void)
{
	return ktime_get_ns();
}
