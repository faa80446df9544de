// SPDX-License-Identifier: GPL-2.0
/*
 * The cases stbbench times, and its table. A is stbtree, B the reference
 * module stbref (its rw file has a kmalloc'd write buffer, rw_stack a stack
 * one, ro is read-only), except in the device rows, where B is stbtree's
 * generic write of the same length or stbref's write with the same symbol
 * lookups, and in the lookup row, where both sides are stbref's: its write
 * with one symbol lookup added, and without.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench/tool/stbbench.h"

#define GENERIC "/proc/stb/video/policy"
#define READ_ONLY "/proc/stb/info/brand"
#define REF_RW "/proc/stbref/files/rw"
#define REF_STACK "/proc/stbref/files/rw_stack"
#define REF_RO "/proc/stbref/files/ro"
#define REF_LOOKUP "/proc/stbref/files/lookup"

#define ASPECT "/proc/stb/video/aspect"
#define VIDEOMODE "/proc/stb/video/videomode"
/* The stand-in drivers' functions that each device write looks up. */
#define ASPECT_SYMBOLS "DISP_SetAspectRatio"
#define VIDEOMODE_SYMBOLS "DISP_GetFormat DISP_SetFormat"

static char long_text[512];

#define SIDE(p, k, t, l, n)                                               \
	{                                                                 \
		.path = p, .kind = k, .text = t, .len = l, .processes = n \
	}
#define READS(kind, n)                             \
	.a = SIDE(GENERIC, kind, "bestfit", 7, n), \
	.b = SIDE(REF_RW, kind, "bestfit", 7, n)
#define READS_RO(kind)                          \
	.a = SIDE(READ_ONLY, kind, NULL, 0, 1), \
	.b = SIDE(REF_RO, kind, NULL, 0, 1)
#define WRITES(path, text, len)                  \
	.a = SIDE(GENERIC, WRITE, text, len, 1), \
	.b = SIDE(path, WRITE, text, len, 1)
#define DEVICE(path, text, len)               \
	.a = SIDE(path, WRITE, text, len, 1), \
	.b = SIDE(GENERIC, WRITE, text, len, 1), .count_lookups = 1

static struct bench_case cases[] = {
	{ "open+read+close, generic", READS(OPEN_READ_CLOSE, 1) },
	{ "open+read+close, read-only", READS_RO(OPEN_READ_CLOSE) },
	{ "pread at 0, generic", READS(PREAD_AT_0, 1) },
	{ "pread at 0, read-only", READS_RO(PREAD_AT_0) },
	{ "open+close, generic", READS(OPEN_CLOSE, 1) },
	{ "open+close, read-only", READS_RO(OPEN_CLOSE) },
	{ "open+read+close, generic, 2 processes", READS(OPEN_READ_CLOSE, 2) },
	{ "write 8 B, generic / kmalloc", WRITES(REF_RW, "bestfit\n", 8) },
	{ "write 8 B, generic / stack", WRITES(REF_STACK, "bestfit\n", 8) },
	{ "write 512 B, generic / kmalloc", WRITES(REF_RW, long_text, 512) },
	{ "write 512 B, generic / stack", WRITES(REF_STACK, long_text, 512) },
	{ "write 16:9, aspect / generic", DEVICE(ASPECT, "16:9", 4) },
	{ "write 1080p50, videomode / generic",
	  DEVICE(VIDEOMODE, "1080p50", 7) },
	{ "write 16:9, aspect / stbref, same lookup",
	  .a = SIDE(ASPECT, WRITE, "16:9", 4, 1),
	  .b = SIDE(REF_LOOKUP, WRITE, ASPECT_SYMBOLS,
		    sizeof(ASPECT_SYMBOLS) - 1, 1),
	  .count_lookups = 1 },
	{ "write 1080p50, videomode / stbref, same lookups",
	  .a = SIDE(VIDEOMODE, WRITE, "1080p50", 7, 1),
	  .b = SIDE(REF_LOOKUP, WRITE, VIDEOMODE_SYMBOLS,
		    sizeof(VIDEOMODE_SYMBOLS) - 1, 1),
	  .count_lookups = 1 },
	{ "stbref write + 1 lookup / write",
	  .a = SIDE(REF_LOOKUP, WRITE, ASPECT_SYMBOLS,
		    sizeof(ASPECT_SYMBOLS) - 1, 1),
	  .b = SIDE(REF_RW, WRITE, ASPECT_SYMBOLS, sizeof(ASPECT_SYMBOLS) - 1,
		    1),
	  .count_lookups = 1 },
};

#define CASES (sizeof(cases) / sizeof(cases[0]))
#define FIRST_READ 0
#define TWO_READERS 6
/*
 * The device writes against a generic write, then against stbref's write
 * with the same lookups, in the same order.
 */
#define FIRST_DEVICE 11
#define DEVICES 2
#define LOOKUP 15

static struct result results[CASES];
static struct result load, unload;

