/* SPDX-License-Identifier: GPL-2.0 */
/*
 * stbbench's parts: the timing (stbbench.c), the cases and the table
 * (cases.c), the lookup count (lookups.c).
 */
#ifndef STBBENCH_H
#define STBBENCH_H

#include <stddef.h>

#define MAX_ROUNDS 100

enum op_kind {
	OPEN_READ_CLOSE, /* open, one read of the whole text, close */
	PREAD_AT_0, /* pread at 0 on one open file */
	OPEN_CLOSE,
	WRITE, /* write() of the text on one open file */
};

/*
 * One side of a case. A read side without a text expects what the file
 * holds when the case starts.
 */
struct side {
	const char *path;
	enum op_kind kind;
	const char *text;
	size_t len;
	int processes; /* 0 or 1: this process alone */
};

struct bench_case {
	const char *name;
	struct side a, b;
	int count_lookups; /* count the symbol lookups of each side's write */
};

/* Per round: A's and B's operations per second (or milliseconds). */
struct result {
	int rounds;
	double a[MAX_ROUNDS], b[MAX_ROUNDS];
};

double now(void);
void put(const char *path, const char *text, size_t len);
void time_case(struct bench_case *c, struct result *r);
void time_load_unload(struct result *load, struct result *unload);
/* The latency from a write to a waiting reader's return (wake.c). */
void time_wake(void);
/*
 * Symbol lookups per write of the side's text, or -1 when they cannot be
 * counted (no kprobe events).
 */
double lookups_per_write(const struct side *s);
int run_all_cases(void);

#endif /* STBBENCH_H */
