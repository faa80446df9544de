// SPDX-License-Identifier: GPL-2.0
/*
 * The writes on the module's descriptors, made as the box's kernel makes
 * them. Each call of the module's write goes to the server as one
 * STBFUSE_WRITE ioctl (fuse/seek_ioctl.h) with at most the 512 bytes the
 * module takes of any write, not as a write through FUSE, which would hold
 * the client inode's lock uninterruptibly while the module waits for its
 * killable device lock, copy the whole count to the server each time, let
 * no write of 0 bytes through (the module refuses one with EPERM), and
 * move the file position (the module leaves it). A writev is one write per
 * piece, in order, as the kernel makes it for a file without write_iter; a
 * positioned write is refused (procfs's sequential files: ESPIPE).
 *
 * The writes that glibc's stdio makes itself (fwrite, fprintf, fflush on a
 * FILE) call its internal write, which no preload reaches: they go through
 * FUSE (docs/host-home.md).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "fuse/seek_ioctl.h"
#include "preload.h"

/* The kernel's bounds: of a writev's pieces, and of the bytes of one call. */
#define PIECES_MAX 1024 /* UIO_MAXIOV */
#define RW_COUNT_MAX (INT32_MAX & ~(size_t)4095) /* MAX_RW_COUNT */

/*
 * Open for writing: a write on another descriptor is the kernel's EBADF,
 * also on one opened with the access mode 3, which gives neither reading
 * nor writing.
 */
static int writable(int fd)
{
	int flags = fcntl(fd, F_GETFL);

	return flags >= 0 && ((flags & O_ACCMODE) == O_WRONLY ||
			      (flags & O_ACCMODE) == O_RDWR);
}

static ssize_t fail(int error)
{
	errno = error;
	return -1;
}

/*
 * Up to `count` bytes of this process's memory, copied as the kernel's
 * copy_from_user would: an address that faults ends the copy instead of the
 * program. The bytes copied.
 */
static size_t copy_own(void *to, const void *from, size_t count)
{
	struct iovec local = { to, count };
	struct iovec remote = { (void *)from, count };
	ssize_t n;
	int saved = errno;

	if (count == 0)
		return 0;
	n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
	if (n < 0 && (errno == ENOSYS || errno == EPERM)) {
		/* (a sandbox without the call: trust the buffer) */
		memcpy(to, from, count);
		n = (ssize_t)count;
	}
	errno = saved;
	return n < 0 ? 0 : (size_t)n;
}

/*
 * The top of user space, as access_ok takes it (TASK_SIZE_MAX): x86-64's
 * with 4-level page tables, arm64's with 48-bit addresses (a program that
 * maps above them on purpose gets EFAULT here). Elsewhere only a range
 * past the end of the address space.
 */
#if defined(__x86_64__)
#define USER_TOP 0x00007ffffffff000ULL
#elif defined(__aarch64__)
#define USER_TOP (1ULL << 48)
#else
#define USER_TOP ((uintptr_t)-1)
#endif

static int user_range(const void *bytes, size_t count)
{
	uintptr_t start = (uintptr_t)bytes;

	return count <= SSIZE_MAX && start + count >= start &&
	       start + count <= USER_TOP;
}

/* rw_verify_area: the end of the write must be a position, from `fd`'s. */
static int position_takes(int fd, size_t count)
{
	off_t at;

	REAL(lseek);
	at = real_lseek(fd, 0, SEEK_CUR);
	return at < 0 || (uint64_t)at + count <= (uint64_t)INT64_MAX;
}

/*
 * A mount whose server takes no STBFUSE_WRITE (a directory of files made
 * to stand for the tree): the plain write, but a 0-byte one on the tree's
 * descriptors is the module's EPERM still.
 */
static ssize_t unserved_write(int fd, const void *bytes, size_t count)
{
	REAL(write);
	if (count == 0 && tracked_fd(fd))
		return fail(EPERM);
	return real_write(fd, bytes, count);
}

/* One call of the module's write: the count it took, or -1 and errno. */
static ssize_t module_write(int fd, const void *bytes, size_t count, int flags)
{
	struct stbfuse_write w = { .flags = flags };
	int saved = errno;

	w.count = count < STBFUSE_WRITE_MAX ? count : STBFUSE_WRITE_MAX;
	if (copy_own(w.data, bytes, (size_t)w.count) < w.count)
		w.flags |= STBFUSE_UNREADABLE;
	if (ioctl(fd, STBFUSE_WRITE, &w) != 0)
		return errno == ENOTTY ? unserved_write(fd, bytes, count) : -1;
	if (w.error)
		return fail(w.error);
	errno = saved;
	return (ssize_t)w.result;
}

/* vfs_write's steps for a file of the tree. */
static ssize_t tree_write(int fd, const void *bytes, size_t count)
{
	if (!user_range(bytes, count))
		return fail(EFAULT);
	if (!position_takes(fd, count))
		return fail(EINVAL);
	return module_write(fd, bytes, count, 0);
}

/*
 * The pieces as import_iovec takes them, one at a time (a thread's stack
 * may be small): `iov[i]` copied to `piece`, 0 or an errno.
 */