static int by_value(const void *x, const void *y)
{
	double a = *(const double *)x, b = *(const double *)y;

	return (a > b) - (a < b);
}

static double median(const double *values, int n)
{
	double sorted[MAX_ROUNDS];

	memcpy(sorted, values, n * sizeof(*values));
	qsort(sorted, n, sizeof(*sorted), by_value);
	return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

static double lowest(const double *values, int n)
{
	double low = values[0];

	for (int i = 1; i < n; i++)
		low = values[i] < low ? values[i] : low;
	return low;
}

static double highest(const double *values, int n)
{
	double high = values[0];

	for (int i = 1; i < n; i++)
		high = values[i] > high ? values[i] : high;
	return high;
}

static double median_ratio(const struct result *r)
{
	double ratios[MAX_ROUNDS];

	for (int i = 0; i < r->rounds; i++)
		ratios[i] = r->a[i] / r->b[i];
	return median(ratios, r->rounds);
}

static void print_values(const double *values, int n, const char *format)
{
	char cell[64], m[20], lo[20], hi[20];

	snprintf(m, sizeof(m), format, median(values, n));
	snprintf(lo, sizeof(lo), format, lowest(values, n));
	snprintf(hi, sizeof(hi), format, highest(values, n));
	snprintf(cell, sizeof(cell), "%s (%s-%s)", m, lo, hi);
	printf("  %-26s", cell);
}

static void print_row(const char *name, const struct result *r,
		      const char *format)
{
	printf("%-64s", name);
	print_values(r->a, r->rounds, format);
	print_values(r->b, r->rounds, format);
	printf("  %.2f\n", median_ratio(r));
}

/* Microseconds per operation at the median rate. */
static double cost_us(const double *rates, int n)
{
	return 1e6 / median(rates, n);
}

/* The median over the rounds of A's cost minus B's, in microseconds. */
static double paired_difference_us(const struct result *r)
{
	double differences[MAX_ROUNDS];

	for (int i = 0; i < r->rounds; i++)
		differences[i] = 1e6 / r->a[i] - 1e6 / r->b[i];
	return median(differences, r->rounds);
}

/*
 * What a device write costs besides its lookups: its cost beyond stbref's
 * write with the same lookups (paired in the same rounds, so that the
 * lookups' own noise cancels), plus stbref's plain write.
 */
static void print_device(int c, double plain)
{
	const struct result *g = &results[c];
	const struct result *same = &results[c + DEVICES];
	double generic = cost_us(g->b, g->rounds);
	double rest = paired_difference_us(same) + plain;

	printf("%s: %.1f us; besides its lookups %.1f us = %.2f x the generic write (%.1f us)\n",
	       cases[c].name, cost_us(g->a, g->rounds), rest, rest / generic,
	       generic);
}

static void print_derived(void)
{
	const struct result *l = &results[LOOKUP];
	const struct result *one_reader = &results[FIRST_READ];
	const struct result *two = &results[TWO_READERS];

	printf("\none symbol lookup: %.1f us (the lookup row, paired by round)\n",
	       paired_difference_us(l));
	for (int c = FIRST_DEVICE; c < FIRST_DEVICE + DEVICES; c++)
		print_device(c, cost_us(l->b, l->rounds));
	printf("2 processes / 1, open+read+close: stbtree %.2f, stbref %.2f\n",
	       median(two->a, two->rounds) /
		       median(one_reader->a, one_reader->rounds),
	       median(two->b, two->rounds) /
		       median(one_reader->b, one_reader->rounds));
}

static void name_with_lookups(char *name, size_t size, size_t c)
{
	if (!cases[c].count_lookups) {
		snprintf(name, size, "%s", cases[c].name);
		return;
	}
	snprintf(name, size, "%s [lookups %g / %g]", cases[c].name,
		 lookups_per_write(&cases[c].a),
		 lookups_per_write(&cases[c].b));
}

int run_all_cases(void)
{
	static char names[CASES][96];

	memset(long_text, 'x', sizeof(long_text));
	time_load_unload(&load, &unload);
	put(GENERIC, "bestfit", 7);
	put(REF_RW, "bestfit", 7);
	for (size_t c = 0; c < CASES; c++) {
		name_with_lookups(names[c], sizeof(names[c]), c);
		time_case(&cases[c], &results[c]);
	}

	printf("%-64s  %-26s  %-26s  %s\n", "case (A / B)", "A: stbtree ops/s",
	       "B: reference ops/s", "A/B");
	for (size_t c = 0; c < CASES; c++)
		print_row(names[c], &results[c], "%.0f");
	print_row("insmod, ms: stbtree / stbref", &load, "%.2f");
	print_row("rmmod, ms: stbtree / stbref", &unload, "%.2f");
	printf("(median (min-max) over the rounds; A/B: the median of the rounds' ratios)\n");
	print_derived();
	time_wake();
	return 0;
}
