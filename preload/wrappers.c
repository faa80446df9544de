// SPDX-License-Identifier: GPL-2.0
/*
 * The libc calls that dynamically linked programs and Python make with a
 * path: each takes the path redirect() gives, and the opens mark the
 * tree's descriptors for fds.c and writes.c.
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
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

#include "preload.h"

static mode_t mode_of(int flags, va_list args)
{
	return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ?
		       (mode_t)va_arg(args, int) :
		       0;
}

/* ---- open */

/*
 * The kernel's open with O_CREAT of a name with a trailing slash: once the
 * walk has reached the directory it names, EISDIR, whether the name is
 * there or not (through FUSE the host's lstat of it said ENOTDIR). `path`
 * is the caller's buffer, cut and mended in place.
 */
static int trailing_slash_refused(char *path, size_t end)
{
	struct stat st;
	size_t cut = end;
	char saved;
	int walked;

	REAL(stat);
	while (cut > 1 && path[cut - 1] == '/')
		cut--;
	while (cut > 1 && path[cut - 1] != '/')
		cut--;
	saved = path[cut];
	path[cut] = '\0';
	walked = real_stat(path, &st) == 0;
	path[cut] = saved;
	if (walked)
		errno = EISDIR;
	return 1;
}

/*
 * procfs makes no name: its lookup of a new one fails with ENOENT before
 * any check of the directory's permissions, so a creation fails so for
 * root and user alike (through FUSE a user would get EACCES). True, with
 * errno, when `path` (in the tree, then written in `buf`; null for a name
 * that open does not make) is not there.
 */
static int not_in_tree(const char *path, char *buf, enum kind kind)
{
	struct stat st;
	size_t end;

	REAL(lstat);
	if (kind == OTHER)
		return 0;
	end = strlen(path);
	if (path == buf && end > 1 && buf[end - 1] == '/')
		return trailing_slash_refused(buf, end);
	return real_lstat(path, &st) != 0;
}

/*
 * procfs has no direct I/O: the kernel makes an open with O_DIRECT (the
 * module's open and release run) and then refuses it with EINVAL.
 */
static int opened(int fd, int flags, enum kind kind)
{
	REAL(close);
	if (fd >= 0 && kind != OTHER && (flags & O_DIRECT) &&
	    !(flags & O_PATH)) {
		real_close(fd);
		errno = EINVAL;
		return -1;
	}
	return track(fd, kind);
}

#define OPEN_WRAPPER(name)                                                  \
	EXPORT int name(const char *path, int flags, ...)                   \
	{                                                                   \
		char buf[PATH_MAX];                                         \
		enum kind kind;                                             \
		va_list args;                                               \
		mode_t mode;                                                \
		REAL(name);                                                 \
		va_start(args, flags);                                      \
		mode = mode_of(flags, args);                                \
		va_end(args);                                               \
		path = redirect(path, buf, sizeof(buf), &kind);             \
		if ((flags & O_CREAT) && not_in_tree(path, buf, kind))      \
			return -1;                                          \
		return opened(real_##name(path, flags, mode), flags, kind); \
	}
OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)

#define OPENAT_WRAPPER(name)                                                \
	EXPORT int name(int dirfd, const char *path, int flags, ...)        \
	{                                                                   \
		char buf[PATH_MAX];                                         \
		enum kind kind = OTHER;                                     \
		va_list args;                                               \
		mode_t mode;                                                \
		REAL(name);                                                 \
		va_start(args, flags);                                      \
		mode = mode_of(flags, args);                                \
		va_end(args);                                               \
		if (dirfd == AT_FDCWD || (path && path[0] == '/'))          \
			path = redirect(path, buf, sizeof(buf), &kind);     \
		if ((flags & O_CREAT) && not_in_tree(path, buf, kind))      \
			return -1;                                          \
		return opened(real_##name(dirfd, path, flags, mode), flags, \
			      kind);                                        \
	}
OPENAT_WRAPPER(openat)
OPENAT_WRAPPER(openat64)

/* The fortified forms: no mode (O_CREAT without one is their error). */
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int dirfd, const char *path, int flags);
int __openat64_2(int dirfd, const char *path, int flags);

