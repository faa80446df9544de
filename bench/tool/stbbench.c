// SPDX-License-Identifier: GPL-2.0
/*
 * stbbench [-r ROUNDS] [-t SECONDS | -n OPS [-l LOOKUP_OPS]] [-m MODULE_DIR]:
 * measures stbtree's procfs files against the reference module's (stbref.ko)
 * in the VM that runs it, and prints one table. stbsim and stbtree are
 * loaded; stbref.ko is in MODULE_DIR (default /modules), beside stbtree.ko.
 *
 * Each case is a pair, A (stbtree) and B (the reference), measured in
 * interleaved rounds, A then B, so that the machine's noise falls on both.
 * Timed (-t, the default): a side counts operations for SECONDS (default
 * 0.5). Counting (-n, in a VM whose clock counts guest instructions): a side
 * runs OPS operations, LOOKUP_OPS (default OPS / 10) in the cases whose
 * writes look symbols up, and the clock gives their instructions. Every
 * operation's result is checked, and a wrong one ends the run with status 1.
 * The table gives each side's operations per second or instructions per
 * operation over the rounds and the median of the rounds' ratios of A's rate
 * to B's.
 *
 * Symbol lookups are counted with a kprobe event on kallsyms_lookup_name
 * (tracefs at /sys/kernel/tracing): its hits over a few writes; where that
 * cannot be, from the writes' cost (cases.c).
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "bench/tool/stbbench.h"

int counting;
static int rounds = 7;
static double slice = 0.5;
static long ops, lookup_ops;
static const char *module_dir = "/modules";

static void die(const char *what, const char *path)
{
	fprintf(stderr, "stbbench: %s %s: %s\n", what, path, strerror(errno));
	exit(1);
}

double now(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

static int open_or_die(const char *path, int flags)
{
	int fd = open(path, flags);

	if (fd < 0)
		die("cannot open", path);
	return fd;
}

/* Writes the whole text with one write(2); dies when it is not taken. */
void put(const char *path, const char *text, size_t len)
{
	int fd = open_or_die(path, O_WRONLY | O_APPEND);

	if (write(fd, text, len) != (ssize_t)len)
		die("short or failed write to", path);
	close(fd);
}

/* The file's text, as one read gives it; its length. */
static size_t get(const char *path, char *buf, size_t size)
{
	int fd = open_or_die(path, O_RDONLY);
	ssize_t n = read(fd, buf, size);

	if (n < 0)
		die("cannot read", path);
	close(fd);
	return n;
}

/* A read's bytes must be the side's text. */
static void check_read(const struct side *s, const char *buf, ssize_t n)
{
	if (n < 0)
		die("cannot read", s->path);
	if ((size_t)n != s->len || memcmp(buf, s->text, n) != 0) {
		fprintf(stderr, "stbbench: %s: read %zd bytes, not its %zu\n",
			s->path, n, s->len);
		exit(1);
	}
}

static void one_op(const struct side *s, int fd)
{
	char buf[4096];
	int f;

	switch (s->kind) {
	case OPEN_READ_CLOSE:
		f = open_or_die(s->path, O_RDONLY);
		check_read(s, buf, read(f, buf, sizeof(buf)));
		close(f);
		break;
	case PREAD_AT_0:
		check_read(s, buf, pread(fd, buf, sizeof(buf), 0));
		break;
	case OPEN_CLOSE:
		close(open_or_die(s->path, O_RDONLY));
		break;
	case WRITE:
		if (write(fd, s->text, s->len) != (ssize_t)s->len)
			die("short or failed write to", s->path);
		break;
	}
}

/*
 * One process's operations per second of the clock: over `seconds`, or,
 * with `fixed` above 0, over that many operations.
 */
static double ops_per_second(const struct side *s, double seconds, long fixed)
{
	int fd = -1;
	long count = 0;
	double start, end;

	if (s->kind == PREAD_AT_0)
		fd = open_or_die(s->path, O_RDONLY);
	else if (s->kind == WRITE)
		fd = open_or_die(s->path, O_WRONLY);
	start = now();
	if (fixed > 0) {
		for (; count < fixed; count++)
			one_op(s, fd);
		end = now();
	} else {
		do {
			for (int i = 0; i < 4; i++)
				one_op(s, fd);
			count += 4;
			end = now();
		} while (end - start < seconds);
	}
	if (fd >= 0)
		close(fd);
	return count / (end - start);
}

/* The side's processes start together; their rates add up. */
static double run_side(const struct side *s, double seconds)
{
	int go[2], results[2];
	double total = 0, rate;

	if (s->processes <= 1)
		return ops_per_second(s, seconds, 0);
	if (pipe(go) || pipe(results))
		die("cannot make a pipe", "");
	for (int i = 0; i < s->processes; i++) {
		if (fork() == 0) {
			char c;

			close(go[1]);
			if (read(go[0], &c, 1) < 0)
				_exit(1);
			rate = ops_per_second(s, seconds, 0);
			_exit(write(results[1], &rate, sizeof(rate)) !=
			      sizeof(rate));
		}
	}
	close(go[0]);
	close(go[1]);
	close(results[1]);
	while (read(results[0], &rate, sizeof(rate)) == sizeof(rate))
		total += rate;
	close(results[0]);
	for (int i = 0; i < s->processes; i++) {
		int status;

		if (wait(&status) < 0 || !WIFEXITED(status) ||
		    WEXITSTATUS(status) != 0)
			die("a reader failed on", s->path);
	}
	return total;
}

