// SPDX-License-Identifier: GPL-2.0
/*
 * stbwait: readers that wait for a change of a file of the tree, for the VM
 * tests (poll.sh).
 *
 *   stbwait poll|select|epoll FILE TIMEOUT_MS READY
 *     opens FILE, reads it from the start (so its text counts as seen),
 *     creates the file READY, then waits for a change in poll (POLLPRI),
 *     select (the exception set) or epoll_wait (EPOLLPRI), and prints
 *     "KIND MASK MS TEXT": the revents (select: 0x2 for the exception set),
 *     or "timeout"; the milliseconds it waited; the text read again from the
 *     start afterwards (or "-" when that fails), line feeds as "\n".
 *   stbwait hold FILE READY GO
 *     keeps FILE in an epoll set, creates READY, waits until the file GO
 *     exists (at most 60 s), then prints "epoll N MASK" (a wait of 0 ms) and
 *     "poll MASK" (every event, 0 ms), closes the file and the set, and
 *     prints "closed".
 *   stbwait loop FILE STOP
 *     until the file STOP exists, over and over: opens FILE (while it
 *     exists), reads it, waits up to 20 ms in poll, select or epoll in turn,
 *     closes it; then prints "loop N" with the number of waits that
 *     reported a change.
 *   stbwait spin CPU MS STARTED DONE [FROM]
 *     moves to CPU alone, becomes a real-time task (SCHED_FIFO) and spins
 *     there for MS milliseconds, so that no ordinary task of that CPU runs
 *     meanwhile (with the kernel's real-time throttling off:
 *     /proc/sys/kernel/sched_rt_runtime_us -1); creates STARTED once it
 *     spins, and DONE when it stops, before it lets the CPU go. With FROM,
 *     the MS count from when the file FROM exists (at most 60 s of waiting
 *     for it): what the spin holds up then gets MS however late it began.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

static long long now_ms(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

static int read_from_start(int fd, char *buf, size_t size)
{
	ssize_t n;

	if (lseek(fd, 0, SEEK_SET) != 0)
		return -1;
	n = read(fd, buf, size - 1);
	if (n < 0)
		return -1;
	buf[n] = '\0';
	return (int)n;
}

/* The mask it returned with, 0 at the timeout, -1 on an error. */
static int wait_poll(int fd, int timeout_ms)
{
	struct pollfd p = { .fd = fd, .events = POLLPRI };
	int n = poll(&p, 1, timeout_ms);

	return n <= 0 ? n : p.revents;
}

static int wait_select(int fd, int timeout_ms)
{
	struct timeval tv = { timeout_ms / 1000, (timeout_ms % 1000) * 1000 };
	fd_set except;
	int n;

	FD_ZERO(&except);
	FD_SET(fd, &except);
	n = select(fd + 1, NULL, NULL, &except, timeout_ms < 0 ? NULL : &tv);
	return n <= 0 ? n : (FD_ISSET(fd, &except) ? POLLPRI : 0);
}

static int wait_epoll(int fd, int timeout_ms)
{
	struct epoll_event e = { .events = EPOLLPRI };
	int ep = epoll_create1(0), n;

	if (ep < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e) != 0)
		return -1;
	n = epoll_wait(ep, &e, 1, timeout_ms);
	close(ep);
	return n <= 0 ? n : (int)e.events;
}

static const struct {
	const char *name;
	int (*wait)(int fd, int timeout_ms);
} kinds[] = {
	{ "poll", wait_poll },
	{ "select", wait_select },
	{ "epoll", wait_epoll },
};

static void print_text(const char *text)
{
	for (; *text; text++) {
		if (*text == '\n')
			fputs("\\n", stdout);
		else
			putchar(*text);
	}
}

