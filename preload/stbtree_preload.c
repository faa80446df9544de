// SPDX-License-Identifier: GPL-2.0
/*
 * libstbtree-preload.so: with STBTREE_MOUNT=DIR, every path at or under
 * /proc/stb, /proc/progress and /proc/stbsim goes to DIR/stb...,
 * DIR/progress and DIR/stbsim...; nothing else changes. It wraps the libc
 * calls that dynamically linked programs and Python make with a path (see
 * docs/host-home.md for the list and for what it cannot reach).
 *
 * For the descriptors of the module's files it opened, it also gives the
 * kernel's answers where FUSE cannot: FUSE never passes a write of 0 bytes
 * to its server (the module refuses one with EPERM), lets a positioned
 * write through (procfs's sequential files refuse it with ESPIPE), and
 * seeks from the end of a file (a sequential file refuses SEEK_END, DATA
 * and HOLE with EINVAL).
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/types.h>
#include <unistd.h>

#include "fuse/seek_ioctl.h"

#define EXPORT __attribute__((visibility("default")))

static const char *mount_dir; /* null: change nothing */
static size_t mount_len;

/* The module's files this process opened through the mount, by descriptor. */
#define TRACKED_MAX 4096
static unsigned char tracked[TRACKED_MAX];

static int initialised;

/* At load, or at the first call if another library's constructor calls first. */
__attribute__((constructor)) static void preload_init(void)
{
	const char *dir = getenv("STBTREE_MOUNT");

	initialised = 1;

	if (dir && dir[0] == '/') {
		mount_dir = dir;
		mount_len = strlen(dir);
		while (mount_len > 1 && dir[mount_len - 1] == '/')
			mount_len--;
	}
}

