// SPDX-License-Identifier: GPL-2.0
/*
 * The writes on the module's descriptors: FUSE never passes a write of 0
 * bytes to its server (the module refuses one with EPERM), lets a
 * positioned write through (procfs's sequential files refuse it with
 * ESPIPE) and moves the position on (the module leaves it).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "preload.h"

/* Open for writing: a write on another descriptor is the kernel's EBADF. */
static int writable(int fd)
{
	int flags = fcntl(fd, F_GETFL);

	return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

/*
 * The module's write leaves the file position where it was; the kernel's
 * FUSE moves it on by the count taken, which a read or a relative seek
 * after the write would see: it goes back.
 */
EXPORT ssize_t write(int fd, const void *bytes, size_t count)
{
	off_t at;
	ssize_t n;

	REAL(write);
	REAL(lseek);
	if (!tracked_fd(fd) || !writable(fd))
		return real_write(fd, bytes, count);
	if (count == 0) {
		errno = EPERM;
		return -1;
	}
	at = real_lseek(fd, 0, SEEK_CUR);
	n = real_write(fd, bytes, count);
	if (n > 0 && at >= 0) {
		int err = errno;

		real_lseek(fd, at, SEEK_SET);
		errno = err;
	}
	return n;
}

#define PWRITE_WRAPPER(name, off_type)                               \
	EXPORT ssize_t name(int fd, const void *bytes, size_t count, \
			    off_type offset)                         \
	{                                                            \
		REAL(name);                                          \
		if (tracked_fd(fd)) {                                \
			errno = offset < 0 ? EINVAL : ESPIPE;        \
			return -1;                                   \
		}                                                    \
		return real_##name(fd, bytes, count, offset);        \
	}
PWRITE_WRAPPER(pwrite, off_t)
PWRITE_WRAPPER(pwrite64, off64_t)