static int take_piece(const struct iovec *iov, int i, struct iovec *piece)
{
	if (copy_own(piece, &iov[i], sizeof(*piece)) < sizeof(*piece))
		return EFAULT;
	if (piece->iov_len > SSIZE_MAX)
		return EINVAL;
	if (!user_range(piece->iov_base, piece->iov_len))
		return EFAULT;
	return 0;
}

/* The bytes of all pieces, as the kernel bounds them; or -1 and errno. */
static ssize_t pieces_total(const struct iovec *iov, int count)
{
	struct iovec piece;
	size_t total = 0;
	int i, error;

	if (count < 0 || count > PIECES_MAX)
		return fail(EINVAL);
	for (i = 0; i < count; i++) {
		error = take_piece(iov, i, &piece);
		if (error)
			return fail(error);
		if (piece.iov_len > RW_COUNT_MAX - total)
			piece.iov_len = RW_COUNT_MAX - total;
		total += piece.iov_len;
	}
	return (ssize_t)total;
}

/*
 * do_loop_readv_writev: the module's write for each piece in order, while
 * bytes are left, stopping at the first short or refused one; the bytes
 * taken before it, or its error when it was the first. 6.x's step past a
 * piece taken whole also passes the empty pieces after it (the server
 * knows the kernel: STBFUSE_AFTER_WHOLE_PIECE).
 */
static ssize_t tree_writev(int fd, const struct iovec *iov, int count)
{
	ssize_t total = pieces_total(iov, count), done = 0, n;
	size_t left = total > 0 ? (size_t)total : 0;
	int i, after_whole = 0;

	if (total <= 0)
		return total;
	if (!position_takes(fd, left))
		return fail(EINVAL);
	for (i = 0; i < count && left > 0; i++) {
		struct iovec piece;
		size_t len;

		if (take_piece(iov, i, &piece))
			return done ? done :
				      fail(EFAULT); /* (changed meanwhile) */
		len = piece.iov_len < left ? piece.iov_len : left;
		n = module_write(fd, piece.iov_base, len,
				 len == 0 && after_whole ?
					 STBFUSE_AFTER_WHOLE_PIECE :
					 0);
		if (n < 0)
			return done ? done : -1;
		if (len == 0 && n == 0)
			continue; /* stepped over */
		done += n;
		left -= (size_t)n;
		if ((size_t)n != len)
			break;
		after_whole = 1;
	}
	return done;
}

/*
 * A control's write of 0 bytes goes to the server too, which stores the
 * empty text as the VM's glue does (`fail` emptied); its other writes go
 * as they are (one longer than 512 bytes is refused there, EINVAL).
 */
EXPORT ssize_t write(int fd, const void *bytes, size_t count)
{
	REAL(write);
	if (control_fd(fd) && count == 0 && writable(fd))
		return module_write(fd, bytes, 0, 0);
	if (!tracked_fd(fd) || !writable(fd))
		return real_write(fd, bytes, count);
	return tree_write(fd, bytes, count);
}

EXPORT ssize_t writev(int fd, const struct iovec *iov, int count)
{
	REAL(writev);
	if (!tracked_fd(fd) || !writable(fd))
		return real_writev(fd, iov, count);
	return tree_writev(fd, iov, count);
}

/* A negative position is the VFS's EINVAL, before the file is looked at. */
#define PWRITE_WRAPPER(name, off_type)                               \
	EXPORT ssize_t name(int fd, const void *bytes, size_t count, \
			    off_type offset)                         \
	{                                                            \
		REAL(name);                                          \
		if (tracked_fd(fd))                                  \
			return fail(offset < 0 ? EINVAL : ESPIPE);   \
		return real_##name(fd, bytes, count, offset);        \
	}
PWRITE_WRAPPER(pwrite, off_t)
PWRITE_WRAPPER(pwrite64, off64_t)

#define PWRITEV_WRAPPER(name, off_type)                                 \
	EXPORT ssize_t name(int fd, const struct iovec *iov, int count, \
			    off_type offset)                            \
	{                                                               \
		REAL(name);                                             \
		if (tracked_fd(fd))                                     \
			return fail(offset < 0 ? EINVAL : ESPIPE);      \
		return real_##name(fd, iov, count, offset);             \
	}
PWRITEV_WRAPPER(pwritev, off_t)
PWRITEV_WRAPPER(pwritev64, off64_t)

/*
 * pwritev2 at the position -1 is writev. Its flags: 4.4 has no pwritev2,
 * and glibc's stand-in for it refuses any flag with EOPNOTSUPP.
 */
#define PWRITEV2_WRAPPER(name, off_type)                                   \
	EXPORT ssize_t name(int fd, const struct iovec *iov, int count,    \
			    off_type offset, int flags)                    \
	{                                                                  \
		REAL(name);                                                \
		if (!tracked_fd(fd))                                       \
			return real_##name(fd, iov, count, offset, flags); \
		if (flags != 0)                                            \
			return fail(EOPNOTSUPP);                           \
		if (offset != -1)                                          \
			return fail(offset < 0 ? EINVAL : ESPIPE);         \
		return writable(fd) ? tree_writev(fd, iov, count) :        \
				      fail(EBADF);                         \
	}
PWRITEV2_WRAPPER(pwritev2, off_t)
PWRITEV2_WRAPPER(pwritev64v2, off64_t)
