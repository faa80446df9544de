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

/*
 * What a device write costs besides its lookups: its cost beyond stbref's
 * write with the same lookups (paired in the same rounds, so that the
 * lookups' own noise cancels), plus stbref's plain write.
 */
static void print_device(int c, double plain)
{
	const struct result *g = &results[c];
	const struct result *same = &results[c + DEVICES];
	double generic = cost(g->b, g->rounds);
	double rest = paired_difference(same) + plain;
	const char *unit = cost_unit();

	printf("%s: %.1f %s; besides its lookups %.1f %s = %.3f x the generic write (%.1f %s)\n",
	       cases[c].name, cost(g->a, g->rounds), unit, rest, unit,
	       rest / generic, generic, unit);
}

static void print_derived(void)
{
	const struct result *l = &results[LOOKUP];
	const struct result *one_reader = &results[FIRST_READ];
	const struct result *two = &results[TWO_READERS];

	printf("\none symbol lookup: %.1f %s (the lookup row, paired by round)\n",
	       paired_difference(l), cost_unit());
	for (int c = FIRST_DEVICE; c < FIRST_DEVICE + DEVICES; c++)
		print_device(c, cost(l->b, l->rounds));
	if (two->rounds == 0)
		return;
	printf("2 processes / 1, open+read+close: stbtree %.2f, stbref %.2f\n",
	       median(two->a, two->rounds) /
		       median(one_reader->a, one_reader->rounds),
	       median(two->b, two->rounds) /
		       median(one_reader->b, one_reader->rounds));
}

/*
 * Where no kprobe counts them: a side's lookups from its cost beyond
 * stbref's plain write, in lookups of the lookup row's cost. A lookup costs
 * far more than a write (a 4.4 kernel's scans every symbol), so the
 * rounding leaves no doubt.
 */
static double lookups_by_cost(const double *rates, int n)
{
	const struct result *l = &results[LOOKUP];
	double plain = cost(l->b, l->rounds), one = paired_difference(l);

	if (one <= 0)
		return -1;
	return (int)((cost(rates, n) - plain) / one + 0.5);
}

/* A row's lookups were counted from their cost (~). */
static int by_cost;

static void name_with_lookups(char *name, size_t size, size_t c)
{
	const struct result *r = &results[c];
	double a, b;

	if (!cases[c].count_lookups) {
		snprintf(name, size, "%s", cases[c].name);
		return;
	}
	a = lookups_per_write(&cases[c].a);
	b = lookups_per_write(&cases[c].b);
	if (a >= 0 && b >= 0) {
		snprintf(name, size, "%s [lookups %g / %g]", cases[c].name, a,
			 b);
		return;
	}
	snprintf(name, size, "%s [lookups ~%g / ~%g]", cases[c].name,
		 lookups_by_cost(r->a, r->rounds),
		 lookups_by_cost(r->b, r->rounds));
	by_cost = 1;
}

int run_all_cases(void)
{
	static char names[CASES][96];

	memset(long_text, 'x', sizeof(long_text));
	time_load_unload(&load, &unload);
	put(GENERIC, "bestfit", 7);
	put(REF_RW, "bestfit", 7);
	for (size_t c = 0; c < CASES; c++)
		time_case(&cases[c], &results[c]);
	for (size_t c = 0; c < CASES; c++)
		name_with_lookups(names[c], sizeof(names[c]), c);

	print_head();
	for (size_t c = 0; c < CASES; c++)
		print_row(names[c], &results[c]);
	print_times_row(counting ? "insmod, k instructions: stbtree / stbref" :
				   "insmod, ms: stbtree / stbref",
			&load);
	print_times_row(counting ? "rmmod, k instructions: stbtree / stbref" :
				   "rmmod, ms: stbtree / stbref",
			&unload);
	print_foot();
	if (by_cost)
		printf("(lookups ~N: from the writes' cost, as no kprobe counts them on this kernel)\n");
	print_derived();
	if (!counting)
		time_wake();
	return 0;
}
