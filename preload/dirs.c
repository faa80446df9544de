// SPDX-License-Identifier: GPL-2.0
/*
 * Directories: opendir takes the tree's paths, and a listing of the real
 * /proc also names stb, progress and stbsim, after the real names, as the
 * box's /proc lists them (with the stand-in's).
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "preload.h"

static const struct {
	const char *name;
	unsigned char type;
} extra[] = { { "stb", DT_DIR }, { "progress", DT_REG }, { "stbsim", DT_DIR } };

#define EXTRA_COUNT (sizeof(extra) / sizeof(extra[0]))

/* The listings of /proc open now, and how many names each has added. */
#define LISTINGS_MAX 8
static struct listing {
	DIR *dir;
	size_t given;
	union {
		struct dirent d;
		struct dirent64 d64;
	} entry;
} listings[LISTINGS_MAX];
static pthread_mutex_t listings_lock = PTHREAD_MUTEX_INITIALIZER;

/* Whether `dir` is the real /proc (by device and inode: any path to it). */
static int is_proc(DIR *dir)
{
	struct stat st, proc;

	REAL(stat);
	return dir && mount_dir && fstat(dirfd(dir), &st) == 0 &&
	       real_stat("/proc", &proc) == 0 && st.st_dev == proc.st_dev &&
	       st.st_ino == proc.st_ino;
}

static DIR *listed(DIR *dir)
{
	size_t i;

	if (!is_proc(dir))
		return dir;
	pthread_mutex_lock(&listings_lock);
	for (i = 0; i < LISTINGS_MAX; i++) {
		if (!listings[i].dir) {
			listings[i].dir = dir;
			listings[i].given = 0;
			break;
		}
	}
	pthread_mutex_unlock(&listings_lock);
	return dir;
}

static struct listing *listing_of(DIR *dir)
{
	size_t i;

	for (i = 0; dir && i < LISTINGS_MAX; i++)
		if (listings[i].dir == dir)
			return &listings[i];
	return NULL;
}

/*
 * The next added name of `dir`'s listing, as `fill` writes it, or null.
 * (Each DIR is read by one thread at a time, as readdir asks.)
 */
static void *next_extra(DIR *dir, int large)
{
	struct listing *l;
	char path[PATH_MAX];
	struct stat st;

	REAL(lstat);
	pthread_mutex_lock(&listings_lock);
	l = listing_of(dir);
	pthread_mutex_unlock(&listings_lock);
	while (l && l->given < EXTRA_COUNT) {
		size_t i = l->given++;

		snprintf(path, sizeof(path), "%.*s/%s", (int)mount_len,
			 mount_dir, extra[i].name);
		if (real_lstat(path, &st) != 0)
			continue; /* the server has gone */
		if (large) {
			l->entry.d64 =
				(struct dirent64){ .d_ino = st.st_ino,
						   .d_type = extra[i].type };
			strcpy(l->entry.d64.d_name, extra[i].name);
			l->entry.d64.d_reclen = sizeof(l->entry.d64);
		} else {
			l->entry.d = (struct dirent){ .d_ino = st.st_ino,
						      .d_type = extra[i].type };
			strcpy(l->entry.d.d_name, extra[i].name);
			l->entry.d.d_reclen = sizeof(l->entry.d);
		}
		return &l->entry;
	}
	return NULL;
}

EXPORT DIR *opendir(const char *path)
{
	char buf[PATH_MAX];

	REAL(opendir);
	/* (most directories are named by a path that cannot lead to /proc) */
	if (path && path[0] == '/' && !strstr(path, "proc"))
		return real_opendir(path);
	return listed(real_opendir(redirect(path, buf, sizeof(buf), NULL)));
}

EXPORT DIR *fdopendir(int fd)
{
	REAL(fdopendir);
	return listed(real_fdopendir(fd));
}

EXPORT struct dirent *readdir(DIR *dir)
{
	struct dirent *e;

	REAL(readdir);
	e = real_readdir(dir);
	return e ? e : next_extra(dir, 0);
}

EXPORT struct dirent64 *readdir64(DIR *dir)
{
	struct dirent64 *e;

	REAL(readdir64);
	e = real_readdir64(dir);
	return e ? e : next_extra(dir, 1);
}

EXPORT void rewinddir(DIR *dir)
{
	struct listing *l;

	REAL(rewinddir);
	pthread_mutex_lock(&listings_lock);
	l = listing_of(dir);
	if (l)
		l->given = 0;
	pthread_mutex_unlock(&listings_lock);
	real_rewinddir(dir);
}

EXPORT int closedir(DIR *dir)
{
	struct listing *l;

	REAL(closedir);
	pthread_mutex_lock(&listings_lock);
	l = listing_of(dir);
	if (l)
		l->dir = NULL;
	pthread_mutex_unlock(&listings_lock);
	return real_closedir(dir);
}
