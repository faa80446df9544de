// SPDX-License-Identifier: GPL-2.0
/*
 * fuse_bench: the tree's costs through the FUSE home, for a program under
 * the preload library (bench/host-home-run starts the server): rounds of
 * open+read+close of a generic and of a read-only file, a generic write of
 * 8 bytes on one open file, a videomode write, each in ops/s (the median
 * and the range over the rounds), and the wake-up of a reader in poll
 * (bench/tool/wake.c, as `make bench` times it in the VMs).
 *
 *   fuse_bench [ROUNDS [SECONDS]]   (default 7 rounds of 0.5 s a case)
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "bench/tool/stbbench.h"

double now(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

enum kind { OPEN_READ, WRITE_ONE };

struct fuse_case {
	const char *name, *path, *text;
	enum kind kind;
};

static const struct fuse_case cases[] = {
	{ "open+read+close, generic", "/proc/stb/video/policy", NULL, OPEN_READ },
	{ "open+read+close, read-only", "/proc/stb/info/chipset", NULL, OPEN_READ },
	{ "write 8 B, generic", "/proc/stb/video/policy2", "bestfit\n", WRITE_ONE },
	{ "write 1080p50, videomode", "/proc/stb/video/videomode", "1080p50", WRITE_ONE },
};

/* Operations in `seconds`; -1 when one failed. */
static long run(const struct fuse_case *c, double seconds)
{
	double end = now() + seconds;
	char buf[1024];
	long n = 0;
	int fd = c->kind == WRITE_ONE ? open(c->path, O_WRONLY) : -1;

	if (c->kind == WRITE_ONE && fd < 0)
		return -1;
	while (now() < end) {
		for (int i = 0; i < 16; i++, n++) {
			if (c->kind == WRITE_ONE) {
				if (write(fd, c->text, strlen(c->text)) !=
				    (ssize_t)strlen(c->text))
					return -1;
				continue;
			}
			fd = open(c->path, O_RDONLY);
			if (fd < 0 || read(fd, buf, sizeof(buf)) <= 0)
				return -1;
			close(fd);
		}
	}
	if (c->kind == WRITE_ONE)
		close(fd);
	return n;
}

static int by_value(const void *a, const void *b)
{
	double x = *(const double *)a, y = *(const double *)b;

	return (x > y) - (x < y);
}

int main(int argc, char **argv)
{
	int rounds = argc > 1 ? atoi(argv[1]) : 7;
	double seconds = argc > 2 ? atof(argv[2]) : 0.5;
	double rate[MAX_ROUNDS];

	if (rounds < 1 || rounds > MAX_ROUNDS || seconds <= 0) {
		fprintf(stderr, "usage: fuse_bench [ROUNDS (1-%d) [SECONDS]]\n", MAX_ROUNDS);
		return 2;
	}
	printf("fuse_bench: %d rounds of %.2f s a case\n", rounds, seconds);
	printf("%-36s %s\n", "case", "ops/s, median (min-max)");
	for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); k++) {
		for (int r = 0; r < rounds; r++) {
			long n = run(&cases[k], seconds);

			if (n < 0) {
				printf("%-36s failed\n", cases[k].name);
				return 1;
			}
			rate[r] = n / seconds;
		}
		qsort(rate, rounds, sizeof(rate[0]), by_value);
		printf("%-36s %.0f (%.0f-%.0f), %.1f us each\n", cases[k].name,
		       rate[rounds / 2], rate[0], rate[rounds - 1], 1e6 / rate[rounds / 2]);
	}
	time_wake();
	return 0;
}
