// SPDX-License-Identifier: GPL-2.0
/*
 * stbwrite [-s OFFSET] [-b TEXT] [-v] FILE: writes all of standard input (at
 * most 64 KiB), or with -b the bytes that printf '%b' TEXT prints, to FILE in
 * exactly one write(2), after seeking to OFFSET if given, and prints what the
 * write returned: the byte count, or the error's name (EPERM, ...). Exits 0
 * when the write succeeded, 1 when it failed. With -v the bytes go as one
 * writev(2) of the pieces between the '|' in them (an empty piece where two
 * meet), and "at N" follows the result: the file position after it.
 *
 * The shell and busybox's tools retry a short write with the rest of the
 * buffer and never issue an empty one; the VM tests need to see each single
 * write's result. -b spares the VM tests a printf piped into stbwrite: on the
 * debug kernels under TCG each process costs a tenth of a second.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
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

/* The byte of a one-letter escape of printf's %b, or -1. */
static int escaped(char letter)
{
	switch (letter) {
	case '\\':
		return '\\';
	case 'a':
		return '\a';
	case 'b':
		return '\b';
	case 'f':
		return '\f';
	case 'n':
		return '\n';
	case 'r':
		return '\r';
	case 't':
		return '\t';
	case 'v':
		return '\v';
	default:
		return -1;
	}
}

static int is_octal(char c)
{
	return c >= '0' && c <= '7';
}

static int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

/*
 * TEXT's bytes as the VMs' shell, busybox, prints them with printf '%b': the
 * letters above; one to three octal digits while their value fits a byte,
 * after a 0 that comes before one (\0101 is A, \0777 is ? and a 7); x and
 * one or two hex digits; \c ends the output; any other backslash stays.
 */
static size_t unescape(const char *text, char *buf, size_t size)
{
	size_t len = 0;
	int digits, value;

	for (; *text && len < size; text++) {
		if (*text != '\\' || !text[1]) {
			buf[len++] = *text;
		} else if (text[1] == 'c') {
			break;
		} else if (is_octal(text[1])) {
			if (text[1] == '0' && is_octal(text[2]))
				text++;
			value = 0;
			for (digits = 0; digits < 3 && is_octal(text[1]) &&
			     value * 8 + text[1] - '0' <= 0xff; digits++)
				value = value * 8 + *++text - '0';
			buf[len++] = (char)value;
		} else if (text[1] == 'x' && hex_digit(text[2]) >= 0) {
			text++;
			value = 0;
			for (digits = 0; digits < 2 && hex_digit(text[1]) >= 0; digits++)
				value = value * 16 + hex_digit(*++text);
			buf[len++] = (char)value;
		} else if (escaped(text[1]) >= 0) {
			buf[len++] = (char)escaped(*++text);
		} else {
			buf[len++] = *text;
		}
	}
	return len;
}

/* The bytes as pieces between each '|', in `iov`; their number. */
static int pieces(char *buf, size_t len, struct iovec *iov, int max)
{
	char *start = buf, *bar;
	int n = 0;

	while (n < max - 1 && (bar = memchr(start, '|', len - (start - buf)))) {
		iov[n].iov_base = start;
		iov[n++].iov_len = bar - start;
		start = bar + 1;
	}
	iov[n].iov_base = start;
	iov[n++].iov_len = len - (start - buf);
	return n;
}

int main(int argc, char **argv)
{
	struct iovec iov[16];
	int vector = 0;
	static char buf[64 * 1024];
	const char *text = NULL;
	size_t len = 0;
	long offset = -1;
	ssize_t n;
	int fd;

	for (; argc > 2 && argv[1][0] == '-'; argv += 2, argc -= 2) {
		if (strcmp(argv[1], "-v") == 0) {
			vector = 1;
			argv--, argc++; /* (no value) */
		} else if (strcmp(argv[1], "-s") == 0)
			offset = strtol(argv[2], NULL, 10);
		else if (strcmp(argv[1], "-b") == 0)
			text = argv[2];
		else
			break;
	}
	if (argc != 2) {
		fprintf(stderr, "usage: stbwrite [-s OFFSET] [-b TEXT] [-v] FILE (<bytes)\n");
		return 2;
	}

	if (text) {
		len = unescape(text, buf, sizeof(buf));
	} else {
		while (len < sizeof(buf)) {
			n = read(0, buf + len, sizeof(buf) - len);
			if (n <= 0)
				break;
			len += n;
		}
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
	n = vector ? writev(fd, iov, pieces(buf, len, iov, 16)) : write(fd, buf, len);
	if (n < 0) {
		printf("%s\n", error_name(errno));
		return 1;
	}
	if (vector)
		printf("%zd at %lld\n", n, (long long)lseek(fd, 0, SEEK_CUR));
	else
		printf("%zd\n", n);
	return close(fd) == 0 ? 0 : 1;
}
