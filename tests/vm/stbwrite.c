// SPDX-License-Identifier: GPL-2.0
/*
 * stbwrite [-s OFFSET] FILE: writes all of standard input (at most 64 KiB)
 * to FILE in exactly one write(2), after seeking to OFFSET if given, and
 * prints what the write returned: the byte count, or the error's name
 * (EPERM, ...). Exits 0 when the write succeeded, 1 when it failed.
 *
 * The shell and busybox's tools retry a short write with the rest of the
 * buffer and never issue an empty one; the VM tests need to see each single
 * write's result.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char *error_name(int err)
{
	switch (err) {
	case EPERM:
		return "EPERM";
	case ENOENT:
		return "ENOENT";
	case EFAULT:
		return "EFAULT";
	case EINVAL:
		return "EINVAL";
	case EACCES:
		return "EACCES";
	default:
		return strerror(err);
	}
}

int main(int argc, char **argv)
{
	static char buf[64 * 1024];
	size_t len = 0;
	long offset = -1;
	ssize_t n;
	int fd;

	if (argc == 4 && strcmp(argv[1], "-s") == 0) {
		offset = strtol(argv[2], NULL, 10);
		argv += 2;
		argc -= 2;
	}
	if (argc != 2) {
		fprintf(stderr, "usage: stbwrite [-s OFFSET] FILE <bytes\n");
		return 2;
	}

	while (len < sizeof(buf)) {
		n = read(0, buf + len, sizeof(buf) - len);
		if (n <= 0)
			break;
		len += n;
	}

	fd = open(argv[1], O_WRONLY);
	if (fd < 0) {
		printf("open: %s\n", error_name(errno));
		return 1;
	}
	if (offset >= 0 && lseek(fd, offset, SEEK_SET) < 0) {
		printf("lseek: %s\n", error_name(errno));
		return 1;
	}
	n = write(fd, buf, len);
	if (n < 0) {
		printf("%s\n", error_name(errno));
		return 1;
	}
	printf("%zd\n", n);
	return close(fd) == 0 ? 0 : 1;
}
