// SPDX-License-Identifier: GPL-2.0
/*
 * fuse_client: a dynamically linked C program that uses the tree as the
 * box's media software does, for the FUSE home under the preload library
 * (tests/fuse/clients.sh); its paths are the box's, /proc/stb/... Checks
 * every result against the tests' own knowledge of the tree
 * (tests/oracle/tree_fixture.h) and prints KTAP.
 *
 *   fuse_client           the checks
 *   fuse_client --rows    the fixture's rows, one a line: KIND PATH HEX
 *                         (d, g, r or v; the initial text in hex, "-" for
 *                         none), for the Python client
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tests/oracle/tree_fixture.h"

// The checks compare the mounted tree with the fixture's rows or a few fixed paths and report
// mismatches through problem(). Each check ends in verdict(), which turns the count in problems
// into one KTAP line and clears it for the next. The sum of passed and failed numbers the result
// lines and gives the final plan. Order matters in main: the initial texts are compared before
// writes() changes some of the files.
static int passed, failed, problems;

// Prints at most five diagnostics per check, but counts further ones too: a sixth call sees 5,
// prints nothing and leaves 6.
static void problem(const char *format, ...)
{
	va_list args;

	if (problems++ >= 5)
		return;
	va_start(args, format);
	printf("# ");
	vprintf(format, args);
	printf("\n");
	va_end(args);
}

static void verdict(const char *name)
{
	// Whichever counter goes up, the sum of both is the next test number: after 3 passes, a
	// failure prints "not ok 4" and a pass after it "ok 5".
	if (problems)
		printf("not ok %d %s\n", passed + ++failed, name);
	else
		printf("ok %d %s\n", ++passed + failed, name);
	problems = 0;
}

static void full_path(char *out, size_t size, const char *row_path)
{
	snprintf(out, size, "/proc/%s", row_path);
}

/* A whole file by read(2) into buf; its length, or -1. */
static ssize_t read_all(const char *path, char *buf, size_t size)
{
	ssize_t n, len = 0;
	int fd = open(path, O_RDONLY);

	if (fd < 0)
		return -1;
	// Joins short reads until end of file, an error or a full buffer. No terminator is added, so
	// callers must compare by the returned length.
	while ((size_t)len < size && (n = read(fd, buf + len, size - len)) > 0)
		len += n;
	close(fd);
	return len;
}

static void stat_every_row(void)
{
	char path[128];
	struct stat st;
	size_t i;

	for (i = 0; i < FIXTURE_ROWS; i++) {
		const struct fixture_row *r = &fixture_rows[i];
		// st_mode holds the file type as well as the permission bits, so one comparison covers
		// both.
		mode_t want = r->kind == FIXTURE_DIR ? (S_IFDIR | 0555) : (S_IFREG | 0666);

		full_path(path, sizeof(path), r->path);
		if (stat(path, &st) != 0)
			problem("stat %s: %s", path, strerror(errno));
		else if (st.st_mode != want)
			problem("stat %s: mode %o, want %o", path, st.st_mode, want);
		if (access(path, r->kind == FIXTURE_DIR ? R_OK | X_OK : R_OK | W_OK) != 0)
			problem("access %s: %s", path, strerror(errno));
	}
	verdict("stat and access give every directory 0555 and every file 0666");
}

static void read_every_file(void)
{
	char path[128], got[1024];
	size_t i;

	for (i = 0; i < FIXTURE_ROWS; i++) {
		const struct fixture_row *r = &fixture_rows[i];
		size_t want = strlen(r->text), n;
		FILE *f;

		if (r->kind == FIXTURE_DIR)
			continue;
		full_path(path, sizeof(path), r->path);
		f = fopen(path, "r");
		if (!f) {
			problem("fopen %s: %s", path, strerror(errno));
			continue;
		}
		n = fread(got, 1, sizeof(got), f);
		fclose(f);
		// The length is compared first, so memcmp looks only at bytes that fread filled in. The
		// message needs a precision because got has no terminator.
		if (n != want || memcmp(got, r->text, want) != 0)
			problem("%s: fread gave %zu bytes '%.*s', want '%s'", path,
				n, (int)n, got, r->text);
		// The same file again without stdio. A failed open gives -1, which differs from any text
		// length here and stops before memcmp.
		if (read_all(path, got, sizeof(got)) != (ssize_t)want ||
		    memcmp(got, r->text, want) != 0)
			problem("%s: read gave another text", path);
	}
	verdict("fopen and read give every file its initial text");
}

