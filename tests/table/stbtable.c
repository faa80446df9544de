// SPDX-License-Identifier: GPL-2.0
/*
 * stbtable [--unload COMMAND]: the calls that ordinary programs make on the
 * tree, one case a row, each printed as one line:
 *
 *     CALL => RESULT [| text "TEXT AFTER"] [| pos N] [| ...]
 *
 * RESULT is the call's return value, or -1 (NULL, MAP_FAILED) and the
 * errno's name. tests/table/run runs it built static in the VMs (the
 * kernel's answers) and dynamically under the preload library in the FUSE
 * home, and compares the two row by row: nothing here knows what the right
 * answer is, the kernel does.
 *
 * The rows run in order on one tree, so a row's text is what the rows
 * before it left. The last rows (with --unload) start waiters in poll,
 * select and epoll, run COMMAND (rmmod stbtree in the VM, the server's stop
 * at home) and say how each waiter was woken; nothing touches the tree
 * after them.
 *
 * Built with _FORTIFY_SOURCE, as Debian builds programs: read and readlink
 * into buffers of known size are then calls of __read_chk and
 * __readlink_chk.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#define CHIPSET "/proc/stb/info/chipset"
#define VIDEOMODE "/proc/stb/video/videomode"
#define POLICY "/proc/stb/video/policy"
#define HOLD "/proc/stbsim/hold"
#define CALLS "/proc/stbsim/calls"

/* A plain file of this process's own, for copies. */
static char copy_path[64];
#define COPY copy_path

/* --- printing */

static const struct {
	int err;
	const char *name;
} error_names[] = {
	{ EPERM, "EPERM" },
	{ ENOENT, "ENOENT" },
	{ EIO, "EIO" },
	{ ENXIO, "ENXIO" },
	{ EBADF, "EBADF" },
	{ EAGAIN, "EAGAIN" },
	{ ENOMEM, "ENOMEM" },
	{ EACCES, "EACCES" },
	{ EFAULT, "EFAULT" },
	{ EBUSY, "EBUSY" },
	{ EEXIST, "EEXIST" },
	{ EXDEV, "EXDEV" },
	{ ENODEV, "ENODEV" },
	{ ENOTDIR, "ENOTDIR" },
	{ EISDIR, "EISDIR" },
	{ EINVAL, "EINVAL" },
	{ ENOSPC, "ENOSPC" },
	{ ESPIPE, "ESPIPE" },
	{ EROFS, "EROFS" },
	{ ENOSYS, "ENOSYS" },
	{ ENOTEMPTY, "ENOTEMPTY" },
	{ ENODATA, "ENODATA" },
	{ EOPNOTSUPP, "EOPNOTSUPP" },
	{ ENOTCONN, "ENOTCONN" },
	{ EINTR, "EINTR" },
	{ ENOTTY, "ENOTTY" },
};

static const char *error_name(int err)
{
	static char other[16];
	size_t i;

	for (i = 0; i < sizeof(error_names) / sizeof(error_names[0]); i++)
		if (error_names[i].err == err)
			return error_names[i].name;
	snprintf(other, sizeof(other), "E%d", err);
	return other;
}

/* Appends to a row being built. */
struct line {
	char text[1024];
	size_t used;
};

static void add(struct line *line, const char *format, ...)
{
	va_list args;
	int n;

	if (line->used >= sizeof(line->text))
		return;
	va_start(args, format);
	n = vsnprintf(line->text + line->used, sizeof(line->text) - line->used,
		      format, args);
	va_end(args);
	if (n > 0)
		line->used += (size_t)n;
}

/* Bytes as a C string; a long text as its length and first bytes. */
static void add_bytes(struct line *line, const char *bytes, ssize_t n)
{
	ssize_t i, shown = n > 160 ? 64 : n;

	if (n > 160)
		add(line, "%zd bytes: ", n);
	add(line, "\"");
	for (i = 0; i < shown; i++) {
		unsigned char c = (unsigned char)bytes[i];

		if (c == '\n')
			add(line, "\\n");
		else if (c == '"' || c == '\\')
			add(line, "\\%c", c);
		else if (c < 32 || c > 126)
			add(line, "\\x%02x", c);
		else
			add(line, "%c", c);
	}
	add(line, n > 160 ? "...\"" : "\"");
}

/* The whole text of PATH as a new open and reads show it. */
static void add_text_of(struct line *line, const char *path)
{
	char buf[4096];
	ssize_t n, got = 0;
	int fd = open(path, O_RDONLY);

	if (fd < 0) {
		add(line, " | text -1 %s", error_name(errno));
		return;
	}
	while (got < (ssize_t)sizeof(buf) &&
	       (n = read(fd, buf + got, sizeof(buf) - got)) > 0)
		got += n;
	close(fd);
	add(line, " | text ");
	add_bytes(line, buf, got);
}

static void add_result(struct line *line, long ret, int err)
{
	if (ret < 0)
		add(line, "-1 %s", error_name(err));
	else
		add(line, "%ld", ret);
}

