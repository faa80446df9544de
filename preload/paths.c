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
const char *redirect(const char *path, char *buf, size_t size, enum kind *kind)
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
