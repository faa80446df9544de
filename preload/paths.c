// SPDX-License-Identifier: GPL-2.0
/*
 * libstbtree-preload.so: with STBTREE_MOUNT=DIR, every path at or under
 * /proc/stb, /proc/progress and /proc/stbsim goes to DIR/stb...,
 * DIR/progress and DIR/stbsim...; nothing else changes. This file maps the
 * paths; wrappers.c wraps the libc calls that dynamically linked programs
 * and Python make with a path (see docs/host-home.md for the list and for
 * what it cannot reach).
 */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "preload.h"

const char *mount_dir;
size_t mount_len;
int kernel_6;

static int initialised;

/* At load, or at the first call if another library's constructor calls first. */
__attribute__((constructor)) static void preload_init(void)
{
	const char *dir = getenv("STBTREE_MOUNT");
	char *canonical;

	REAL(realpath);
	initialised = 1;

	if (dir && dir[0] == '/') {
		/*
		 * As getcwd names it (a working directory in the tree is
		 * known by this prefix); kept for the process's life.
		 */
		canonical = real_realpath(dir, NULL);
		if (canonical)
			dir = canonical;
		mount_dir = dir;
		mount_len = strlen(dir);
		while (mount_len > 1 && dir[mount_len - 1] == '/')
			mount_len--;
		kernel_6 = getenv("STBTREE_KERNEL") &&
			   !strcmp(getenv("STBTREE_KERNEL"), "6");
		adopt_inherited();
	}
}

/* The names under /proc that are the mount's, and what each holds. */
static const struct {
	const char *name;
	enum kind kind;
} tops[] = { { "stb", TREE }, { "progress", TREE }, { "stbsim", CONTROL } };

/*
 * A walk of a path as the kernel makes it, in the caller's buffer: outside
 * the tree the buffer holds the place reached in /proc's terms, with ".",
 * ".." and "//" taken out; once the walk reaches /proc/stb, /proc/progress
 * or /proc/stbsim it holds that place in the mount and the rest of the
 * path as given, which the kernel then walks in the mount (so FILE/. and
 * FILE/.. are ENOTDIR, and NOPE/.. is ENOENT); a ".." that leaves the
 * tree's top goes on in /proc after the kernel has walked the part before.
 */
struct walk {
	char *buf;
	size_t size;
	size_t len;
	size_t top; /* in the tree: where the top's name ends; 0 outside */
	int depth; /* names below the top, counted as the kernel walks them */
	int touched; /* went through the tree */
	int stopped; /* a ".." that the kernel refuses ends the walk */
	enum kind kind;
};

static int append(struct walk *w, const char *name, size_t n)
{
	if (w->len + 1 + n >= w->size)
		return 0;
	w->buf[w->len++] = '/';
	memcpy(w->buf + w->len, name, n);
	w->len += n;
	w->buf[w->len] = '\0';
	return 1;
}

/* The place w->buf[0..from) replaced by `to` (/proc and the mount). */
static int swap_prefix(struct walk *w, size_t from, const char *to,
		       size_t to_len)
{
	if (w->len - from + to_len >= w->size)
		return 0;
	memmove(w->buf + to_len, w->buf + from, w->len - from + 1);
	memcpy(w->buf, to, to_len);
	w->len = w->len - from + to_len;
	return 1;
}

/* At /proc/NAME (w->len just past NAME): into the mount when it is ours. */
static int enter(struct walk *w, size_t name_at)
{
	const char *name = w->buf + name_at;
	size_t i;

	if (name_at != 6 || strncmp(w->buf, "/proc/", 6))
		return 1;
	for (i = 0; i < sizeof(tops) / sizeof(tops[0]); i++) {
		if (strcmp(name, tops[i].name))
			continue;
		if (!swap_prefix(w, 5, mount_dir, mount_len))
			return 0;
		w->top = w->len;
		w->depth = 0;
		w->kind = tops[i].kind;
		w->touched = 1;
		break;
	}
	return 1;
}

