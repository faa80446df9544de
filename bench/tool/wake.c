// SPDX-License-Identifier: GPL-2.0
/*
 * The wake-up of a reader that waits for a change: a child process waits in
 * poll(POLLPRI) on /proc/stb/video/policy; the parent writes the file and
 * times its write() call and the time from just before the write to the
 * child's return from poll. Both are medians over the rounds' samples, in
 * microseconds. Shared memory carries the two times; no pipe or signal is
 * in the measured path.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/tool/stbbench.h"

#define WAKE_FILE "/proc/stb/video/policy"
#define SAMPLES 101

struct shared {
	volatile int round; /* the round the child is ready for */
	volatile int done; /* the round it returned from */
	volatile double returned;
};

static int by_value(const void *a, const void *b)
{
	double x = *(const double *)a, y = *(const double *)b;

	return (x > y) - (x < y);
}

/* (its own: fuse_bench links this file without the table) */
static double sample_median(double *v, int n)
{
	qsort(v, n, sizeof(*v), by_value);
	return v[n / 2];
}

static void child(struct shared *s)
{
	char buf[64];
	int fd = open(WAKE_FILE, O_RDONLY);

	for (int i = 1; i <= SAMPLES && fd >= 0; i++) {
		struct pollfd p = { .fd = fd, .events = POLLPRI };

		lseek(fd, 0, SEEK_SET);
		if (read(fd, buf, sizeof(buf)) < 0)
			break;
		s->round = i;
		if (poll(&p, 1, 5000) != 1)
			break;
		s->returned = now();
		s->done = i;
	}
	_exit(0);
}

static void spin_until(volatile int *v, int value)
{
	for (int i = 0; *v < value && i < 500000; i++)
		usleep(10);
}

void time_wake(void)
{
	static double write_us[SAMPLES], wake_us[SAMPLES];
	struct shared *s = mmap(NULL, sizeof(*s), PROT_READ | PROT_WRITE,
				MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	int fd = open(WAKE_FILE, O_WRONLY), n = 0;
	pid_t pid;

	if (s == MAP_FAILED || fd < 0)
		return;
	pid = fork();
	if (pid == 0)
		child(s);
	for (int i = 1; i <= SAMPLES && pid > 0; i++, n++) {
		double start, written;

		spin_until(&s->round, i);
		usleep(2000); /* asleep in poll by now */
		start = now();
		if (write(fd, i % 2 ? "letterbox" : "bestfit", i % 2 ? 9 : 7) <
		    0)
			break;
		written = now();
		spin_until(&s->done, i);
		if (s->done < i)
			break;
		write_us[n] = (written - start) * 1e6;
		wake_us[n] = (s->returned - start) * 1e6;
	}
	if (pid > 0)
		waitpid(pid, NULL, 0);
	close(fd);
	munmap(s, sizeof(*s));
	if (n == 0) {
		printf("wake-up: no sample\n");
		return;
	}
	printf("wake-up of a reader in poll, %d samples: write() %.1f us,"
	       " write to the reader's return %.1f us (medians)\n",
	       n, sample_median(write_us, n), sample_median(wake_us, n));
}
