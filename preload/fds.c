// SPDX-License-Identifier: GPL-2.0
/*
 * The descriptors of the module's files that the preload opened, and the
 * kernel's answers on them where FUSE cannot give them: FUSE seeks from the
 * end of a file (a sequential file refuses SEEK_END, DATA and HOLE with
 * EINVAL), and neither a seek nor a read of 0 bytes reaches its server.
 * The writes are writes.c's.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuse/seek_ioctl.h"
#include "preload.h"

/* The module's files this process opened through the mount, by descriptor. */
#define TRACKED_MAX 4096
/* (and the stand-in's controls, TREE or CONTROL; 0 for any other) */
static unsigned char tracked[TRACKED_MAX];

int tracked_fd(int fd)
{
	return fd >= 0 && fd < TRACKED_MAX && tracked[fd] == TREE;
}

int control_fd(int fd)
{
	return fd >= 0 && fd < TRACKED_MAX && tracked[fd] == CONTROL;
}

/* The module's files, not its directories, get the kernel's answers. */
int track(int fd, enum kind kind)
{
	struct stat st;
	int file;

	if (fd >= 0 && fd < TRACKED_MAX) {
		file = (kind == TREE || kind == CONTROL) &&
		       fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
		tracked[fd] = file ? kind : OTHER;
	}
	return fd;
}

/*
 * A seek of a regular file of the tree, told to the server after FUSE has
 * made it (fuse/seek_ioctl.h): the module's seq_file shows its text at a
 * seek, which FUSE never passes on. The server's answer is the seek's
 * (and a new position the file's); 0, or -1 when the server cannot be
 * told.
 */
static int told_seek(int fd, struct stbfuse_seek *s)
{
	return ioctl(fd, STBFUSE_SEEK, s);
}

/*
 * A read of 0 bytes never reaches a FUSE server either, where 4.4's
 * seq_read shows the text for it at its position all the same: once FUSE
 * has taken it (a descriptor not open for reading fails first), the
 * server makes it (STBFUSE_READ0).
 */
static void told_empty_read(int fd, off_t at)
{
	struct stbfuse_seek s = { .offset = at };

	if (at >= 0)
		ioctl(fd, STBFUSE_READ0, &s);
}

EXPORT ssize_t read(int fd, void *buf, size_t count)
{
	ssize_t n;

	REAL(read);
	REAL(lseek);
	n = real_read(fd, buf, count);
	if (count == 0 && n == 0 && tracked_fd(fd))
		told_empty_read(fd, real_lseek(fd, 0, SEEK_CUR));
	return n;
}

#define PREAD_WRAPPER(name, off_type)                                         \
	EXPORT ssize_t name(int fd, void *buf, size_t count, off_type offset) \
	{                                                                     \
		ssize_t n;                                                    \
		REAL(name);                                                   \
		n = real_##name(fd, buf, count, offset);                      \
		if (count == 0 && n == 0 && tracked_fd(fd))                   \
			told_empty_read(fd, (off_t)offset);                   \
		return n;                                                     \
	}
PREAD_WRAPPER(pread, off_t)
PREAD_WRAPPER(pread64, off64_t)

#define LSEEK_WRAPPER(name, off_type)                                          \
	EXPORT off_type name(int fd, off_type offset, int whence)              \
	{                                                                      \
		struct stbfuse_seek s = { .offset = offset,                    \
					  .whence = whence };                  \
		REAL(name);                                                    \
		if (!tracked_fd(fd))                                           \
			return real_##name(fd, offset, whence);                \
		if (whence == SEEK_CUR) {                                      \
			off_type at = real_##name(fd, 0, SEEK_CUR);            \
			if (at < 0)                                            \
				return at;                                     \
			s.offset = (int64_t)((uint64_t)at + (uint64_t)offset); \
			s.whence = SEEK_SET;                                   \
		}                                                              \
		if (told_seek(fd, &s) == 0) {                                  \
			if (!s.error)                                          \
				real_##name(fd, (off_type)s.result, SEEK_SET); \
			errno = s.error ? s.error : errno;                     \
			return s.error ? -1 : (off_type)s.result;              \
		}                                                              \
		if (whence != SEEK_SET && whence != SEEK_CUR) {                \
			errno = EINVAL;                                        \
			return -1;                                             \
		}                                                              \
		return real_##name(fd, offset, whence);                        \
	}
LSEEK_WRAPPER(lseek, off_t)
LSEEK_WRAPPER(lseek64, off64_t)

EXPORT int close(int fd)
{
	REAL(close);
	if (fd >= 0 && fd < TRACKED_MAX)
		tracked[fd] = 0;
	return real_close(fd);
}

/* libc's fclose closes without the wrapper above. */
EXPORT int fclose(FILE *stream)
{
	REAL(fclose);
	if (stream)
		track(fileno(stream), OTHER);
	return real_fclose(stream);
}

/* A descriptor made into a copy of another is no longer the one opened. */
EXPORT int dup2(int fd, int to)
{
	REAL(dup2);
	if (fd != to)
		track(to, OTHER);
	return real_dup2(fd, to);
}

EXPORT int dup3(int fd, int to, int flags)
{
	REAL(dup3);
	track(to, OTHER);
	return real_dup3(fd, to, flags);
}
