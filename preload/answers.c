// SPDX-License-Identifier: GPL-2.0
/*
 * The kernel's answers on any descriptor of the mount (however it was
 * opened: procfs gives them on all of its files) where FUSE's differ: no
 * sync, no mapping, no splice on 6.x, procfs's statfs.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "preload.h"

/* procfs has no fsync: EINVAL for its files and directories alike. */
#define SYNC_WRAPPER(name)               \
	EXPORT int name(int fd)          \
	{                                \
		struct stat st;          \
		REAL(name);              \
		if (on_mount(fd, &st)) { \
			errno = EINVAL;  \
			return -1;       \
		}                        \
		return real_##name(fd);  \
	}
SYNC_WRAPPER(fsync)
SYNC_WRAPPER(fdatasync)

/*
 * procfs's files refuse a mapping with EIO, shared or private, once the
 * kernel's own checks of the call have passed (those stand); through FUSE a
 * shared one is ENODEV and a private one is made: it is undone.
 */
#define MMAP_WRAPPER(name, off_type)                                           \
	EXPORT void *name(void *addr, size_t len, int prot, int flags, int fd, \
			  off_type offset)                                     \
	{                                                                      \
		struct stat st;                                                \
		void *map;                                                     \
		REAL(name);                                                    \
		map = real_##name(addr, len, prot, flags, fd, offset);         \
		if ((flags & MAP_ANONYMOUS) || !on_mount(fd, &st) ||           \
		    !S_ISREG(st.st_mode) ||                                    \
		    (map == MAP_FAILED && errno != ENODEV))                    \
			return map;                                            \
		if (map != MAP_FAILED)                                         \
			munmap(map, len);                                      \
		errno = EIO;                                                   \
		return MAP_FAILED;                                             \
	}
MMAP_WRAPPER(mmap, off_t)
MMAP_WRAPPER(mmap64, off64_t)

static int open_for(int fd, int mode)
{
	int flags = fcntl(fd, F_GETFL);

	return flags >= 0 && !(flags & O_PATH) &&
	       (flags & O_ACCMODE) != (mode == O_RDONLY ? O_WRONLY : O_RDONLY);
}

/*
 * 4.4's sendfile reads a file without splice_read through its read (the
 * text, the position moved on, or *offset); 6.x refuses it (EINVAL), and
 * a sendfile into one too. FUSE reads 0 bytes from one: the file's size.
 */
static ssize_t sent_from_tree(int out, int in, int64_t *offset, size_t count)
{
	char chunk[512];
	size_t total = 0;

	if (!open_for(in, O_RDONLY) || !open_for(out, O_WRONLY)) {
		errno = EBADF;
		return -1;
	}
	if (count == 0)
		return 0;
	if (kernel_6) {
		errno = EINVAL;
		return -1;
	}
	while (total < count) {
		size_t want = count - total < sizeof(chunk) ? count - total :
							      sizeof(chunk);
		ssize_t got = offset ? pread64(in, chunk, want, *offset) :
				       read(in, chunk, want);
		ssize_t put = 0;

		if (got <= 0) {
			if (got < 0 && total == 0)
				return -1;
			break;
		}
		if (offset)
			*offset += got;
		while (put < got) {
			ssize_t n =
				write(out, chunk + put, (size_t)(got - put));

			if (n <= 0)
				return total + (size_t)put > 0 ?
					       (ssize_t)(total + (size_t)put) :
					       -1;
			put += n;
		}
		total += (size_t)got;
	}
	return (ssize_t)total;
}

/*
 * 6.x's sendfile into a file without splice_write: the bytes are read
 * first (none there: 0), then the write is refused (EINVAL).
 */
static ssize_t sent_to_tree_6(int out, int in, int64_t offset)
{
	char byte;

	if (!open_for(in, O_RDONLY) || !open_for(out, O_WRONLY)) {
		errno = EBADF;
		return -1;
	}
	if (offset < 0)
		offset = lseek64(in, 0, SEEK_CUR);
	if (pread64(in, &byte, 1, offset) == 0)
		return 0;
	errno = EINVAL;
	return -1;
}

#define SENDFILE_WRAPPER(name, off_type)                                       \
	EXPORT ssize_t name(int out, int in, off_type *offset, size_t count)   \
	{                                                                      \
		struct stat st;                                                \
		int64_t at;                                                    \
		ssize_t n;                                                     \
		REAL(name);                                                    \
		if (kernel_6 && count > 0 && on_mount(out, &st) &&             \
		    S_ISREG(st.st_mode))                                       \
			return sent_to_tree_6(out, in,                         \
					      offset ? (int64_t)*offset : -1); \
		if (!on_mount(in, &st) || !S_ISREG(st.st_mode))                \
			return real_##name(out, in, offset, count);            \
		at = offset ? (int64_t)*offset : 0;                            \
		n = sent_from_tree(out, in, offset ? &at : NULL, count);       \
		if (offset)                                                    \
			*offset = (off_type)at;                                \
		return n;                                                      \
	}
SENDFILE_WRAPPER(sendfile, off_t)
SENDFILE_WRAPPER(sendfile64, off64_t)

/* 4.4 has no copy_file_range (ENOSYS); 6.x's answer is the host's (EXDEV). */
EXPORT ssize_t copy_file_range(int in, off64_t *in_offset, int out,
			       off64_t *out_offset, size_t count,
			       unsigned int flags)
{
	struct stat st;

	REAL(copy_file_range);
	if (!kernel_6 && (on_mount(in, &st) || on_mount(out, &st))) {
		errno = ENOSYS;
		return -1;
	}
	return real_copy_file_range(in, in_offset, out, out_offset, count,
				    flags);
}

/* procfs's statfs, as for the paths (wrappers.c). */
#define FSTATFS_WRAPPER(name, path_call, type)                  \
	EXPORT int name(int fd, struct type *buf)               \
	{                                                       \
		struct stat st;                                 \
		int r;                                          \
		REAL(name);                                     \
		REAL(path_call);                                \
		r = real_##name(fd, buf);                       \
		return r == 0 && on_mount(fd, &st) ?            \
			       real_##path_call("/proc", buf) : \
			       r;                               \
	}
FSTATFS_WRAPPER(fstatfs, statfs, statfs)
FSTATFS_WRAPPER(fstatfs64, statfs64, statfs64)
FSTATFS_WRAPPER(fstatvfs, statvfs, statvfs)
FSTATFS_WRAPPER(fstatvfs64, statvfs64, statvfs64)

/* 6.x: no splice from or into a procfs file (EINVAL); 4.4's is FUSE's. */
EXPORT ssize_t splice(int in, off64_t *in_offset, int out, off64_t *out_offset,
		      size_t count, unsigned int flags)
{
	struct stat st;

	REAL(splice);
	if (kernel_6 && ((on_mount(in, &st) && S_ISREG(st.st_mode)) ||
			 (on_mount(out, &st) && S_ISREG(st.st_mode)))) {
		errno = EINVAL;
		return -1;
	}
	return real_splice(in, in_offset, out, out_offset, count, flags);
}