/* The names the fixture has directly below DIR (a path below /proc). */
static int fixture_children(const char *dir, char names[][40], int max)
{
	size_t i, len = strlen(dir);
	int n = 0;

	for (i = 0; i < FIXTURE_ROWS && n < max; i++) {
		const char *p = fixture_rows[i].path;

		// For "stb/video", "stb/video/policy" counts as a child, while "stb/video2" fails the
		// slash test and "stb/video/a/b" the strchr.
		if (!strncmp(p, dir, len) && p[len] == '/' &&
		    !strchr(p + len + 1, '/'))
			snprintf(names[n++], 40, "%s", p + len + 1);
	}
	return n;
}

static int has_name(char names[][40], int n, const char *name)
{
	int i;

	for (i = 0; i < n; i++)
		if (!strcmp(names[i], name))
			return 1;
	return 0;
}

static void list_every_directory(void)
{
	char path[128], want[40][40];
	size_t i;

	for (i = 0; i < FIXTURE_ROWS; i++) {
		const struct fixture_row *r = &fixture_rows[i];
		int n, seen = 0;
		struct dirent *d;
		DIR *dir;

		if (r->kind != FIXTURE_DIR)
			continue;
		n = fixture_children(r->path, want, 40);
		full_path(path, sizeof(path), r->path);
		dir = opendir(path);
		if (!dir) {
			problem("opendir %s: %s", path, strerror(errno));
			continue;
		}
		while ((d = readdir(dir))) {
			if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, ".."))
				continue;
			seen++;
			if (!has_name(want, n, d->d_name))
				problem("%s lists '%s'", path, d->d_name);
		}
		closedir(dir);
		// has_name() catches names that should not be there; a missing name shows only as a lower
		// count.
		if (seen != n)
			problem("%s lists %d names, want %d", path, seen, n);
	}
	verdict("opendir lists exactly each directory's names");
}

// Makes a single write, without a retry, so that a short count stays visible, and gives the
// outcome as text: the count, "EPERM" or another error's message. The text may sit in a static
// buffer that the next call overwrites, so compare it before calling again.
static const char *write_result(const char *path, const char *text, size_t len)
{
	static char out[32];
	int fd = open(path, O_WRONLY);
	ssize_t n;

	if (fd < 0)
		return strerror(errno);
	n = write(fd, text, len);
	snprintf(out, sizeof(out), "%zd", n);
	if (n < 0)
		snprintf(out, sizeof(out), "%s", errno == EPERM ? "EPERM" : strerror(errno));
	close(fd);
	return out;
}

// Opens the file afresh, so this checks what the file now holds, independent of the descriptor
// that wrote to it.
static void expect_text(const char *path, const char *want, size_t len)
{
	char got[1024];
	ssize_t n = read_all(path, got, sizeof(got));

	if (n != (ssize_t)len || memcmp(got, want, len) != 0)
		problem("%s: read %zd bytes '%.*s' back", path, n,
			(int)(n < 0 ? 0 : n), got);
}

static void expect_result(const char *what, const char *got, const char *want)
{
	if (strcmp(got, want))
		problem("%s: %s, want %s", what, got, want);
}

static void writes(void)
{
	static char long_text[600];
	char path[128];
	size_t i;

	expect_result("generic", write_result("/proc/stb/video/policy", "letterbox\n", 10), "10");
	expect_text("/proc/stb/video/policy", "letterbox\n", 10);
	// A write of no bytes must fail instead of returning 0, and the read after it shows that the
	// earlier text survived.
	expect_result("zero bytes", write_result("/proc/stb/video/policy", "", 0), "EPERM");
	expect_text("/proc/stb/video/policy", "letterbox\n", 10);
	memset(long_text, 'x', sizeof(long_text));
	// The count and the kept text differ by one: the write reports 512 bytes, and 511 come back,
	// with no line feed added.
	expect_result("600 bytes", write_result("/proc/stb/tsmux/input0", long_text, 600), "512");
	expect_text("/proc/stb/tsmux/input0", long_text, 511);
	for (i = 0; i < FIXTURE_ROWS; i++) {
		const struct fixture_row *r = &fixture_rows[i];

		if (r->kind != FIXTURE_READ_ONLY)
			continue;
		full_path(path, sizeof(path), r->path);
		// Only a failing write yields "EPERM" here; a refused open would give strerror's text and
		// count as a problem. So these files must open for writing.
		expect_result(path, write_result(path, "x", 1), "EPERM");
		expect_text(path, r->text, strlen(r->text));
	}
	// Seven bytes go in and eight come back, the last being the line feed. The unknown mode below
	// must leave this text in place.
	expect_result("videomode", write_result("/proc/stb/video/videomode", "1080p50", 7), "7");
	expect_text("/proc/stb/video/videomode", "1080p50\n", 8);
	expect_result("unknown videomode", write_result("/proc/stb/video/videomode", "999p", 4), "EPERM");
	expect_text("/proc/stb/video/videomode", "1080p50\n", 8);
	verdict("writes: a generic text kept, 0 bytes refused, 600 bytes short at 512, read-only files refuse, a video mode kept with a line feed");
}