#define OPEN2_WRAPPER(name)                                            \
	EXPORT int name(const char *path, int flags)                   \
	{                                                              \
		char buf[PATH_MAX];                                    \
		enum kind kind;                                        \
		REAL(name);                                            \
		path = redirect(path, buf, sizeof(buf), &kind);        \
		if ((flags & O_CREAT) && not_in_tree(path, buf, kind)) \
			return -1;                                     \
		return opened(real_##name(path, flags), flags, kind);  \
	}
OPEN2_WRAPPER(__open_2)
OPEN2_WRAPPER(__open64_2)

#define OPENAT2_WRAPPER(name)                                                \
	EXPORT int name(int dirfd, const char *path, int flags)              \
	{                                                                    \
		char buf[PATH_MAX];                                          \
		enum kind kind = OTHER;                                      \
		REAL(name);                                                  \
		if (dirfd == AT_FDCWD || (path && path[0] == '/'))           \
			path = redirect(path, buf, sizeof(buf), &kind);      \
		if ((flags & O_CREAT) && not_in_tree(path, buf, kind))       \
			return -1;                                           \
		return opened(real_##name(dirfd, path, flags), flags, kind); \
	}
OPENAT2_WRAPPER(__openat_2)
OPENAT2_WRAPPER(__openat64_2)

/* ---- stdio: libc's fopen opens without the wrappers above */

/* A mode of glibc's that seeks to the end at the open: "a" without "+". */
static int seeks_to_end(const char *mode)
{
	return mode && mode[0] == 'a' && !strchr(mode, '+');
}

/*
 * glibc's fopen seeks to the end for such a mode, inside libc, which a
 * sequential file refuses (EINVAL): the seek is made here, by the tree's
 * server, and on its refusal the stream is closed as glibc closes it.
 */
static FILE *track_stream(FILE *stream, const char *mode, enum kind kind)
{
	int err;

	if (!stream)
		return stream;
	track(fileno(stream), kind);
	if (!seeks_to_end(mode) || !tracked_fd(fileno(stream)) ||
	    lseek64(fileno(stream), 0, SEEK_END) >= 0)
		return stream;
	err = errno;
	fclose(stream);
	errno = err;
	return NULL;
}

#define FOPEN_WRAPPER(name)                                               \
	EXPORT FILE *name(const char *path, const char *mode)             \
	{                                                                 \
		char buf[PATH_MAX];                                       \
		enum kind kind;                                           \
		REAL(name);                                               \
		path = redirect(path, buf, sizeof(buf), &kind);           \
		return track_stream(real_##name(path, mode), mode, kind); \
	}
FOPEN_WRAPPER(fopen)
FOPEN_WRAPPER(fopen64)

#define FREOPEN_WRAPPER(name)                                               \
	EXPORT FILE *name(const char *path, const char *mode, FILE *stream) \
	{                                                                   \
		char buf[PATH_MAX];                                         \
		enum kind kind;                                             \
		REAL(name);                                                 \
		if (stream)                                                 \
			track(fileno(stream), OTHER);                       \
		path = redirect(path, buf, sizeof(buf), &kind);             \
		if (!path) /* the same file, another mode */                \
			kind = OTHER;                                       \
		return track_stream(real_##name(path, mode, stream), mode,  \
				    kind);                                  \
	}
FREOPEN_WRAPPER(freopen)
FREOPEN_WRAPPER(freopen64)

/* glibc's fdopen seeks too, and on a refusal leaves the descriptor open. */
EXPORT FILE *fdopen(int fd, const char *mode)
{
	REAL(fdopen);
	if (seeks_to_end(mode) && tracked_fd(fd) &&
	    lseek64(fd, 0, SEEK_END) < 0)
		return NULL;
	return real_fdopen(fd, mode);
}

/* ---- the stat family */

#define PATH_CALL(ret, name, params, args)                     \
	EXPORT ret name params                                 \
	{                                                      \
		char buf[PATH_MAX];                            \
		REAL(name);                                    \
		path = redirect(path, buf, sizeof(buf), NULL); \
		return real_##name args;                       \
	}

#define AT_CALL(ret, name, params, args)                               \
	EXPORT ret name params                                         \
	{                                                              \
		char buf[PATH_MAX];                                    \
		REAL(name);                                            \
		if (dirfd == AT_FDCWD || (path && path[0] == '/'))     \
			path = redirect(path, buf, sizeof(buf), NULL); \
		return real_##name args;                               \
	}

PATH_CALL(int, stat, (const char *path, struct stat *st), (path, st))
PATH_CALL(int, stat64, (const char *path, struct stat64 *st), (path, st))
PATH_CALL(int, lstat, (const char *path, struct stat *st), (path, st))
PATH_CALL(int, lstat64, (const char *path, struct stat64 *st), (path, st))
AT_CALL(int, fstatat, (int dirfd, const char *path, struct stat *st, int flags),
	(dirfd, path, st, flags))
AT_CALL(int, fstatat64,
	(int dirfd, const char *path, struct stat64 *st, int flags),
	(dirfd, path, st, flags))
AT_CALL(int, statx,
	(int dirfd, const char *path, int flags, unsigned int mask,
	 struct statx *st),
	(dirfd, path, flags, mask, st))

/* What programs built against a glibc before 2.33 call. */
int __xstat(int ver, const char *path, struct stat *st);
int __xstat64(int ver, const char *path, struct stat64 *st);
int __lxstat(int ver, const char *path, struct stat *st);
int __lxstat64(int ver, const char *path, struct stat64 *st);
int __fxstatat(int ver, int dirfd, const char *path, struct stat *st,
	       int flags);
int __fxstatat64(int ver, int dirfd, const char *path, struct stat64 *st,
		 int flags);
PATH_CALL(int, __xstat, (int ver, const char *path, struct stat *st),
	  (ver, path, st))
PATH_CALL(int, __xstat64, (int ver, const char *path, struct stat64 *st),
	  (ver, path, st))
PATH_CALL(int, __lxstat, (int ver, const char *path, struct stat *st),
	  (ver, path, st))
PATH_CALL(int, __lxstat64, (int ver, const char *path, struct stat64 *st),
	  (ver, path, st))
AT_CALL(int, __fxstatat,
	(int ver, int dirfd, const char *path, struct stat *st, int flags),
	(ver, dirfd, path, st, flags))
AT_CALL(int, __fxstatat64,
	(int ver, int dirfd, const char *path, struct stat64 *st, int flags),
	(ver, dirfd, path, st, flags))

/* ---- access, directories, links, truncation */

PATH_CALL(int, access, (const char *path, int how), (path, how))
PATH_CALL(int, euidaccess, (const char *path, int how), (path, how))
PATH_CALL(int, eaccess, (const char *path, int how), (path, how))
AT_CALL(int, faccessat, (int dirfd, const char *path, int how, int flags),
	(dirfd, path, how, flags))
PATH_CALL(int, chdir, (const char *path), (path))
PATH_CALL(ssize_t, readlink, (const char *path, char *out, size_t size),
	  (path, out, size))
AT_CALL(ssize_t, readlinkat,
	(int dirfd, const char *path, char *out, size_t size),
	(dirfd, path, out, size))
ssize_t __readlink_chk(const char *path, char *out, size_t size,
		       size_t out_size);
ssize_t __readlinkat_chk(int dirfd, const char *path, char *out, size_t size,
			 size_t out_size);
PATH_CALL(ssize_t, __readlink_chk,
	  (const char *path, char *out, size_t size, size_t out_size),
	  (path, out, size, out_size))
AT_CALL(ssize_t, __readlinkat_chk,
	(int dirfd, const char *path, char *out, size_t size, size_t out_size),
	(dirfd, path, out, size, out_size))
PATH_CALL(int, truncate, (const char *path, off_t length), (path, length))
PATH_CALL(int, truncate64, (const char *path, off64_t length), (path, length))

/*
 * ---- names made or removed, modes, owners, times, watches: the mount's
 * server and the client's kernel answer as procfs does (see
 * docs/host-home.md for where they cannot)
 */

/*
 * Two paths: each goes where it leads (one in the tree, one not: EXDEV,
 * which the kernel finds before it looks up the new name).
 */
#define PATH2_CALL(ret, name, params, args)                           \
	EXPORT ret name params                                        \
	{                                                             \
		char buf[PATH_MAX], buf2[PATH_MAX];                   \
		enum kind kind, kind2;                                \
		REAL(name);                                           \
		path = redirect(path, buf, sizeof(buf), &kind);       \
		path2 = redirect(path2, buf2, sizeof(buf2), &kind2);  \
		if (kind != OTHER && not_in_tree(path2, NULL, kind2)) \
			return -1;                                    \
		return real_##name args;                              \
	}

#define AT2_CALL(ret, name, params, args)                                    \
	EXPORT ret name params                                               \
	{                                                                    \
		char buf[PATH_MAX], buf2[PATH_MAX];                          \
		enum kind kind = OTHER, kind2 = OTHER;                       \
		REAL(name);                                                  \
		if (dirfd == AT_FDCWD || (path && path[0] == '/'))           \
			path = redirect(path, buf, sizeof(buf), &kind);      \
		if (dirfd2 == AT_FDCWD || (path2 && path2[0] == '/'))        \
			path2 = redirect(path2, buf2, sizeof(buf2), &kind2); \
		if (kind != OTHER && not_in_tree(path2, NULL, kind2))        \
			return -1;                                           \
		return real_##name args;                                     \
	}

#define CREAT_WRAPPER(name)                                     \
	EXPORT int name(const char *path, mode_t mode)          \
	{                                                       \
		char buf[PATH_MAX];                             \
		enum kind kind;                                 \
		REAL(name);                                     \
		path = redirect(path, buf, sizeof(buf), &kind); \
		if (not_in_tree(path, buf, kind))               \
			return -1;                              \
		return track(real_##name(path, mode), kind);    \
	}
CREAT_WRAPPER(creat)
CREAT_WRAPPER(creat64)

PATH_CALL(int, unlink, (const char *path), (path))
AT_CALL(int, unlinkat, (int dirfd, const char *path, int flags),
	(dirfd, path, flags))
PATH_CALL(int, rmdir, (const char *path), (path))
PATH_CALL(int, remove, (const char *path), (path))

/* A call that makes the name `path` (or `path2`). */
#define MAKE_CALL(ret, name, params, args)                      \
	EXPORT ret name params                                  \
	{                                                       \
		char buf[PATH_MAX];                             \
		enum kind kind;                                 \
		REAL(name);                                     \
		path = redirect(path, buf, sizeof(buf), &kind); \
		if (not_in_tree(path, buf, kind))               \
			return -1;                              \
		return real_##name args;                        \
	}

#define MAKE_AT_CALL(ret, name, params, args)                           \
	EXPORT ret name params                                          \
	{                                                               \
		char buf[PATH_MAX];                                     \
		enum kind kind = OTHER;                                 \
		REAL(name);                                             \
		if (dirfd == AT_FDCWD || (path && path[0] == '/'))      \
			path = redirect(path, buf, sizeof(buf), &kind); \
		if (not_in_tree(path, buf, kind))                       \
			return -1;                                      \
		return real_##name args;                                \
	}

MAKE_CALL(int, mkdir, (const char *path, mode_t mode), (path, mode))
MAKE_AT_CALL(int, mkdirat, (int dirfd, const char *path, mode_t mode),
	     (dirfd, path, mode))
MAKE_CALL(int, mknod, (const char *path, mode_t mode, dev_t dev),
	  (path, mode, dev))
MAKE_AT_CALL(int, mknodat,
	     (int dirfd, const char *path, mode_t mode, dev_t dev),
	     (dirfd, path, mode, dev))
MAKE_CALL(int, mkfifo, (const char *path, mode_t mode), (path, mode))
MAKE_AT_CALL(int, mkfifoat, (int dirfd, const char *path, mode_t mode),
	     (dirfd, path, mode))
PATH2_CALL(int, rename, (const char *path, const char *path2), (path, path2))
AT2_CALL(int, renameat,
	 (int dirfd, const char *path, int dirfd2, const char *path2),
	 (dirfd, path, dirfd2, path2))
AT2_CALL(int, renameat2,
	 (int dirfd, const char *path, int dirfd2, const char *path2,
	  unsigned int flags),
	 (dirfd, path, dirfd2, path2, flags))
PATH2_CALL(int, link, (const char *path, const char *path2), (path, path2))
AT2_CALL(int, linkat,
	 (int dirfd, const char *path, int dirfd2, const char *path2,
	  int flags),
	 (dirfd, path, dirfd2, path2, flags))
/* (a link's text is not a path that is walked now) */
EXPORT int symlink(const char *target, const char *path)
{
	char buf[PATH_MAX];
	enum kind kind;

	REAL(symlink);
	path = redirect(path, buf, sizeof(buf), &kind);
	if (not_in_tree(path, buf, kind))
		return -1;
	return real_symlink(target, path);
}

EXPORT int symlinkat(const char *target, int dirfd, const char *path)
{
	char buf[PATH_MAX];
	enum kind kind = OTHER;

	REAL(symlinkat);
	if (dirfd == AT_FDCWD || (path && path[0] == '/'))
		path = redirect(path, buf, sizeof(buf), &kind);
	if (not_in_tree(path, buf, kind))
		return -1;
	return real_symlinkat(target, dirfd, path);
}

PATH_CALL(int, chmod, (const char *path, mode_t mode), (path, mode))
PATH_CALL(int, lchmod, (const char *path, mode_t mode), (path, mode))
AT_CALL(int, fchmodat, (int dirfd, const char *path, mode_t mode, int flags),
	(dirfd, path, mode, flags))
PATH_CALL(int, chown, (const char *path, uid_t uid, gid_t gid),
	  (path, uid, gid))
PATH_CALL(int, lchown, (const char *path, uid_t uid, gid_t gid),
	  (path, uid, gid))
AT_CALL(int, fchownat,
	(int dirfd, const char *path, uid_t uid, gid_t gid, int flags),
	(dirfd, path, uid, gid, flags))
PATH_CALL(int, utime, (const char *path, const struct utimbuf *times),
	  (path, times))
PATH_CALL(int, utimes, (const char *path, const struct timeval times[2]),
	  (path, times))
PATH_CALL(int, lutimes, (const char *path, const struct timeval times[2]),
	  (path, times))
AT_CALL(int, futimesat,
	(int dirfd, const char *path, const struct timeval times[2]),
	(dirfd, path, times))
AT_CALL(int, utimensat,
	(int dirfd, const char *path, const struct timespec times[2],
	 int flags),
	(dirfd, path, times, flags))
PATH_CALL(int, inotify_add_watch, (int fd, const char *path, uint32_t mask),
	  (fd, path, mask))
PATH_CALL(int, setxattr,
	  (const char *path, const char *name, const void *value, size_t size,
	   int flags),
	  (path, name, value, size, flags))
PATH_CALL(int, lsetxattr,
	  (const char *path, const char *name, const void *value, size_t size,
	   int flags),
	  (path, name, value, size, flags))
PATH_CALL(int, removexattr, (const char *path, const char *name), (path, name))
PATH_CALL(int, lremovexattr, (const char *path, const char *name), (path, name))

/*
 * statfs: procfs's (its magic, 0x9fa0, which tells coreutils' tail -f to
 * read the file again rather than wait for inotify), not FUSE's: once the
 * mount has answered for the path (its errors stand), the answer is the
 * real /proc's.
 */
#define STATFS_WRAPPER(name, type)                                             \
	EXPORT int name(const char *path, struct type *st)                     \
	{                                                                      \
		char buf[PATH_MAX];                                            \
		enum kind kind;                                                \
		int r;                                                         \
		REAL(name);                                                    \
		path = redirect(path, buf, sizeof(buf), &kind);                \
		r = real_##name(path, st);                                     \
		return r == 0 && kind != OTHER ? real_##name("/proc", st) : r; \
	}
STATFS_WRAPPER(statfs, statfs)
STATFS_WRAPPER(statfs64, statfs64)
STATFS_WRAPPER(statvfs, statvfs)
STATFS_WRAPPER(statvfs64, statvfs64)

/*
 * Extended attributes: ls -l asks for a file's ACL and security label by
 * name; procfs has none (ENODATA, or an empty list), and so has the mount.
 */
PATH_CALL(ssize_t, getxattr,
	  (const char *path, const char *name, void *value, size_t size),
	  (path, name, value, size))
PATH_CALL(ssize_t, lgetxattr,
	  (const char *path, const char *name, void *value, size_t size),
	  (path, name, value, size))

/* procfs lists no attributes (0); the mount's server has no list (EOPNOTSUPP). */
#define LISTXATTR_WRAPPER(name)                                               \
	EXPORT ssize_t name(const char *path, char *list, size_t size)        \
	{                                                                     \
		char buf[PATH_MAX];                                           \
		enum kind kind;                                               \
		ssize_t n;                                                    \
		REAL(name);                                                   \
		path = redirect(path, buf, sizeof(buf), &kind);               \
		n = real_##name(path, list, size);                            \
		return n < 0 && errno == EOPNOTSUPP && kind != OTHER ? 0 : n; \
	}
LISTXATTR_WRAPPER(listxattr)
LISTXATTR_WRAPPER(llistxattr)

EXPORT char *realpath(const char *path, char *resolved)
{
	char buf[PATH_MAX];
	const char *to;

	REAL(realpath);
	to = redirect(path, buf, sizeof(buf), NULL);
	if (to == path)
		return real_realpath(path, resolved);
	return proc_name(real_realpath(to, resolved));
}

char *__realpath_chk(const char *path, char *resolved, size_t resolved_len);
EXPORT char *__realpath_chk(const char *path, char *resolved,
			    size_t resolved_len)
{
	char buf[PATH_MAX];
	const char *to;

	REAL(__realpath_chk);
	to = redirect(path, buf, sizeof(buf), NULL);
	if (to == path)
		return real___realpath_chk(path, resolved, resolved_len);
	return proc_name(real___realpath_chk(to, resolved, resolved_len));
}

EXPORT char *canonicalize_file_name(const char *path)
{
	char buf[PATH_MAX];
	const char *to;

	REAL(canonicalize_file_name);
	to = redirect(path, buf, sizeof(buf), NULL);
	if (to == path)
		return real_canonicalize_file_name(path);
	return proc_name(real_canonicalize_file_name(to));
}
