/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The preload library's parts: paths.c maps the module's /proc paths to the
 * mount, fds.c keeps the table of the tree's descriptors and gives the
 * kernel's answers on them, wrappers.c wraps the libc calls that take a
 * path, writes.c the writes. Everything here is hidden: only the wrapped
 * libc names leave the library, so a program's own `track` or `redirect`
 * neither takes nor loses these.
 */
#ifndef STBTREE_PRELOAD_H
#define STBTREE_PRELOAD_H

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#define EXPORT __attribute__((visibility("default")))

/* The next definition of libc's `name`, found once. */
#define REAL(name)                            \
	static __typeof__(name) *real_##name; \
	if (!real_##name)                     \
	real_##name = (__typeof__(name) *)dlsym(RTLD_NEXT, #name)

/* What a path names: another file, a file of the tree, a stand-in control. */
enum kind { OTHER, TREE, CONTROL };

/* paths.c */
extern const char *mount_dir; /* null: change nothing */
extern size_t mount_len;
/* STBTREE_KERNEL=6: the server gives 6.x's answers, and so does the preload. */
extern int kernel_6;

/*
 * The path to use: `path` itself, or its place in the mount, written to
 * `buf`; `kind` (when not null) says what it names.
 */
const char *redirect(const char *path, char *buf, size_t size, enum kind *kind);
/* A mount's name of a module path back to its /proc name, in place. */
char *proc_name(char *resolved);

/* fds.c */
/* A descriptor the preload opened on a file of the tree. */
int tracked_fd(int fd);
/* A descriptor the preload opened on a control of the stand-in (stbsim/). */
int control_fd(int fd);
/* Marks `fd` as a file of the tree or a control (or neither); returns it. */
int track(int fd, enum kind kind);
/* The tree's files among the descriptors a program started with. */
void adopt_inherited(void);
/*
 * A descriptor of a file or directory in the mount (not one of O_PATH):
 * each of these is procfs's in the kernel, however it was opened.
 */
int on_mount(int fd, struct stat *st);

#endif