static void add_pos(struct line *line, int fd)
{
	off_t pos = lseek(fd, 0, SEEK_CUR);

	if (pos < 0)
		add(line, " | pos -1 %s", error_name(errno));
	else
		add(line, " | pos %lld", (long long)pos);
}

static void print_line(struct line *line)
{
	printf("%s\n", line->text);
	fflush(stdout);
}

/*
 * The common row: CALL => RET, then the text of AFTER (if not NULL) and the
 * position of FD (if not negative).
 */
static void row(const char *call, long ret, int err, const char *after, int fd)
{
	struct line line = { .used = 0 };

	add(&line, "%s => ", call);
	add_result(&line, ret, err);
	if (after)
		add_text_of(&line, after);
	if (fd >= 0)
		add_pos(&line, fd);
	print_line(&line);
}

/*
 * A call's row: EXPR's value, and the errno that it left (read after it, as
 * the order in which a function's arguments are evaluated is not defined).
 */
#define ROW(call, expr, after, fd)                \
	do {                                      \
		long ret_ = (long)(expr);         \
		int err_ = errno;                 \
		row(call, ret_, err_, after, fd); \
	} while (0)

/* A row whose result is a word (a mode, a type, a list). */
static void row_word(const char *call, const char *format, ...)
{
	struct line line = { .used = 0 };
	va_list args;

	add(&line, "%s => ", call);
	va_start(args, format);
	line.used += (size_t)vsnprintf(line.text + line.used,
				       sizeof(line.text) - line.used, format,
				       args);
	va_end(args);
	if (line.used > sizeof(line.text) - 1)
		line.used = sizeof(line.text) - 1;
	print_line(&line);
}

/* --- helpers */

static void put(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY);

	if (fd >= 0) {
		if (write(fd, text, strlen(text)) < 0)
			perror(path);
		close(fd);
	}
}

static ssize_t get(const char *path, char *buf, size_t size)
{
	ssize_t n;
	int fd = open(path, O_RDONLY);

	if (fd < 0)
		return -1;
	n = read(fd, buf, size - 1);
	close(fd);
	buf[n > 0 ? n : 0] = '\0';
	return n;
}

static void pause_ms(long ms)
{
	struct timespec t = { ms / 1000, (ms % 1000) * 1000000L };

	nanosleep(&t, NULL);
}

static double now(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec + t.tv_nsec / 1e9;
}

/*
 * N as the compiler cannot know it: with _FORTIFY_SOURCE, a read or readlink
 * of an unknown length into a buffer of known size is a call of __read_chk or
 * __readlink_chk, as in the programs a distribution builds.
 */
static size_t opaque(size_t n)
{
	volatile size_t v = n;

	return v;
}

static const char *file_type(mode_t mode)
{
	return S_ISDIR(mode) ? "dir" :
	       S_ISREG(mode) ? "reg" :
	       S_ISLNK(mode) ? "lnk" :
			       "other";
}

/* --- item 1: vectored writes */

/* The text each row that writes PATH starts from, whatever the rows before did. */
static const char *start_text(const char *path)
{
	return !strcmp(path, VIDEOMODE) ? "720p" : "bestfit";
}

static void vectored(const char *call, const char *path,
		     const char *const *pieces, int n, int positioned)
{
	struct iovec iov[4];
	int i, err, fd;
	ssize_t ret;

	put(path, start_text(path));
	fd = open(path, O_WRONLY);

	for (i = 0; i < n; i++) {
		iov[i].iov_base = (void *)pieces[i];
		iov[i].iov_len = strlen(pieces[i]);
	}
	ret = positioned ? pwritev(fd, iov, n, 0) : writev(fd, iov, n);
	err = errno;
	row(call, ret, err, path, fd);
	close(fd);
}

static void vectored_rows(void)
{
	static const char *const mode_rate[] = { "1080p", "50" };
	static const char *const empty_first[] = { "", "576p" };
	static const char *const refused_second[] = { "1080p", "nomode" };
	static const char *const two_policies[] = { "letterbox", "panscan" };
	static const char *const one_mode[] = { "1080i" };

	vectored("writev(videomode, [\"1080p\", \"50\"])", VIDEOMODE, mode_rate,
		 2, 0);
	vectored("writev(videomode, [\"\", \"576p\"])", VIDEOMODE, empty_first,
		 2, 0);
	vectored("writev(videomode, [\"1080p\", \"nomode\"])", VIDEOMODE,
		 refused_second, 2, 0);
	vectored("writev(policy, [\"letterbox\", \"panscan\"])", POLICY,
		 two_policies, 2, 0);
	vectored("pwritev(videomode, [\"1080i\"], 0)", VIDEOMODE, one_mode, 1,
		 1);
	vectored("pwritev(policy, [\"letterbox\", \"panscan\"], 0)", POLICY,
		 two_policies, 2, 1);
}

/* --- item 2: sendfile from a tree file */