static int one_wait(int kind, const char *path, int timeout_ms,
		    const char *ready)
{
	char buf[600];
	long long start;
	int fd = open(path, O_RDONLY), mask, ready_fd;

	if (fd < 0 || read_from_start(fd, buf, sizeof(buf)) < 0) {
		perror(path);
		return 1;
	}
	ready_fd = open(ready, O_WRONLY | O_CREAT, 0644);
	if (ready_fd >= 0)
		close(ready_fd);
	start = now_ms();
	mask = kinds[kind].wait(fd, timeout_ms);
	printf("%s ", kinds[kind].name);
	if (mask > 0)
		printf("%#x", mask);
	else
		printf(mask == 0 ? "timeout" : "error");
	printf(" %lld ", now_ms() - start);
	if (read_from_start(fd, buf, sizeof(buf)) < 0)
		printf("-");
	else
		print_text(buf);
	printf("\n");
	close(fd);
	return 0;
}

static int hold(const char *path, const char *ready, const char *go)
{
	struct epoll_event e = { .events = EPOLLPRI };
	struct pollfd p;
	int fd = open(path, O_RDONLY), ep = epoll_create1(0), n, i;

	if (fd < 0 || ep < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e) != 0) {
		perror(path);
		return 1;
	}
	close(open(ready, O_WRONLY | O_CREAT, 0644));
	for (i = 0; i < 6000 && access(go, F_OK) != 0; i++)
		usleep(10000);
	n = epoll_wait(ep, &e, 1, 0);
	printf("epoll %d %#x\n", n, n > 0 ? e.events : 0);
	p.fd = fd;
	p.events = POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM | POLLPRI;
	n = poll(&p, 1, 0);
	printf("poll %#x\n", n > 0 ? p.revents : 0);
	close(fd);
	close(ep);
	printf("closed\n");
	return 0;
}

static int loop(const char *path, const char *stop)
{
	char buf[600];
	int changes = 0, turn = 0, fd;

	while (access(stop, F_OK) != 0) {
		fd = open(path, O_RDONLY);
		if (fd < 0) {
			usleep(5000);
			continue;
		}
		if (read_from_start(fd, buf, sizeof(buf)) >= 0 &&
		    kinds[turn++ % 3].wait(fd, 20) > 0)
			changes++;
		close(fd);
	}
	printf("loop %d\n", changes);
	return 0;
}

static void create(const char *path)
{
	int fd = open(path, O_WRONLY | O_CREAT, 0644);

	if (fd >= 0)
		close(fd);
}

static int spin(int cpu, int ms, const char *started, const char *done,
		const char *from)
{
	struct sched_param fifo = { .sched_priority = 1 };
	long long until, waited;
	cpu_set_t one;

	CPU_ZERO(&one);
	CPU_SET(cpu, &one);
	if (sched_setaffinity(0, sizeof(one), &one) != 0 ||
	    sched_setscheduler(0, SCHED_FIFO, &fifo) != 0) {
		perror("stbwait spin");
		return 1;
	}
	create(started);
	/* (a system call, not a sleep: the CPU stays taken) */
	waited = now_ms() + 60000;
	while (from && access(from, F_OK) != 0 && now_ms() < waited)
		;
	until = now_ms() + ms;
	while (now_ms() < until)
		;
	create(done);
	return 0;
}

int main(int argc, char **argv)
{
	size_t k;

	if ((argc == 6 || argc == 7) && strcmp(argv[1], "spin") == 0)
		return spin(atoi(argv[2]), atoi(argv[3]), argv[4], argv[5],
			    argc == 7 ? argv[6] : NULL);
	if (argc == 5 && strcmp(argv[1], "hold") == 0)
		return hold(argv[2], argv[3], argv[4]);
	if (argc == 4 && strcmp(argv[1], "loop") == 0)
		return loop(argv[2], argv[3]);
	for (k = 0; argc == 5 && k < sizeof(kinds) / sizeof(kinds[0]); k++)
		if (strcmp(argv[1], kinds[k].name) == 0)
			return one_wait((int)k, argv[2], atoi(argv[3]),
					argv[4]);
	fprintf(stderr,
		"usage: stbwait poll|select|epoll FILE TIMEOUT_MS READY\n"
		"       stbwait hold FILE READY GO\n"
		"       stbwait loop FILE STOP\n"
		"       stbwait spin CPU MS STARTED DONE [FROM]\n");
	return 2;
}
