/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The module's trace events, system stbtree (docs/interface.md gives their
 * fields). The core raises them through the platform interface
 * (stb_event_*, kernel/events.c); every text that a writer chose (written
 * bytes, texts, a set's path) is stored escaped by the core's stb_escape(),
 * so that any byte survives the trace's text and a field ends at its
 * closing quote.
 *
 * The define-trace pattern: kernel/events.c includes this file once with
 * CREATE_TRACE_POINTS, and define_trace.h includes it again.
 */
#undef TRACE_SYSTEM
#define TRACE_SYSTEM stbtree

#if !defined(STB_TRACE_H) || defined(TRACE_HEADER_MULTI_READ)
#define STB_TRACE_H

#include <linux/tracepoint.h>

#include "platform/stb_platform.h"
#include "kernel/stb_compat.h"

/* Every event counts its listeners in kernel/events.c. */
stb_trace_reg_t stb_events_listen(void);
void stb_events_unlisten(void);

/* A field of escaped text: its room, and its filling. */
#define stb_escaped_field(item, text, n) \
	__dynamic_array(char, item, stb_escaped_length(text, n) + 1)
#define stb_assign_escaped(item, text, n) \
	stb_escape(__get_dynamic_array(item), text, n)

/*
 * The events in the layout of the kernel's own trace headers
 * (samples/trace_events): one macro argument a line, which clang-format
 * would fold, and which checkpatch --strict takes for open-ended lines and
 * misaligned parentheses (the lint accepts both in this file only).
 */
/* clang-format off */
TRACE_EVENT_FN(stbtree_write,
	TP_PROTO(const char *path, unsigned long count, const char *bytes,
		 unsigned long n, long result),
	TP_ARGS(path, count, bytes, n, result),
	TP_STRUCT__entry(
		__string(path, path)
		__field(unsigned long, count)
		__field(long, result)
		stb_escaped_field(bytes, bytes, n)
	),
	TP_fast_assign(
		__assign_str(path, path);
		__entry->count = count;
		__entry->result = result;
		stb_assign_escaped(bytes, bytes, n);
	),
	TP_printk(STB_EVENT_WRITE_FORMAT,
		  __get_str(path), __entry->count, __entry->result,
		  __get_str(bytes)),
	stb_events_listen, stb_events_unlisten);

TRACE_EVENT_FN(stbtree_show,
	TP_PROTO(const char *path, const char *text, unsigned long n),
	TP_ARGS(path, text, n),
	TP_STRUCT__entry(
		__string(path, path)
		stb_escaped_field(text, text, n)
	),
	TP_fast_assign(
		__assign_str(path, path);
		stb_assign_escaped(text, text, n);
	),
	TP_printk(STB_EVENT_SHOW_FORMAT, __get_str(path),
		  __get_str(text)),
	stb_events_listen, stb_events_unlisten);

TRACE_EVENT_FN(stbtree_set_value,
	TP_PROTO(const char *path, const char *text, int result),
	TP_ARGS(path, text, result),
	TP_STRUCT__entry(
		stb_escaped_field(path, path, strlen(path))
		__field(int, result)
		stb_escaped_field(text, text, strlen(text))
	),
	TP_fast_assign(
		stb_assign_escaped(path, path, strlen(path));
		__entry->result = result;
		stb_assign_escaped(text, text, strlen(text));
	),
	TP_printk(STB_EVENT_SET_VALUE_FORMAT, __get_str(path),
		  __entry->result, __get_str(text)),
	stb_events_listen, stb_events_unlisten);

TRACE_EVENT_FN(stbtree_vendor_call,
	TP_PROTO(const char *symbol, const char *args, const char *out,
		 long status, unsigned long long ns),
	TP_ARGS(symbol, args, out, status, ns),
	TP_STRUCT__entry(
		__string(symbol, symbol)
		__string(args, args)
		__string(out, out)
		__field(long, status)
		__field(unsigned long long, ns)
	),
	TP_fast_assign(
		__assign_str(symbol, symbol);
		__assign_str(args, args);
		__assign_str(out, out);
		__entry->status = status;
		__entry->ns = ns;
	),
	TP_printk(STB_EVENT_VENDOR_CALL_FORMAT,
		  __get_str(symbol), __get_str(args), __get_str(out),
		  __entry->status, __entry->ns),
	stb_events_listen, stb_events_unlisten);

TRACE_EVENT_FN(stbtree_vendor_refused,
	TP_PROTO(const char *symbol, const char *why),
	TP_ARGS(symbol, why),
	TP_STRUCT__entry(
		__string(symbol, symbol)
		__string(why, why)
	),
	TP_fast_assign(
		__assign_str(symbol, symbol);
		__assign_str(why, why);
	),
	TP_printk(STB_EVENT_VENDOR_REFUSED_FORMAT, __get_str(symbol),
		  __get_str(why)),
	stb_events_listen, stb_events_unlisten);

/* clang-format on */

#endif /* STB_TRACE_H */

/* Outside the guard: define_trace.h reads this file again from here. */
#undef TRACE_INCLUDE_PATH
#define TRACE_INCLUDE_PATH kernel
#undef TRACE_INCLUDE_FILE
#define TRACE_INCLUDE_FILE stbtree_trace
#include <trace/define_trace.h>
