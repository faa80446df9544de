// SPDX-License-Identifier: GPL-2.0
/*
 * The libc calls that dynamically linked programs and Python make with a
 * path: each takes the path redirect() gives, and the opens mark the
 * tree's descriptors for fds.c and writes.c.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/types.h>
#include <unistd.h>

#include "preload.h"

static mode_t mode_of(int flags, va_list args)
{
	return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ?
		       (mode_t)va_arg(args, int) :
		       0;
}

/* ---- open */

#define OPEN_WRAPPER(name)                                          \
	EXPORT int name(const char *path, int flags, ...)           \
	{                                                           \
		char buf[PATH_MAX];                                 \
		enum kind kind;                                     \
		va_list args;                                       \
		mode_t mode;                                        \
		REAL(name);                                         \
		va_start(args, flags);                              \
		mode = mode_of(flags, args);                        \
		va_end(args);                                       \
		path = redirect(path, buf, sizeof(buf), &kind);     \
		return track(real_##name(path, flags, mode), kind); \
	}
OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)

#define OPENAT_WRAPPER(name)                                               \
	EXPORT int name(int dirfd, const char *path, int flags, ...)       \
	{                                                                  \
		char buf[PATH_MAX];                                        \
		enum kind kind = OTHER;                                    \
		va_list args;                                              \
		mode_t mode;                                               \
		REAL(name);                                                \
		va_start(args, flags);                                     \
		mode = mode_of(flags, args);                               \
		va_end(args);                                              \
		if (dirfd == AT_FDCWD || (path && path[0] == '/'))         \
			path = redirect(path, buf, sizeof(buf), &kind);    \
		return track(real_##name(dirfd, path, flags, mode), kind); \
	}
OPENAT_WRAPPER(openat)
OPENAT_WRAPPER(openat64)

/* The fortified forms: no mode (O_CREAT without one is their error). */
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int dirfd, const char *path, int flags);
int __openat64_2(int dirfd, const char *path, int flags);

#define OPEN2_WRAPPER(name)                                     \
	EXPORT int name(const char *path, int flags)            \
	{                                                       \
		char buf[PATH_MAX];                             \
		enum kind kind;                                 \
		REAL(name);                                     \
		path = redirect(path, buf, sizeof(buf), &kind); \
		return track(real_##name(path, flags), kind);   \
	}
OPEN2_WRAPPER(__open_2)
OPEN2_WRAPPER(__open64_2)

#define OPENAT2_WRAPPER(name)                                           \
	EXPORT int name(int dirfd, const char *path, int flags)         \
	{                                                               \
		char buf[PATH_MAX];                                     \
		enum kind kind = OTHER;                                 \
		REAL(name);                                             \
		if (dirfd == AT_FDCWD || (path && path[0] == '/'))      \
			path = redirect(path, buf, sizeof(buf), &kind); \
		return track(real_##name(dirfd, path, flags), kind);    \
	}
OPENAT2_WRAPPER(__openat_2)
OPENAT2_WRAPPER(__openat64_2)

/* ---- stdio: libc's fopen opens without the wrappers above */

static FILE *track_stream(FILE *stream, enum kind kind)
{
	if (stream)
		track(fileno(stream), kind);
	return stream;
}

#define FOPEN_WRAPPER(name)                                         \
	EXPORT FILE *name(const char *path, const char *mode)       \
	{                                                           \
		char buf[PATH_MAX];                                 \
		enum kind kind;                                     \
		REAL(name);                                         \
		path = redirect(path, buf, sizeof(buf), &kind);     \
		return track_stream(real_##name(path, mode), kind); \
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
		return track_stream(real_##name(path, mode, stream), kind); \
	}
FREOPEN_WRAPPER(freopen)
FREOPEN_WRAPPER(freopen64)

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
PATH_CALL(DIR *, opendir, (const char *path), (path))
PATH_CALL(int, chdir, (const char *path), (path))
PATH_CALL(ssize_t, readlink, (const char *path, char *out, size_t size),
	  (path, out, size))
AT_CALL(ssize_t, readlinkat,
	(int dirfd, const char *path, char *out, size_t size),
	(dirfd, path, out, size))
PATH_CALL(int, truncate, (const char *path, off_t length), (path, length))
PATH_CALL(int, truncate64, (const char *path, off64_t length), (path, length))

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
PATH_CALL(ssize_t, listxattr, (const char *path, char *list, size_t size),
	  (path, list, size))
PATH_CALL(ssize_t, llistxattr, (const char *path, char *list, size_t size),
	  (path, list, size))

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