/* Texts of the read sides that give none: what the file holds now. */
static void learn_texts(struct side *s, char *store, size_t size)
{
	if (s->kind == WRITE || s->text)
		return;
	s->len = get(s->path, store, size);
	s->text = store;
}

/*
 * Counting: the work that earlier operations left for later (the freeing of
 * closed files after a grace period, of a module's memory) runs now, while
 * the clock skips the idle time, not in the next side's count.
 */
static void settle(void)
{
	if (counting)
		usleep(100000);
}

/* A side's rate over a fixed number of operations, after a few first. */
static double count_side(const struct side *s, long n)
{
	ops_per_second(s, 0, n / 8 > 0 ? n / 8 : 1);
	settle();
	return ops_per_second(s, 0, n);
}

/*
 * Processes that interleave on the one CPU of a counting VM measure its
 * scheduler, not the files: such a case is left out there.
 */
static void count_case(const struct bench_case *c, struct result *r)
{
	long n = c->count_lookups ? lookup_ops : ops;

	r->rounds = 0;
	if (c->a.processes > 1 || c->b.processes > 1)
		return;
	r->rounds = rounds;
	for (int i = 0; i < rounds; i++) {
		r->a[i] = count_side(&c->a, n);
		r->b[i] = count_side(&c->b, n);
	}
}

void time_case(struct bench_case *c, struct result *r)
{
	static char text_a[4096], text_b[4096];
	double warm = slice < 0.05 ? slice : 0.05;

	learn_texts(&c->a, text_a, sizeof(text_a));
	learn_texts(&c->b, text_b, sizeof(text_b));
	if (counting) {
		count_case(c, r);
		return;
	}
	run_side(&c->a, warm);
	run_side(&c->b, warm);
	r->rounds = rounds;
	for (int i = 0; i < rounds; i++) {
		r->a[i] = run_side(&c->a, slice);
		r->b[i] = run_side(&c->b, slice);
	}
}

/* The seconds the CPUs have been idle, or 0 when the kernel does not say. */
static double idle_seconds(void)
{
	char line[256];
	unsigned long long ns, sum = 0;
	FILE *f = fopen("/proc/timer_list", "r");

	if (!f)
		return 0;
	while (fgets(line, sizeof(line), f))
		if (sscanf(line, " .idle_sleeptime : %llu nsecs", &ns) == 1)
			sum += ns;
	fclose(f);
	return sum / 1e9;
}

/*
 * A load's or an unload's cost: its milliseconds, or, counting, its
 * thousands of instructions. Idle time is left out of those, as the clock
 * skips it but counts its length: a wait for a grace period lasts until a
 * timer tick, and how long that is depends on when the wait began. The
 * idle time is read outside the clock's span.
 */
struct span {
	double idle, start;
};

static struct span span_begins(void)
{
	struct span s;

	settle();
	s.idle = counting ? idle_seconds() : 0;
	s.start = now();
	return s;
}

static double span_cost(struct span s)
{
	double elapsed = now() - s.start;

	if (!counting)
		return elapsed * 1000;
	return (elapsed - (idle_seconds() - s.idle)) * 1e6;
}

static double load_cost(const char *module)
{
	char path[256];
	struct span s;
	int fd;

	snprintf(path, sizeof(path), "%s/%s.ko", module_dir, module);
	fd = open_or_die(path, O_RDONLY);
	s = span_begins();
	if (syscall(SYS_finit_module, fd, "", 0) != 0)
		die("cannot load", path);
	close(fd);
	return span_cost(s);
}

static double unload_cost(const char *module)
{
	struct span s = span_begins();

	if (syscall(SYS_delete_module, module, O_NONBLOCK) != 0)
		die("cannot unload", module);
	return span_cost(s);
}

/*
 * stbtree is loaded at the start, stbref is not; both are at the end. Each
 * module's unload follows its load by the other module's unload and load,
 * so that work its load left behind (the freeing of its init memory after a
 * grace period) weighs on both alike.
 */
void time_load_unload(struct result *load, struct result *unload)
{
	load->rounds = unload->rounds = rounds;
	for (int i = 0; i < rounds; i++) {
		load->b[i] = load_cost("stbref");
		unload->a[i] = unload_cost("stbtree");
		load->a[i] = load_cost("stbtree");
		unload->b[i] = unload_cost("stbref");
	}
	load_cost("stbref");
}

static void usage(void)
{
	fprintf(stderr, "usage: stbbench [-r ROUNDS] [-t SECONDS | -n OPS"
			" [-l LOOKUP_OPS]] [-m MODULE_DIR]\n");
	exit(2);
}

int main(int argc, char **argv)
{
	int opt;

	while ((opt = getopt(argc, argv, "r:t:n:l:m:")) != -1) {
		switch (opt) {
		case 'r':
			rounds = atoi(optarg);
			break;
		case 't':
			slice = atof(optarg);
			break;
		case 'n':
			ops = atol(optarg);
			counting = 1;
			break;
		case 'l':
			lookup_ops = atol(optarg);
			break;
		case 'm':
			module_dir = optarg;
			break;
		default:
			usage();
		}
	}
	if (lookup_ops == 0)
		lookup_ops = ops / 10 > 0 ? ops / 10 : 1;
	if (optind != argc || rounds < 1 || rounds > MAX_ROUNDS || slice <= 0 ||
	    (counting && (ops < 1 || lookup_ops < 1)))
		usage();
	if (counting)
		printf("stbbench: %d rounds, A then B, %ld operations each (%ld with lookups)\n",
		       rounds, ops, lookup_ops);
	else
		printf("stbbench: %d rounds, A then B, %.3g s each\n", rounds,
		       slice);
	return run_all_cases();
}