static void sendfile_row(void)
{
	int in = open(CHIPSET, O_RDONLY);
	int out = open(COPY, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	ssize_t ret = sendfile(out, in, NULL, 4096);
	int err = errno;

	close(out);
	row("sendfile(copy, chipset, NULL, 4096)", ret, err, COPY, in);
	close(in);
	unlink(COPY);
}

/* --- item 3: opens for appending, and stdio's other modes */

static void fopen_row(const char *mode, const char *text)
{
	char call[96];
	FILE *f;
	int err;
	struct line line = { .used = 0 };

	put(POLICY, start_text(POLICY));
	f = fopen(POLICY, mode);
	err = errno;

	snprintf(call, sizeof(call),
		 "fopen(policy, \"%s\"), fputs(\"%s\"), fclose", mode, text);
	add(&line, "%s => ", call);
	if (!f) {
		add(&line, "NULL %s", error_name(err));
	} else {
		int put_ret = fputs(text, f), put_err = errno;
		int flushed = fflush(f), flush_err = errno;
		int closed = fclose(f);

		add(&line, "fputs ");
		add_result(&line, put_ret == EOF ? -1 : 0, put_err);
		add(&line, ", fflush ");
		add_result(&line, flushed, flush_err);
		add(&line, ", fclose ");
		add_result(&line, closed, errno);
	}
	add_text_of(&line, POLICY);
	print_line(&line);
}

static void append_rows(void)
{
	int fd, err;
	ssize_t ret;

	fopen_row("a", "letterbox");
	fopen_row("a+", "letterbox");
	fopen_row("w", "panscan");
	fopen_row("r+", "panscan");
	put(POLICY, start_text(POLICY));
	fd = open(POLICY, O_WRONLY | O_APPEND);
	ret = write(fd, "letterbox", 9);
	err = errno;
	row("open(policy, O_WRONLY|O_APPEND), write(\"letterbox\")", ret, err,
	    POLICY, fd);
	close(fd);
}

/* --- item 4: fsync, O_DIRECT, mmap */

static void sync_map_rows(void)
{
	int fd = open(CHIPSET, O_RDONLY), wfd = open(POLICY, O_WRONLY), ret,
	    err;
	void *map;

	ret = fsync(fd);
	ROW("fsync(chipset)", ret, NULL, -1);
	ret = fdatasync(fd);
	ROW("fdatasync(chipset)", ret, NULL, -1);
	ret = fsync(wfd);
	ROW("fsync(policy open for writing)", ret, NULL, -1);
	close(wfd);
	map = mmap(NULL, 4096, PROT_READ, MAP_SHARED, fd, 0);
	err = errno;
	row("mmap(chipset, MAP_SHARED)", map == MAP_FAILED ? -1 : 0, err, NULL,
	    -1);
	if (map != MAP_FAILED)
		munmap(map, 4096);
	map = mmap(NULL, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
	err = errno;
	row("mmap(chipset, MAP_PRIVATE)", map == MAP_FAILED ? -1 : 0, err, NULL,
	    -1);
	if (map != MAP_FAILED)
		munmap(map, 4096);
	close(fd);
	fd = open(CHIPSET, O_RDONLY | O_DIRECT);
	ROW("open(chipset, O_RDONLY|O_DIRECT)", fd < 0 ? -1 : 0, NULL, -1);
	if (fd >= 0)
		close(fd);
}

/* --- item 5: paths as the kernel walks them */

static void stat_row(const char *path)
{
	char call[128];
	struct stat st;
	int ret = stat(path, &st);

	snprintf(call, sizeof(call), "stat(\"%s\")", path);
	if (ret < 0)
		ROW(call, ret, NULL, -1);
	else
		row_word(call, "0 | %s", file_type(st.st_mode));
}

static void open_row(const char *path)
{
	char call[128];
	int fd = open(path, O_RDONLY);

	snprintf(call, sizeof(call), "open(\"%s\", O_RDONLY)", path);
	ROW(call, fd < 0 ? -1 : 0, fd < 0 ? NULL : path, -1);
	if (fd >= 0)
		close(fd);
}

/* Whether a listing of PATH has the names "stb" and "progress". */
static void listing_row(const char *call, const char *path)
{
	DIR *dir = opendir(path);
	struct dirent *entry;
	int stb = 0, progress = 0;

	if (!dir) {
		ROW(call, -1, NULL, -1);
		return;
	}
	while ((entry = readdir(dir))) {
		stb |= !strcmp(entry->d_name, "stb");
		progress |= !strcmp(entry->d_name, "progress");
	}
	closedir(dir);
	row_word(call, "stb %s, progress %s", stb ? "listed" : "missing",
		 progress ? "listed" : "missing");
}

static void path_rows(void)
{
	static const char *const stats[] = {
		"/proc/stb/../version",	     "/proc/stb/..",
		"/proc/stb/info/chipset/.",  "/proc/progress/..",
		"/proc/stb/nope/../info",    "/proc/stb//info/./chipset",
		"/proc/stb/info/chipset/..",
	};
	static const char *const opens[] = {
		"/proc/stb/nope/../info/chipset",
		"/proc/stb/../stb/info/chipset",
		"/proc/stb/info/../info/chipset",
	};
	char buf[PATH_MAX], cwd[PATH_MAX];
	size_t i;

	for (i = 0; i < sizeof(stats) / sizeof(stats[0]); i++)
		stat_row(stats[i]);
	for (i = 0; i < sizeof(opens) / sizeof(opens[0]); i++)
		open_row(opens[i]);
	listing_row("opendir(\"/proc\")", "/proc");
	listing_row("opendir(\"/proc/stb/..\")", "/proc/stb/..");
	if (!getcwd(cwd, sizeof(cwd)))
		strcpy(cwd, "/");
	ROW("chdir(\"/proc/stb\")", chdir("/proc/stb"), NULL, -1);
	listing_row("after chdir(\"/proc/stb\"): opendir(\"..\")", "..");
	open_row("info/chipset");
	stat_row("../progress");
	if (chdir(cwd) < 0)
		perror(cwd);
	row_word("realpath(\"/proc/stb/info/../video/./videomode\")", "%s",
		 realpath("/proc/stb/info/../video/./videomode", buf) ?
			 buf :
			 error_name(errno));
}

/* --- item 6: the path calls a program makes on the tree, as root */

/*
 * O_CREAT of a name with a trailing slash: EISDIR once the walk has reached
 * its directory (a file, a new name), the walk's own error before that.
 */
static void slashed_create_rows(void)
{
	static const char *const paths[] = {
		"/proc/stb/avs/0/colorformat/",
		"/proc/stb/info/new/",
		"/proc/stb/nope/new/",
		"/proc/stb/info/chipset/new/",
	};
	char call[96];
	size_t i;
	int fd;

	for (i = 0; i < sizeof(paths) / sizeof(paths[0]); i++) {
		snprintf(call, sizeof(call), "open(\"%s\", O_CREAT|O_EXCL)",
			 paths[i]);
		fd = open(paths[i], O_WRONLY | O_CREAT | O_EXCL, 0644);
		ROW(call, fd < 0 ? -1 : 0, NULL, -1);
		if (fd >= 0)
			close(fd);
	}
}

static void path_call_rows(void)
{
	struct timespec times[2] = { { 0, UTIME_OMIT }, { 0, UTIME_OMIT } };
	struct statfs sfs;
	struct statvfs svfs;
	struct stat st;
	mode_t mode = stat(CHIPSET, &st) == 0 ? st.st_mode & 07777 : 0444;
	int fd, ret;

	fd = creat("/proc/stb/info/new", 0644);
	ROW("creat(\"/proc/stb/info/new\", 0644)", fd < 0 ? -1 : 0, NULL, -1);
	if (fd >= 0)
		close(fd);
	slashed_create_rows();
	ROW("unlink(chipset)", unlink(CHIPSET), CHIPSET, -1);
	ROW("rmdir(\"/proc/stb/info\")", rmdir("/proc/stb/info"), CHIPSET, -1);
	/* (to the mode it has: the rows after it see the file as it was) */
	ROW("chmod(chipset, its mode)", chmod(CHIPSET, mode), NULL, -1);
	ROW("fchmodat(AT_FDCWD, chipset, its mode, 0)",
	    fchmodat(AT_FDCWD, CHIPSET, mode, 0), NULL, -1);
	ROW("chown(chipset, 0, 0)", chown(CHIPSET, 0, 0), NULL, -1);
	ROW("utime(chipset, NULL)", utime(CHIPSET, NULL), NULL, -1);
	ROW("utimensat(AT_FDCWD, chipset, UTIME_OMIT, 0)",
	    utimensat(AT_FDCWD, CHIPSET, times, 0), NULL, -1);
	ret = statfs(CHIPSET, &sfs);
	if (ret < 0)
		ROW("statfs(chipset)", ret, NULL, -1);
	else
		row_word("statfs(chipset)", "0 | f_type 0x%lx",
			 (unsigned long)sfs.f_type);
	ROW("statvfs(chipset)", statvfs(CHIPSET, &svfs), NULL, -1);
	fd = open(CHIPSET, O_RDONLY);
	ret = fstatfs(fd, &sfs);
	if (ret < 0)
		ROW("fstatfs(chipset)", ret, NULL, -1);
	else
		row_word("fstatfs(chipset)", "0 | f_type 0x%lx",
			 (unsigned long)sfs.f_type);
	close(fd);
	fd = inotify_init1(IN_CLOEXEC);
	ret = inotify_add_watch(fd, CHIPSET, IN_MODIFY);
	ROW("inotify_add_watch(chipset, IN_MODIFY)", ret < 0 ? -1 : 0, NULL,
	    -1);
	close(fd);
}

/* --- the calls the preload wraps */

static void stat_calls_rows(void)
{
	struct stat st;
	struct statx stx;
	char buf[64];
	ssize_t n;

	if (stat(CHIPSET, &st) == 0)
		row_word("stat(chipset)",
			 "0 | %s %o uid %u gid %u size %lld nlink %u",
			 file_type(st.st_mode), st.st_mode & 07777, st.st_uid,
			 st.st_gid, (long long)st.st_size,
			 (unsigned)st.st_nlink);
	else
		ROW("stat(chipset)", -1, NULL, -1);
	if (lstat("/proc/stb/video", &st) == 0)
		row_word("lstat(\"/proc/stb/video\")", "0 | %s %o",
			 file_type(st.st_mode), st.st_mode & 07777);
	else
		ROW("lstat(\"/proc/stb/video\")", -1, NULL, -1);
	if (fstatat(AT_FDCWD, VIDEOMODE, &st, 0) == 0)
		row_word("fstatat(AT_FDCWD, videomode)", "0 | %s %o",
			 file_type(st.st_mode), st.st_mode & 07777);
	else
		ROW("fstatat(AT_FDCWD, videomode)", -1, NULL, -1);
	if (statx(AT_FDCWD, POLICY, 0, STATX_BASIC_STATS, &stx) == 0)
		row_word("statx(AT_FDCWD, policy)", "0 | %s %o",
			 file_type(stx.stx_mode), stx.stx_mode & 07777);
	else
		ROW("statx(AT_FDCWD, policy)", -1, NULL, -1);
	ROW("access(chipset, R_OK)", access(CHIPSET, R_OK), NULL, -1);
	ROW("access(chipset, W_OK) as root", access(CHIPSET, W_OK), NULL, -1);
	ROW("faccessat(AT_FDCWD, chipset, X_OK, AT_EACCESS)",
	    faccessat(AT_FDCWD, CHIPSET, X_OK, AT_EACCESS), NULL, -1);
	ROW("access(\"/proc/stb/nope\", F_OK)", access("/proc/stb/nope", F_OK),
	    NULL, -1);
	n = readlink(CHIPSET, buf, opaque(sizeof(buf)));
	ROW("readlink(chipset)", n, NULL, -1);
	n = readlinkat(AT_FDCWD, "/proc/stb", buf, opaque(sizeof(buf)));
	ROW("readlinkat(AT_FDCWD, \"/proc/stb\")", n, NULL, -1);
	put(POLICY, start_text(POLICY));
	ROW("truncate(policy, 0)", truncate(POLICY, 0), POLICY, -1);
	n = getxattr(CHIPSET, "user.stb", buf, sizeof(buf));
	ROW("getxattr(chipset, \"user.stb\")", n, NULL, -1);
	n = listxattr(CHIPSET, buf, sizeof(buf));
	ROW("listxattr(chipset)", n, NULL, -1);
	n = lgetxattr(CHIPSET, "security.selinux", buf, opaque(sizeof(buf)));
	ROW("lgetxattr(chipset, \"security.selinux\")", n, NULL, -1);
	n = llistxattr("/proc/stb/info", buf, sizeof(buf));
	ROW("llistxattr(\"/proc/stb/info\")", n, NULL, -1);
	ROW("euidaccess(videomode, W_OK)", euidaccess(VIDEOMODE, W_OK), NULL,
	    -1);
}

/* A stream of one tree file opened again on another. */
static void freopen_row(void)
{
	FILE *f = fopen("/proc/stb/info/brand", "r");
	struct line line = { .used = 0 };
	char buf[32] = "";

	f = f ? freopen(CHIPSET, "r", f) : NULL;
	add(&line, "fopen(brand), freopen(chipset, \"r\"), fgets => ");
	if (!f) {
		add(&line, "NULL %s", error_name(errno));
	} else {
		if (!fgets(buf, sizeof(buf), f))
			strcpy(buf, "(nothing)");
		add_bytes(&line, buf, (ssize_t)strlen(buf));
		fclose(f);
	}
	print_line(&line);
}

/* The other opens the preload wraps: by a directory, and stdio's. */
static void other_open_rows(void)
{
	char *name =
		canonicalize_file_name("/proc/stb/./info/../video//policy");
	int dir, fd;

	row_word(
		"canonicalize_file_name(\"/proc/stb/./info/../video//policy\")",
		"%s", name ? name : error_name(errno));
	free(name);
	dir = open("/proc/stb", O_RDONLY | O_DIRECTORY);
	fd = openat(AT_FDCWD, CHIPSET, O_RDONLY);
	ROW("openat(AT_FDCWD, chipset, O_RDONLY)", fd < 0 ? -1 : 0, CHIPSET,
	    fd);
	if (fd >= 0)
		close(fd);
	fd = openat(dir, "info/chipset", O_RDONLY);
	ROW("openat(fd of /proc/stb, \"info/chipset\", O_RDONLY)",
	    fd < 0 ? -1 : 0, NULL, fd);
	if (fd >= 0)
		close(fd);
	if (dir >= 0)
		close(dir);
	freopen_row();
}

static void descriptor_rows(void)
{
	char buf[16];
	int fd, rfd = open(CHIPSET, O_RDONLY), copy;
	ssize_t n;

	put(POLICY, start_text(POLICY));
	fd = open(POLICY, O_RDWR);

	n = write(fd, "letterbox", 9);
	ROW("write(policy, \"letterbox\")", n, POLICY, fd);
	n = write(fd, "", 0);
	ROW("write(policy, \"\", 0)", n, POLICY, fd);
	n = write(rfd, "", 0);
	ROW("write(chipset open O_RDONLY, \"\", 0)", n, NULL, rfd);
	n = pwrite(fd, "bestfit", 7, 0);
	ROW("pwrite(policy, \"bestfit\", 0)", n, POLICY, fd);
	n = read(rfd, buf, opaque(4));
	ROW("read(chipset, 4)", n, NULL, rfd);
	n = read(rfd, buf, opaque(0));
	ROW("read(chipset, 0)", n, NULL, rfd);
	ROW("lseek(chipset, 0, SEEK_END)", lseek(rfd, 0, SEEK_END), NULL, rfd);
	ROW("lseek(chipset, 2, SEEK_SET)", lseek(rfd, 2, SEEK_SET), NULL, rfd);
	ROW("lseek(chipset, 0, SEEK_DATA)", lseek(rfd, 0, SEEK_DATA), NULL,
	    rfd);
	ROW("lseek(chipset, 0, SEEK_HOLE)", lseek(rfd, 0, SEEK_HOLE), NULL,
	    rfd);
	ROW("lseek(chipset, -1, SEEK_SET)", lseek(rfd, -1, SEEK_SET), NULL,
	    rfd);
	copy = dup2(fd, 60);
	n = write(copy, "", 0);
	ROW("dup2(policy, 60), write(60, \"\", 0)", n, NULL, -1);
	close(copy);
	copy = dup3(rfd, 61, O_CLOEXEC);
	n = pwrite(copy, "x", 1, 0);
	ROW("dup3(chipset, 61), pwrite(61, \"x\", 0)", n, NULL, -1);
	close(copy);
	close(fd);
	close(rfd);
	n = -1;
	{
		FILE *f = fopen(CHIPSET, "r");

		if (f) {
			n = (ssize_t)fread(buf, 1, sizeof(buf), f);
			fclose(f);
		}
		ROW("fopen(chipset, \"r\"), fread(16), fclose", n, NULL, -1);
	}
}

/*
 * A read of 0 bytes at the start after the text changed: 4.4's seq_read
 * shows the text then (a poll finds no change), 6.x's does not.
 */
static void empty_read_row(void)
{
	struct pollfd p = { .fd = -1, .events = POLLPRI };
	char buf[64];
	ssize_t n;
	int ready;

	put(VIDEOMODE, "720p");
	p.fd = open(VIDEOMODE, O_RDONLY);
	put(VIDEOMODE, "576p");
	n = read(p.fd, buf, opaque(0));
	ready = poll(&p, 1, 0);
	row_word("open, text changed, read(videomode, 0), poll(POLLPRI, 0)",
		 "%zd | poll %d revents 0x%x", n, ready, (unsigned)p.revents);
	close(p.fd);
}

/* --- item 9 (and the bounds of a write): long writes */

/*
 * The module takes at most 512 bytes a write and looks at no more, so a
 * program's loop over the short writes of a long buffer costs what as many
 * writes of 512 bytes cost, whatever the rest: 10 MiB took 1.1 s on the
 * 4.4 VM, 12 s through a home that sent the rest along each time, and 4 s
 * through one that sends at most 512 bytes.
 */
#define LONG_SIZE (10u << 20)
#define LONG_BOUND 8

/* USE_STDIO: the buffer by one fwrite, else by a loop of write(2). */
static void long_write_row(const char *call, const char *big, int use_stdio)
{
	double start = now(), cost;
	struct line line = { .used = 0 };
	size_t done = 0;
	ssize_t n = 0;
	FILE *f;
	int fd;

	if (use_stdio) {
		f = fopen(POLICY, "w");
		done = f ? fwrite(big, 1, LONG_SIZE, f) : 0;
		if (f)
			fclose(f);
	} else {
		fd = open(POLICY, O_WRONLY);
		while (done < LONG_SIZE &&
		       (n = write(fd, big + done, LONG_SIZE - done)) > 0)
			done += (size_t)n;
		close(fd);
	}
	cost = now() - start;
	/* (a note for the reader of the test's output, not a row) */
	fprintf(stderr, "# %s: %.2f s\n", call, cost);
	add(&line, "%s => %zu | within %d s: %s", call, done, LONG_BOUND,
	    cost < LONG_BOUND ? "yes" : "no");
	add_text_of(&line, POLICY);
	print_line(&line);
}

static void long_write_rows(void)
{
	char *big = malloc(LONG_SIZE);
	int fd = open(POLICY, O_WRONLY);
	ssize_t n;

	if (!big)
		return;
	memset(big, 'a', LONG_SIZE);
	memcpy(big + LONG_SIZE - 7, "bestfit", 7);
	n = write(fd, big, 1u << 20);
	ROW("write(policy, 1 MiB of 'a')", n, POLICY, fd);
	close(fd);
	long_write_row("write(policy) in a loop over 10 MiB", big, 0);
	/* (glibc's fwrite loops by its own internal write) */
	long_write_row("fopen(policy, \"w\"), fwrite(10 MiB), fclose", big, 1);
	free(big);
}

/* --- item 10: a tree path in a thread with the smallest stack */

static void *open_in_thread(void *arg)
{
	char buf[64];
	int fd = open(CHIPSET, O_RDONLY);
	ssize_t n = fd < 0 ? -1 : read(fd, buf, sizeof(buf));

	(void)arg;
	if (fd >= 0)
		close(fd);
	return (void *)(long)n;
}

static void small_stack_row(void)
{
	pid_t pid = fork();
	int status;

	if (pid == 0) {
		pthread_attr_t attr;
		pthread_t thread;
		void *got;

		pthread_attr_init(&attr);
		pthread_attr_setstacksize(&attr, PTHREAD_STACK_MIN);
		if (pthread_create(&thread, &attr, open_in_thread, NULL))
			_exit(100);
		pthread_join(thread, &got);
		_exit((long)got == 12 ? 0 : 101);
	}
	waitpid(pid, &status, 0);
	if (WIFSIGNALED(status))
		row_word("open+read(chipset) in a thread of PTHREAD_STACK_MIN",
			 "killed by signal %d", WTERMSIG(status));
	else
		row_word("open+read(chipset) in a thread of PTHREAD_STACK_MIN",
			 "exit %d", WEXITSTATUS(status));
}

/* A descriptor of the tree closed behind the preload's back, its number then reused. */
static void reused_number_row(void)
{
	int fd = open(CHIPSET, O_RDONLY), other;
	char name[32];
	ssize_t n;

	/* (4.4 has no close_range: the raw close is as unseen) */
	if (close_range(fd, fd, 0) < 0)
		syscall(SYS_close, fd);
	/* (mkstemp opens inside glibc, where no wrapper sees the number) */
	strcpy(name, "/tmp/stbtable.XXXXXX");
	other = mkstemp(name);
	if (other != fd)
		row_word("close_range(tree fd), mkstemp",
			 "got %d, not the number %d", other, fd);
	n = write(other, "", 0);
	ROW("close_range(tree fd), mkstemp with its number: write(\"\", 0)", n,
	    NULL, -1);
	n = pwrite(other, "copy", 4, 0);
	ROW("close_range(tree fd), mkstemp with its number: pwrite(\"copy\", 0)",
	    n, name, -1);
	close(other);
	unlink(name);
}

/* --- items 7 and 10: writers behind a held driver call, killed */

static void handled(int signal)
{
	(void)signal;
}

/* How a writer writes and what it takes: its write(2), or stdio's. */
enum writer_kind { PLAIN, HANDLES_USR1, STDIO };

static pid_t writer(const char *text, enum writer_kind kind)
{
	struct sigaction sa = { .sa_handler = handled };
	pid_t pid = fork();
	FILE *f;
	int fd;

	if (pid != 0)
		return pid;
	if (kind == HANDLES_USR1)
		sigaction(SIGUSR1, &sa, NULL);
	if (kind == STDIO) {
		/* (glibc's fflush writes by its own internal write) */
		f = fopen(VIDEOMODE, "w");
		_exit(f && fputs(text, f) >= 0 && fflush(f) == 0 ? 0 : 1);
	}
	fd = open(VIDEOMODE, O_WRONLY);
	_exit(write(fd, text, strlen(text)) == (ssize_t)strlen(text) ? 0 : 1);
}

/* How PID ended within MS milliseconds: "exit N", "signal N" or "still running". */
static const char *ended(pid_t pid, long ms)
{
	static char how[32];
	int status;

	for (; ms > 0; ms -= 20) {
		if (waitpid(pid, &status, WNOHANG) == pid) {
			if (WIFSIGNALED(status))
				snprintf(how, sizeof(how), "signal %d",
					 WTERMSIG(status));
			else
				snprintf(how, sizeof(how), "exit %d",
					 WEXITSTATUS(status));
			return how;
		}
		pause_ms(20);
	}
	return "still running";
}

static int held(void)
{
	char buf[64];
	int i;

	for (i = 0; i < 500; i++) {
		if (get(HOLD, buf, sizeof(buf)) > 0 &&
		    !strncmp(buf, "held ", 5))
			return 1;
		pause_ms(20);
	}
	return 0;
}

static void held_call_rows(void)
{
	char calls[512];
	pid_t first, killed, signalled, buffered;

	put(CALLS, "clear");
	put(HOLD, "DISP_SetFormat");
	first = writer("1080p50", PLAIN);
	row_word("videomode write held in DISP_SetFormat",
		 held() ? "held" : "not held");
	killed = writer("576p", PLAIN);
	signalled = writer("480p", HANDLES_USR1);
	buffered = writer("pal", STDIO);
	pause_ms(1500);
	kill(killed, SIGKILL);
	row_word("second writer behind the held call, SIGKILL", "%s",
		 ended(killed, 3000));
	kill(signalled, SIGUSR1);
	pause_ms(300);
	kill(signalled, SIGKILL);
	row_word(
		"third writer behind the held call, SIGUSR1 (handled) then SIGKILL",
		"%s", ended(signalled, 3000));
	kill(buffered, SIGKILL);
	row_word("fourth writer (fputs, fflush) behind the held call, SIGKILL",
		 "%s", ended(buffered, 3000));
	put(HOLD, "release");
	row_word("held write after release", "%s", ended(first, 10000));
	ended(killed, 10000);
	ended(signalled, 10000);
	ended(buffered, 10000);
	get(CALLS, calls, sizeof(calls));
	{
		struct line line = { .used = 0 };

		add(&line, "driver calls of the four writers => ");
		add_bytes(&line, calls, (ssize_t)strlen(calls));
		add_text_of(&line, VIDEOMODE);
		print_line(&line);
	}
}

/* --- item 8: waiters at the unload */

enum wait_kind { WAIT_POLL, WAIT_SELECT, WAIT_EPOLL };

static const char *const wait_names[] = { "poll(POLLPRI)", "select(exceptfds)",
					  "epoll_wait(EPOLLPRI)" };

/* In a child: read the text, say ready, wait at most 15 s, report on OUT. */
static void waiter(enum wait_kind kind, int ready, int out)
{
	char buf[64];
	int fd = open(VIDEOMODE, O_RDONLY), ret = -1;
	unsigned mask = 0;

	if (read(fd, buf, sizeof(buf)) < 0 || write(ready, "r", 1) != 1)
		_exit(1);
	if (kind == WAIT_POLL) {
		struct pollfd p = { .fd = fd, .events = POLLPRI };

		ret = poll(&p, 1, 15000);
		mask = (unsigned)p.revents;
	} else if (kind == WAIT_SELECT) {
		fd_set except;
		struct timeval t = { 15, 0 };

		FD_ZERO(&except);
		FD_SET(fd, &except);
		ret = select(fd + 1, NULL, NULL, &except, &t);
		mask = ret > 0 && FD_ISSET(fd, &except);
	} else {
		struct epoll_event e = { .events = EPOLLPRI };
		int ep = epoll_create1(0);

		epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
		ret = epoll_wait(ep, &e, 1, 15000);
		mask = ret > 0 ? e.events : 0;
	}
	snprintf(buf, sizeof(buf), "%d %s 0x%x\n", ret,
		 ret < 0 ? error_name(errno) : "-", mask);
	_exit(write(out, buf, strlen(buf)) > 0 ? 0 : 1);
}

static void unload_rows(const char *command)
{
	int ready[2], out[3][2], i, status;
	pid_t pids[3];
	char buf[64];

	if (pipe(ready) < 0)
		return;
	for (i = 0; i < 3; i++) {
		if (pipe(out[i]) < 0)
			return;
		pids[i] = fork();
		if (pids[i] == 0)
			waiter((enum wait_kind)i, ready[1], out[i][1]);
		close(out[i][1]);
	}
	/* (a waiter that fails ends without a word: then the read sees the end) */
	close(ready[1]);
	for (i = 0; i < 3; i++)
		if (read(ready[0], buf, 1) != 1)
			break;
	/* (time for each to be inside its call: one that is not yet finds no file) */
	pause_ms(1000);
	status = system(command);
	row_word("the unload with waiters in poll, select and epoll", "%s",
		 status == 0 ? "done" : "failed");
	for (i = 0; i < 3; i++) {
		const char *how = ended(pids[i], 10000);
		ssize_t n = read(out[i][0], buf, sizeof(buf) - 1);
		char call[64];

		buf[n > 0 ? n - 1 : 0] = '\0';
		snprintf(call, sizeof(call), "%s on videomode at the unload",
			 wait_names[i]);
		if (n > 0)
			row_word(call, "%s", buf);
		else
			row_word(call, "no answer (%s)", how);
	}
}

/*
 * The row of a whole program that copies chipset (Python's shutil.copy at
 * home), from the text read(2) reads: the VM has no Python.
 */
static void copy_row(void)
{
	struct line line = { .used = 0 };

	add(&line, "shutil.copy(chipset, copy) => 0");
	add_text_of(&line, CHIPSET);
	print_line(&line);
}

int main(int argc, char **argv)
{
	const char *unload =
		argc == 3 && !strcmp(argv[1], "--unload") ? argv[2] : NULL;

	snprintf(copy_path, sizeof(copy_path), "/tmp/stbtable.%d",
		 (int)getpid());
	if (argc == 2 && !strcmp(argv[1], "--copy-row")) {
		copy_row();
		return 0;
	}
	if (argc != 1 && !unload) {
		fprintf(stderr,
			"usage: stbtable [--copy-row | --unload COMMAND]\n");
		return 2;
	}
	vectored_rows();
	sendfile_row();
	append_rows();
	sync_map_rows();
	path_rows();
	path_call_rows();
	stat_calls_rows();
	other_open_rows();
	descriptor_rows();
	empty_read_row();
	long_write_rows();
	small_stack_row();
	reused_number_row();
	held_call_rows();
	if (unload)
		unload_rows(unload);
	return 0;
}
