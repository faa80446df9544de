// SPDX-License-Identifier: GPL-2.0
/*
 * The descriptors of the module's files that the preload opened (or that
 * the program started with), and the kernel's answers on them where FUSE
 * cannot give them: FUSE seeks from the
 * end of a file (a sequential file refuses SEEK_END, DATA and HOLE with
 * EINVAL), and neither a seek nor a read of 0 bytes reaches its server.
 * The writes are writes.c's.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fuse/seek_ioctl.h"
#include "preload.h"

/*
 * The module's files this process opened through the mount, by descriptor,
 * with the device and inode each had: a number closed behind the preload's
 * back (close_range, a child's closefrom) and given to another file is not
 * taken for the tree's.
 */
#define TRACKED_MAX 4096
static struct {
	dev_t dev;
	ino_t ino; /* 0: not the tree's */
	unsigned char kind; /* TREE or CONTROL (the stand-in's controls) */
} tracked[TRACKED_MAX];

/* The kind of a descriptor still open on the file it was marked for. */
static enum kind tracked_kind(int fd)
{
	struct stat st;

	if (fd < 0 || fd >= TRACKED_MAX || !tracked[fd].ino)
		return OTHER;
	if (fstat(fd, &st) == 0 && st.st_dev == tracked[fd].dev &&
	    st.st_ino == tracked[fd].ino)
		return (enum kind)tracked[fd].kind;
	tracked[fd].ino = 0;
	return OTHER;
}

int tracked_fd(int fd)
{
	return tracked_kind(fd) == TREE;
}

int control_fd(int fd)
{
	return tracked_kind(fd) == CONTROL;
}

/* The module's files, not its directories, get the kernel's answers. */
int track(int fd, enum kind kind)
{
	struct stat st;
	int file;

	if (fd < 0 || fd >= TRACKED_MAX)
		return fd;
	tracked[fd].ino = 0;
	file = (kind == TREE || kind == CONTROL) && fstat(fd, &st) == 0 &&
	       S_ISREG(st.st_mode);
	if (file) {
		tracked[fd].dev = st.st_dev;
		tracked[fd].ino = st.st_ino;
		tracked[fd].kind = (unsigned char)kind;
	}
	return fd;
}

/* `to`, a copy of `fd` (dup, F_DUPFD), is the tree's when `fd` is. */
static int copy_mark(int fd, int to)
{
	if (to >= 0 && to < TRACKED_MAX) {
		tracked[to].ino = 0;
		if (tracked_kind(fd) != OTHER)
			tracked[to] = tracked[fd];
	}
	return to;
}

int on_mount(int fd, struct stat *st)
{
	struct stat mount;
	int flags;

	REAL(stat);
	if (!mount_dir || fstat(fd, st) != 0 ||
	    real_stat(mount_dir, &mount) != 0 || st->st_dev != mount.st_dev)
		return 0;
	flags = fcntl(fd, F_GETFL);
	return flags >= 0 && !(flags & O_PATH);
}

/* The names that an open descriptor of this process has, in /proc/self/fd. */
static int each_fd(void (*fn)(int fd))
{
	char buf[1024];
	int dir = (int)syscall(SYS_openat, AT_FDCWD, "/proc/self/fd",
			       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	long n;

	if (dir < 0)
		return -1;
	while ((n = syscall(SYS_getdents64, dir, buf, sizeof(buf))) > 0) {
		long at;

		for (at = 0; at < n;) {
			struct dirent64 *e = (struct dirent64 *)(buf + at);

			if (e->d_name[0] != '.' && atoi(e->d_name) != dir)
				fn(atoi(e->d_name));
			at += e->d_reclen;
		}
	}
	syscall(SYS_close, dir);
	return 0;
}

/* An inherited descriptor of a regular file under the mount's stb/ or progress. */
static void adopt(int fd)
{
	char link[64], target[PATH_MAX];
	struct stat st;
	ssize_t n;

	if (!on_mount(fd, &st) || !S_ISREG(st.st_mode))
		return;
	snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
	n = syscall(SYS_readlinkat, AT_FDCWD, link, target, sizeof(target) - 1);
	if (n <= (ssize_t)mount_len || strncmp(target, mount_dir, mount_len))
		return;
	target[n] = '\0';
	if (!strncmp(target + mount_len, "/stb/", 5) ||
	    !strcmp(target + mount_len, "/progress"))
		track(fd, TREE);
}

/*
 * A program started with a descriptor of the tree (a shell's redirection
 * to /proc/stb/...) gets the kernel's answers on it as on one it opened.
 */
void adopt_inherited(void)
{
	each_fd(adopt);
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

/* What programs built with _FORTIFY_SOURCE call for read and pread. */
ssize_t __read_chk(int fd, void *buf, size_t count, size_t size);
ssize_t __pread_chk(int fd, void *buf, size_t count, off_t offset, size_t size);
ssize_t __pread64_chk(int fd, void *buf, size_t count, off64_t offset,
		      size_t size);

EXPORT ssize_t __read_chk(int fd, void *buf, size_t count, size_t size)
{
	ssize_t n;

	REAL(__read_chk);
	REAL(lseek);
	n = real___read_chk(fd, buf, count, size);
	if (count == 0 && n == 0 && tracked_fd(fd))
		told_empty_read(fd, real_lseek(fd, 0, SEEK_CUR));
	return n;
}

#define PREAD_CHK_WRAPPER(name, off_type)                                     \
	EXPORT ssize_t name(int fd, void *buf, size_t count, off_type offset, \
			    size_t size)                                      \
	{                                                                     \
		ssize_t n;                                                    \
		REAL(name);                                                   \
		n = real_##name(fd, buf, count, offset, size);                \
		if (count == 0 && n == 0 && tracked_fd(fd))                   \
			told_empty_read(fd, (off_t)offset);                   \
		return n;                                                     \
	}
PREAD_CHK_WRAPPER(__pread_chk, off_t)
PREAD_CHK_WRAPPER(__pread64_chk, off64_t)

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
		tracked[fd].ino = 0;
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

/* A copy of the tree's descriptor is the tree's; one made over it is not. */
EXPORT int dup(int fd)
{
	REAL(dup);
	return copy_mark(fd, real_dup(fd));
}

EXPORT int dup2(int fd, int to)
{
	int made;

	REAL(dup2);
	made = real_dup2(fd, to);
	return made >= 0 && fd != to ? copy_mark(fd, made) : made;
}

EXPORT int dup3(int fd, int to, int flags)
{
	REAL(dup3);
	return copy_mark(fd, real_dup3(fd, to, flags));
}

/*
 * F_DUPFD copies as dup does; procfs refuses F_SETFL with O_DIRECT, which
 * FUSE takes. (The third argument is read as a pointer, as libc's own
 * fcntl reads it, whatever the command.)
 */
#define FCNTL_WRAPPER(name)                                         \
	EXPORT int name(int fd, int cmd, ...)                       \
	{                                                           \
		struct stat st;                                     \
		va_list args;                                       \
		void *arg;                                          \
		int made;                                           \
		REAL(name);                                         \
		va_start(args, cmd);                                \
		arg = va_arg(args, void *);                         \
		va_end(args);                                       \
		if (cmd == F_SETFL && ((intptr_t)arg & O_DIRECT) && \
		    on_mount(fd, &st)) {                            \
			errno = EINVAL;                             \
			return -1;                                  \
		}                                                   \
		made = real_##name(fd, cmd, arg);                   \
		if (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)       \
			copy_mark(fd, made);                        \
		return made;                                        \
	}
FCNTL_WRAPPER(fcntl)
FCNTL_WRAPPER(fcntl64)