static long long now_ms(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	// The LL constant makes the multiplication 64 bits wide even where time_t is 32.
	return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

/* A child process that writes TEXT to PATH after 200 ms. */
static pid_t later_writer(const char *path, const char *text)
{
	pid_t pid = fork();

	if (pid == 0) {
		usleep(200000);
		// _exit skips the flush of stdio buffers copied by fork, which could otherwise print the
		// parent's pending output twice.
		_exit(strcmp(write_result(path, text, strlen(text)), "EPERM") ? 0 : 1);
	}
	return pid;
}

static void poll_case(const char *writer_path, const char *text, int woken,
		      const char *name)
{
	const char *file = "/proc/stb/video/policy2";
	struct pollfd p = { .events = POLLPRI };
	char buf[64];
	long long start;
	pid_t pid;
	int n;

	p.fd = open(file, O_RDONLY);
	// The first read comes before the fork, so the child's write cannot slip in ahead of it.
	if (p.fd < 0 || read(p.fd, buf, sizeof(buf)) < 0) {
		problem("%s: %s", file, strerror(errno));
		verdict(name);
		return;
	}
	pid = later_writer(writer_path, text);
	start = now_ms();
	// The write comes after about 200 ms. A wake has up to 5 seconds to arrive; in the other case
	// the full second must pass, leaving about 800 ms for a false wake to show.
	n = poll(&p, 1, woken ? 5000 : 1000);
	// POLLERR is expected though only POLLPRI was requested, since poll reports it unasked.
	if (woken && (n != 1 || p.revents != (POLLPRI | POLLERR)))
		problem("poll: %d, revents %#x after %lld ms, want POLLPRI|POLLERR",
			n, p.revents, now_ms() - start);
	if (!woken && n != 0)
		problem("poll: %d, revents %#x, want a timeout", n, p.revents);
	// Reads the new text through the same descriptor, which must first go back to 0. A failed or
	// short read differs in length, so memcmp is not reached.
	if (woken && (lseek(p.fd, 0, SEEK_SET) != 0 ||
		      (n = (int)read(p.fd, buf, sizeof(buf))) != (int)strlen(text) ||
		      memcmp(buf, text, n)))
		problem("after the change, the text read again differs");
	// Reaps the writer, so its write is over before the next check starts.
	waitpid(pid, NULL, 0);
	close(p.fd);
	verdict(name);
}

static void rows(void)
{
	size_t i, k;

	for (i = 0; i < FIXTURE_ROWS; i++) {
		const struct fixture_row *r = &fixture_rows[i];

		// The kind is an index into the letters, so the enum's order and this string must change
		// together.
		printf("%c %s ", "dgrv"[r->kind], r->path);
		// The cast keeps bytes from 0x80 up at two digits where char is signed; a line feed comes
		// out as 0a.
		for (k = 0; r->text[k]; k++)
			printf("%02x", (unsigned char)r->text[k]);
		printf("%s\n", r->text[0] ? "" : "-");
	}
}

int main(int argc, char **argv)
{
	// Leaves before the KTAP header, so the client reading the rows gets nothing else.
	if (argc == 2 && !strcmp(argv[1], "--rows")) {
		rows();
		return 0;
	}
	printf("KTAP version 1\n# fuse_client: the tree through a dynamically linked C program\n");
	setvbuf(stdout, NULL, _IOLBF, 0);
	stat_every_row();
	read_every_file();
	list_every_directory();
	writes();
	poll_case("/proc/stb/video/policy2", "letterbox", 1,
		  "poll wakes with POLLPRI|POLLERR after another process's write");
	// The poll still watches policy2 while the child writes to brand, a write that is expected to
	// be refused.
	poll_case("/proc/stb/info/brand", "x", 0,
		  "poll does not wake for another file's refused write");
	// The plan comes last because the number of results is known only now.
	printf("1..%d\n# Totals: pass:%d fail:%d xfail:0 xpass:0 skip:0 error:0\n%d passed, %d failed\n",
	       passed + failed, passed, failed, passed, failed);
	return failed ? 1 : 0;
}
