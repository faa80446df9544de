// SPDX-License-Identifier: GPL-2.0
/*
 * stbbench's figures and rows. Timed, a side's cell is its operations per
 * second: the median and the range over the rounds. Counting, it is the
 * instructions per operation, the median and the rounds' spread around it
 * ((max - min) / median). The ratio is the median of the rounds' ratios of
 * A's rate to B's either way: above 1, stbtree is the faster.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench/tool/stbbench.h"

static int by_value(const void *x, const void *y)
{
	double a = *(const double *)x, b = *(const double *)y;

	return (a > b) - (a < b);
}

double median(const double *values, int n)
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

/* A second of the clock in the unit of a cost: microseconds or instructions. */
static double per_second(void)
{
	return counting ? 1e9 : 1e6;
}

const char *cost_unit(void)
{
	return counting ? "instructions" : "us";
}

double cost(const double *rates, int n)
{
	return per_second() / median(rates, n);
}

double paired_difference(const struct result *r)
{
	double differences[MAX_ROUNDS];

	for (int i = 0; i < r->rounds; i++)
		differences[i] =
			per_second() / r->a[i] - per_second() / r->b[i];
	return median(differences, r->rounds);
}

/* Rates as the cells show them: as they are, or as costs. */
static void shown(const double *rates, int n, double *values)
{
	for (int i = 0; i < n; i++)
		values[i] = counting ? per_second() / rates[i] : rates[i];
}

static void print_values(const double *values, int n, const char *format)
{
	char cell[64], m[20], lo[20], hi[20];
	double mid = median(values, n);

	snprintf(m, sizeof(m), format, mid);
	snprintf(lo, sizeof(lo), format, lowest(values, n));
	snprintf(hi, sizeof(hi), format, highest(values, n));
	if (counting)
		snprintf(cell, sizeof(cell), "%s (%.2f %%)", m,
			 (highest(values, n) - lowest(values, n)) / mid * 100);
	else
		snprintf(cell, sizeof(cell), "%s (%s-%s)", m, lo, hi);
	printf("  %-26s", cell);
}

static void print_cells(const char *name, const struct result *r,
			const double *a, const double *b, const char *format)
{
	printf("%-66s", name);
	print_values(a, r->rounds, format);
	print_values(b, r->rounds, format);
	printf(counting ? "  %.4f\n" : "  %.2f\n", median_ratio(r));
}

void print_head(void)
{
	printf("%-66s  %-26s  %-26s  %s\n", "case (A / B)",
	       counting ? "A: stbtree instr/op" : "A: stbtree ops/s",
	       counting ? "B: reference instr/op" : "B: reference ops/s",
	       "A/B");
}

void print_row(const char *name, const struct result *r)
{
	double a[MAX_ROUNDS], b[MAX_ROUNDS];

	if (r->rounds == 0)
		return;
	shown(r->a, r->rounds, a);
	shown(r->b, r->rounds, b);
	print_cells(name, r, a, b, "%.0f");
}

void print_times_row(const char *name, const struct result *r)
{
	print_cells(name, r, r->a, r->b, counting ? "%.1f" : "%.2f");
}

void print_foot(void)
{
	if (counting)
		printf("(instr/op: guest instructions per operation, the median (spread:"
		       " max - min over the median) over the rounds; A/B: the median of"
		       " the rounds' ratios of A's rate to B's)\n");
	else
		printf("(median (min-max) over the rounds; A/B: the median of the rounds' ratios)\n");
}