/*
 * A ".." at the tree's top: the kernel walks it only when what the walk
 * has reached is a directory (else ENOTDIR, or the error of a name before
 * it). Then the walk goes on from /proc; else the path keeps the "..", for
 * the call to fail as the kernel's walk does.
 */
static int leave(struct walk *w)
{
	struct stat st;

	REAL(stat);
	if (real_stat(w->buf, &st) != 0 || !S_ISDIR(st.st_mode)) {
		w->stopped = 1;
		return append(w, "..", 2);
	}
	w->len = 0;
	w->top = 0;
	w->kind = OTHER;
	return append(w, "proc", 4);
}

static int step(struct walk *w, const char *name, size_t n)
{
	int dot = n == 1 && name[0] == '.';
	int dotdot = n == 2 && name[0] == '.' && name[1] == '.';
	size_t at;

	if (w->top) {
		if (dotdot && w->depth == 0)
			return leave(w);
		w->depth += dotdot ? -1 : dot ? 0 : 1;
		return append(w, name, n);
	}
	if (dot)
		return 1;
	if (dotdot) {
		while (w->len > 0 && w->buf[--w->len] != '/')
			;
		w->buf[w->len] = '\0';
		return 1;
	}
	at = w->len + 1;
	return append(w, name, n) && enter(w, at);
}

/* A working directory in the mount: the walk starts in the tree there. */
static void start_in_tree(struct walk *w)
{
	const char *rest = w->buf + mount_len + 1;
	size_t i;

	if (strncmp(w->buf, mount_dir, mount_len) || w->buf[mount_len] != '/')
		return;
	for (i = 0; i < sizeof(tops) / sizeof(tops[0]); i++) {
		size_t n = strlen(tops[i].name);
		const char *p;

		if (strncmp(rest, tops[i].name, n) ||
		    (rest[n] != '\0' && rest[n] != '/'))
			continue;
		w->top = mount_len + 1 + n;
		w->kind = tops[i].kind;
		w->touched = 1;
		for (p = rest + n; *p; p++)
			w->depth += *p == '/';
		return;
	}
}

/* False when the path (with the working directory) is too long. */
static int walk(struct walk *w, const char *path)
{
	const char *p = path;

	w->len = 0;
	w->buf[0] = '\0';
	if (path[0] != '/') {
		if (!getcwd(w->buf, w->size))
			return 0;
		w->len = strlen(w->buf);
		if (w->len == 1) /* "/" */
			w->len = 0;
		start_in_tree(w);
	}
	while (*p && !w->stopped) {
		const char *end;

		while (*p == '/')
			p++;
		end = strchrnul(p, '/');
		if (end > p && !step(w, p, (size_t)(end - p)))
			return 0;
		p = end;
	}
	/* a trailing slash still means "a directory" */
	if (w->top && !w->stopped && path[strlen(path) - 1] == '/' &&
	    w->len + 1 < w->size) {
		w->buf[w->len++] = '/';
		w->buf[w->len] = '\0';
	}
	if (w->len == 0 && !append(w, "", 0))
		return 0;
	return 1;
}

/*
 * The path to use: `path` itself when the walk never reaches the tree, its
 * place in the mount, or (for a path that leaves the tree again, such as
 * /proc/stb/../version) the place in /proc it reaches, written to `buf`.
 * `buf` is the one buffer: a tree path costs a caller PATH_MAX of stack,
 * and a thread with PTHREAD_STACK_MIN has room for it.
 */
const char *redirect(const char *path, char *buf, size_t size, enum kind *kind)
{
	struct walk w = { .buf = buf, .size = size };

	if (kind)
		*kind = OTHER;
	if (!initialised)
		preload_init();
	if (!mount_dir || !path || !path[0])
		return path;
	/* Cheap refusals first: most paths name nothing under /proc. */
	if (path[0] == '/' && !strstr(path, "proc"))
		return path;
	if (!walk(&w, path) || !w.touched)
		return path;
	if (kind && w.top && !w.stopped)
		*kind = w.kind;
	return buf;
}

/*
 * realpath: the mount's name of a module path goes back to its /proc name,
 * which is what the program asked about.
 */
char *proc_name(char *resolved)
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
