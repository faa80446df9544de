/* SPDX-License-Identifier: GPL-2.0 */
/*
 * stbbench's parts: the measuring (stbbench.c), the cases (cases.c), the
 * table's figures and rows (table.c), the lookup count (lookups.c).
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

/*
 * Per round: A's and B's operations per second of the guest's clock (or
 * milliseconds); no rounds for a case that was left out.
 */
struct result {
	int rounds;
	double a[MAX_ROUNDS], b[MAX_ROUNDS];
};

/*
 * Counting (-n): each side runs a fixed number of operations and the clock
 * counts guest instructions (QEMU's icount: 1 ns each), so that a second of
 * it is 10^9 of them; otherwise each side runs for a time.
 */
extern int counting;

double now(void);
void put(const char *path, const char *text, size_t len);
void time_case(struct bench_case *c, struct result *r);
void time_load_unload(struct result *load, struct result *unload);
/* The latency from a write to a waiting reader's return (wake.c). */
void time_wake(void);
/*
 * Symbol lookups per write of the side's text, or -1 when they cannot be
 * counted (no kprobe events, or a kernel whose kprobe on the lookup oopses).
 */
double lookups_per_write(const struct side *s);
int run_all_cases(void);

/* The table (table.c). Medians are over the rounds. */
double median(const double *values, int n);
/* Cost per operation at the median rate, in cost_unit()s. */
double cost(const double *rates, int n);
/* The median over the rounds of A's cost minus B's. */
double paired_difference(const struct result *r);
/* "us" timed, "instructions" counting. */
const char *cost_unit(void);
void print_head(void);
/* A case's row of rates; nothing for a case that was left out. */
void print_row(const char *name, const struct result *r);
/* A row of milliseconds (insmod, rmmod). */
void print_times_row(const char *name, const struct result *r);
void print_foot(void);

#endif /* STBBENCH_H */