#define REAL(name)                            \
	static __typeof__(name) *real_##name; \
	if (!real_##name)                     \
	real_##name = (__typeof__(name) *)dlsym(RTLD_NEXT, #name)

/*
 * `path` made absolute (from the working directory when relative) with
 * "//", "." and ".." taken out as the VFS walks them; false when too long.
 */
static int normalise(const char *path, char *out, size_t size)
{
	char joined[PATH_MAX * 2];
	size_t len = 0;
	const char *p;

	if (path[0] == '/') {
		if (strlen(path) >= sizeof(joined))
			return 0;
		strcpy(joined, path);
	} else {
		if (!getcwd(joined, PATH_MAX))
			return 0;
		if (strlen(joined) + 1 + strlen(path) >= sizeof(joined))
			return 0;
		strcat(joined, "/");
		strcat(joined, path);
	}
	for (p = joined; *p;) {
		const char *end;
		size_t n;

		while (*p == '/')
			p++;
		end = strchrnul(p, '/');
		n = (size_t)(end - p);
		if (n == 0 || (n == 1 && p[0] == '.')) {
			/* nothing */
		} else if (n == 2 && p[0] == '.' && p[1] == '.') {
			while (len > 0 && out[--len] != '/')
				;
		} else {
			if (len + 1 + n >= size)
				return 0;
			out[len++] = '/';
			memcpy(out + len, p, n);
			len += n;
		}
		p = end;
	}
	if (len == 0)
		out[len++] = '/';
	out[len] = '\0';
	return 1;
}

/* The name under /proc that goes to the mount, or null. */
static const char *module_name(const char *normal)
{
	static const char *const names[] = { "stb", "progress", "stbsim" };
	size_t i;

	if (strncmp(normal, "/proc/", 6))
		return NULL;
	for (i = 0; i < sizeof(names) / sizeof(names[0]); i++) {
		size_t n = strlen(names[i]);

		if (!strncmp(normal + 6, names[i], n) &&
		    (normal[6 + n] == '\0' || normal[6 + n] == '/'))
			return normal + 6;
	}
	return NULL;
}

enum kind { OTHER, TREE, CONTROL };

/* The module's own files (not the stand-in's controls) by name. */
static int tree_name(const char *name)
{
	return (!strncmp(name, "stb", 3) &&
		(name[3] == '\0' || name[3] == '/')) ||
	       (!strncmp(name, "progress", 8) &&
		(name[8] == '\0' || name[8] == '/'));
}

/* A normalised path below the mount (chdir to /proc/stb went there). */
static int in_mount(const char *normal)
{
	return !strncmp(normal, mount_dir, mount_len) &&
	       normal[mount_len] == '/';
}

/*
 * The VFS walks a ".." after a name only when the name is a directory
 * (/proc/stb/info/chipset/.. is ENOTDIR): when `path` has a file of the
 * tree before a "..", `buf` gets that file's place in the mount and "/..",
 * which fails as the kernel's walk does, and the result is true.
 */
static int file_before_dotdot(const char *path, char *buf, size_t size)
{
	char prefix[PATH_MAX], normal[PATH_MAX];
	const char *p, *name;
	struct stat st;

	REAL(stat);
	for (p = strstr(path, ".."); p; p = strstr(p + 2, "..")) {
		size_t n = (size_t)(p - path);

		if ((n > 0 && p[-1] != '/') || (p[2] != '\0' && p[2] != '/') ||
		    n >= sizeof(prefix))
			continue;
		memcpy(prefix, path, n);
		prefix[n] = '\0';
		if (!normalise(prefix[0] ? prefix : ".", normal,
			       sizeof(normal)))
			return 0;
		name = module_name(normal);
		if (!name ||
		    (size_t)snprintf(buf, size, "%.*s/%s", (int)mount_len,
				     mount_dir, name) >= size)
			continue;
		if (real_stat(buf, &st) == 0 && !S_ISDIR(st.st_mode)) {
			strncat(buf, "/..", size - strlen(buf) - 1);
			return 1;
		}
	}
	return 0;
}

/*
 * The path to use: `path` itself, or its place in the mount, written to
 * `buf`. A trailing slash is kept: it still means "a directory".
 */
static const char *redirect(const char *path, char *buf, size_t size,
			    enum kind *kind)
{
	char normal[PATH_MAX];
	const char *name;
	size_t plen;

	if (kind)
		*kind = OTHER;
	if (!initialised)
		preload_init();
	if (!mount_dir || !path)
		return path;
	/* Cheap refusals first: most paths name nothing under /proc. */
	if (path[0] == '/' && !strstr(path, "proc"))
		return path;
	if (!normalise(path, normal, sizeof(normal)))
		return path;
	if (path[0] != '/' && in_mount(normal)) {
		/* from a working directory in the mount: there already */
		if (kind)
			*kind = tree_name(normal + mount_len + 1) ? TREE :
								    CONTROL;
		return path;
	}
	name = module_name(normal);
	if (!name)
		return path;
	if (strstr(path, "..") && file_before_dotdot(path, buf, size)) {
		if (kind)
			*kind = OTHER;
		return buf;
	}
	plen = strlen(path);
	if ((size_t)snprintf(
		    buf, size, "%.*s/%s%s", (int)mount_len, mount_dir, name,
		    plen > 1 && path[plen - 1] == '/' ? "/" : "") >= size)
		return path;
	if (kind)
		*kind = strncmp(name, "stbsim", 6) ? TREE : CONTROL;
	return buf;
}

static int tracked_fd(int fd)
{
	return fd >= 0 && fd < TRACKED_MAX && tracked[fd];
}

/* The module's files, not its directories, get the kernel's answers. */
static int track(int fd, enum kind kind)
{
	struct stat st;

	if (fd >= 0 && fd < TRACKED_MAX)
		tracked[fd] = kind == TREE && fstat(fd, &st) == 0 &&
			      S_ISREG(st.st_mode);
	return fd;
}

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

/*
 * realpath: the mount's name of a module path goes back to its /proc name,
 * which is what the program asked about.
 */
static char *proc_name(char *resolved)
{
	if (resolved && mount_dir && !strncmp(resolved, mount_dir, mount_len) &&
	    (resolved[mount_len] == '/' || resolved[mount_len] == '\0')) {
		size_t rest = strlen(resolved + mount_len);

		if (mount_len >= 5) {
			memmove(resolved + 5, resolved + mount_len, rest + 1);
			memcpy(resolved, "/proc", 5);
		}
	}
	return resolved;
}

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

/* ---- the kernel's answers on the module's descriptors */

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
