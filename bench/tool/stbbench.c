// SPDX-License-Identifier: GPL-2.0
/*
 * stbbench [-r ROUNDS] [-t SECONDS] [-m MODULE_DIR]: times stbtree's procfs
 * files against the reference module's (stbref.ko) in the VM that runs it,
 * and prints one table. stbsim and stbtree are loaded; stbref.ko is in
 * MODULE_DIR (default /modules), beside stbtree.ko.
 *
 * Each case is a pair, A (stbtree) and B (the reference), timed in
 * interleaved rounds, A then B, SECONDS each (default 0.5), so that the
 * machine's noise falls on both. A side counts operations until its time is
 * up; every operation's result is checked, and a wrong one ends the run with
 * status 1. The table gives each side's operations per second (median, min
 * and max over the rounds) and the median of the rounds' ratios A / B.
 *
 * Symbol lookups are counted with a kprobe event on kallsyms_lookup_name
 * (tracefs at /sys/kernel/tracing): its hits over a few writes.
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

static int rounds = 7;
static double slice = 0.5;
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

/* One process's operations per second over `seconds`. */
static double ops_per_second(const struct side *s, double seconds)
{
	int fd = -1;
	long count = 0;
	double start, end;

	if (s->kind == PREAD_AT_0)
		fd = open_or_die(s->path, O_RDONLY);
	else if (s->kind == WRITE)
		fd = open_or_die(s->path, O_WRONLY);
	start = now();
	do {
		for (int i = 0; i < 4; i++)
			one_op(s, fd);
		count += 4;
		end = now();
	} while (end - start < seconds);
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
		return ops_per_second(s, seconds);
	if (pipe(go) || pipe(results))
		die("cannot make a pipe", "");
	for (int i = 0; i < s->processes; i++) {
		if (fork() == 0) {
			char c;

			close(go[1]);
			if (read(go[0], &c, 1) < 0)
				_exit(1);
			rate = ops_per_second(s, seconds);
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

void time_case(struct bench_case *c, struct result *r)
{
	static char text_a[4096], text_b[4096];
	double warm = slice < 0.05 ? slice : 0.05;

	learn_texts(&c->a, text_a, sizeof(text_a));
	learn_texts(&c->b, text_b, sizeof(text_b));
	run_side(&c->a, warm);
	run_side(&c->b, warm);
	r->rounds = rounds;
	for (int i = 0; i < rounds; i++) {
		r->a[i] = run_side(&c->a, slice);
		r->b[i] = run_side(&c->b, slice);
	}
}

static double load_ms(const char *module)
{
	char path[256];
	double start;
	int fd;

	snprintf(path, sizeof(path), "%s/%s.ko", module_dir, module);
	fd = open_or_die(path, O_RDONLY);
	start = now();
	if (syscall(SYS_finit_module, fd, "", 0) != 0)
		die("cannot load", path);
	close(fd);
	return (now() - start) * 1000;
}

static double unload_ms(const char *module)
{
	double start = now();

	if (syscall(SYS_delete_module, module, O_NONBLOCK) != 0)
		die("cannot unload", module);
	return (now() - start) * 1000;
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
		load->b[i] = load_ms("stbref");
		unload->a[i] = unload_ms("stbtree");
		load->a[i] = load_ms("stbtree");
		unload->b[i] = unload_ms("stbref");
	}
	load_ms("stbref");
}

static void usage(void)
{
	fprintf(stderr,
		"usage: stbbench [-r ROUNDS] [-t SECONDS] [-m MODULE_DIR]\n");
	exit(2);
}

int main(int argc, char **argv)
{
	int opt;

	while ((opt = getopt(argc, argv, "r:t:m:")) != -1) {
		switch (opt) {
		case 'r':
			rounds = atoi(optarg);
			break;
		case 't':
			slice = atof(optarg);
			break;
		case 'm':
			module_dir = optarg;
			break;
		default:
			usage();
		}
	}
	if (optind != argc || rounds < 1 || rounds > MAX_ROUNDS || slice <= 0)
		usage();
	printf("stbbench: %d rounds, A then B, %.3g s each\n", rounds, slice);
	return run_all_cases();
}
