// SPDX-License-Identifier: GPL-2.0
/*
 * stbdiff SEED COUNT: the differential test's executor in the VM. Runs the
 * sequences (tests/diff/diff_run.c) against the real kernel, with
 * stbtree.ko and the stand-in drivers (stbsim.ko) loaded, and prints one
 * line per operation.
 *
 * The module's log lines come from /dev/kmsg: records of the kernel at the
 * default level (4) that begin as the module's lines do; time stamps and
 * sequence numbers are left out.
 *
 * Built for this machine and run under the preload library with
 * STBTREE_MOUNT set, it runs the same sequences against the FUSE home
 * (tests/fuse/): the log then comes from the mount's kmsg, and the drivers
 * go away and come back through its stbsim/drivers.
 */
/* SEEK_DATA and SEEK_HOLE; 64-bit offsets on 32-bit ARM too. */
#define _GNU_SOURCE
#define _FILE_OFFSET_BITS 64

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tests/diff/diff_run.h"
#include "tests/fuse/home_log.h"

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

static int kmsg = -1;

static int open_file(const char *path, int flags)
{
	return open(path, flags);
}

static int list_dir(const char *path, char *names, size_t size)
{
	DIR *dir = opendir(path);
	struct dirent *d;
	size_t used = 0;
	int count = 0;

	if (!dir)
		return -1;
	while ((d = readdir(dir))) {
		size_t len = strlen(d->d_name) + 1;

		if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, ".."))
			continue;
		if (used + len > size)
			break;
		memcpy(names + used, d->d_name, len);
		used += len;
		count++;
	}
	closedir(dir);
	return count;
}

/* The whole of a small file, or -1. */
static ssize_t slurp(const char *path, char *buf, size_t size)
{
	ssize_t n, len = 0;
	int fd = open(path, O_RDONLY);

	if (fd < 0)
		return -1;
	while (len < (ssize_t)size - 1 &&
	       (n = read(fd, buf + len, size - 1 - len)) > 0)
		len += n;
	close(fd);
	buf[len] = '\0';
	return len;
}

static int put(const char *path, const char *bytes, size_t len)
{
	int fd = open(path, O_WRONLY);
	ssize_t n;

	if (fd < 0)
		return -1;
	n = write(fd, bytes, len);
	close(fd);
	return n == (ssize_t)len ? 0 : -1;
}

static int poll_now(int fd, short events)
{
	struct pollfd p = { .fd = fd, .events = events };
	int n = poll(&p, 1, 0);

	return n < 0 ? -1 : p.revents;
}

static int call_set_value(const char *path, const char *text)
{
	char line[1100], result[32];
	int len = snprintf(line, sizeof(line), "%s %s", path, text);

	if (put("/proc/stbsim/set_value", line, len) < 0)
		return -1;
	if (slurp("/proc/stbsim/set_value", result, sizeof(result)) <= 0)
		return -1;
	return atoi(result);
}

static void set_failures(const char *symbols)
{
	char line[600];
	int len = snprintf(line, sizeof(line), "%s\n", symbols);

	if (put("/proc/stbsim/fail", line, len) < 0)
		perror("stbsim fail");
}

static void set_sink(unsigned int dolby, unsigned int hdr10)
{
	char line[32];
	int len = snprintf(line, sizeof(line), "%u %u\n", dolby, hdr10);

	if (put("/proc/stbsim/sink", line, len) < 0)
		perror("stbsim sink");
}

static int set_drivers(int present)
{
	const char *command = present ? "insmod /modules/stbsim.ko"
				      : "rmmod stbsim";

	if (home_mount())
		return put("/proc/stbsim/drivers", present ? "1\n" : "0\n", 2);
	if (system(command) != 0) {
		errno = EIO;
		return -1;
	}
	return 0;
}

static void driver_state(char *line, size_t size)
{
	static const char *const files[] = { "format0", "format1", "output",
					     "sink", "aspect", "hdmi",
					     "audio" };
	size_t i, used = 0;
	char path[64], value[64];

	line[0] = '\0';
	for (i = 0; i < ARRAY_SIZE(files); i++) {
		snprintf(path, sizeof(path), "/proc/stbsim/%s", files[i]);
		if (slurp(path, value, sizeof(value)) < 0)
			strcpy(value, "?");
		value[strcspn(value, "\n")] = '\0';
		used += snprintf(line + used, size - used, "%s%s",
				 i ? " " : "", value);
		if (used >= size)
			return;
	}
}

static int module_record(int prio, const char *text)
{
	return prio == 4 && (!strncmp(text, "[ERROR] ", 8) ||
			     !strncmp(text, "[DEBUG] ", 8));
}

static void (*home_out)(const char *line);

static void home_record(int prio, const char *text)
{
	if (module_record(prio, text))
		home_out(text);
}

/* "PRIO,SEQ,TIME,FLAGS;TEXT": the module's lines are "4,...;[ERROR] ...". */
static void take_log(void (*out)(const char *line))
{
	char record[8192];
	ssize_t n;

	if (home_mount()) {
		home_out = out;
		if (home_log_take(home_record) < 0)
			perror("the FUSE home's kmsg");
		return;
	}
	while ((n = read(kmsg, record, sizeof(record) - 1)) > 0) {
		char *text = strchr(record, ';');

		record[n] = '\0';
		if (!text)
			continue;
		text++;
		text[strcspn(text, "\n")] = '\0';
		if (module_record(atoi(record), text))
			out(text);
	}
}

static void take_calls(void (*out)(const char *line))
{
	static char calls[128 * 1024];
	char *line, *next;

	if (slurp("/proc/stbsim/calls", calls, sizeof(calls)) <= 0)
		return;
	for (line = calls; *line; line = next) {
		next = line + strcspn(line, "\n");
		if (*next)
			*next++ = '\0';
		out(line);
	}
	if (put("/proc/stbsim/calls", "\n", 1) < 0)
		perror("stbsim calls");
}

/* What the home logged before the run, as lseek to the end of /dev/kmsg. */
static void home_record_dropped(int prio, const char *text)
{
	(void)prio;
	(void)text;
}

static const struct diff_target kernel = {
	.open = open_file,
	.read = read,
	.write = write,
	.pread = pread,
	.pwrite = pwrite,
	.lseek = lseek,
	.close = close,
	.list = list_dir,
	.poll = poll_now,
	.set_value = call_set_value,
	.set_failures = set_failures,
	.set_sink = set_sink,
	.set_drivers = set_drivers,
	.driver_state = driver_state,
	.take_log = take_log,
	.take_calls = take_calls,
};

int main(int argc, char **argv)
{
	if (argc != 3) {
		fprintf(stderr, "usage: stbdiff SEED COUNT\n");
		return 2;
	}
	if (home_mount()) {
		if (home_log_take(home_record_dropped) < 0) {
			perror("the FUSE home's kmsg");
			return 1;
		}
	} else {
		kmsg = open("/dev/kmsg", O_RDONLY | O_NONBLOCK);
		if (kmsg < 0 || lseek(kmsg, 0, SEEK_END) < 0) {
			perror("/dev/kmsg");
			return 1;
		}
	}
	setvbuf(stdout, NULL, _IOFBF, 1 << 16);
	diff_run(&kernel, strtoull(argv[1], NULL, 0), atoi(argv[2]));
	return fflush(stdout) == 0 ? 0 : 1;
}
