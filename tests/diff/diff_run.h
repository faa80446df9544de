/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The differential test: seeded sequences of file operations on the tree,
 * run once against the host model and once against a real kernel, each run
 * printing one line per operation. The two outputs must be equal line by
 * line.
 *
 * The sequences and the printing live here, once; each executor only says
 * how to reach its kernel (struct diff_target).
 */
#ifndef DIFF_RUN_H
#define DIFF_RUN_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How to reach one kernel. The file calls are libc's: -1 and errno. */
struct diff_target {
	int (*open)(const char *path, int flags);
	ssize_t (*read)(int fd, void *buf, size_t count);
	ssize_t (*write)(int fd, const void *buf, size_t count);
	ssize_t (*pread)(int fd, void *buf, size_t count, off_t offset);
	ssize_t (*pwrite)(int fd, const void *buf, size_t count, off_t offset);
	off_t (*lseek)(int fd, off_t offset, int whence);
	int (*close)(int fd);
	/*
	 * The names in a directory in the order a listing gives them, "." and
	 * ".." left out, each ended by a NUL: their count, or -1 and errno.
	 */
	int (*list)(const char *path, char *names, size_t size);
	/*
	 * poll(2) of one descriptor with a timeout of 0: its revents (0 for a
	 * negative descriptor, which poll ignores), or -1 and errno.
	 */
	int (*poll)(int fd, short events);
	/* stbtree_set_value(path, text): its result, or -1 and errno. */
	int (*set_value)(const char *path, const char *text);
	/* The stand-in drivers: the symbols that fail, the sink's flags. */
	void (*set_failures)(const char *symbols);
	void (*set_sink)(unsigned int dolby, unsigned int hdr10);
	/*
	 * Takes the stand-in drivers away (their functions are then missing)
	 * or brings them back in their initial state: 0, or -1 and errno.
	 */
	int (*set_drivers)(int present);
	/*
	 * The drivers' state on one line: formats of displays 0 and 1, HDR
	 * output, sink flags, aspect width and height, HDMI, audio mode.
	 */
	void (*driver_state)(char *line, size_t size);
	/*
	 * The module's log lines (as /dev/kmsg shows them: no final line feed,
	 * other control bytes and backslashes as \xNN) and the driver calls
	 * since the last take, each handed to `out`, then forgotten.
	 */
	void (*take_log)(void (*out)(const char *line));
	void (*take_calls)(void (*out)(const char *line));
};

/*
 * Walks the tree, runs `count` sequences (sequence N from `seed` plus N;
 * the texts carry over from one to the next, so a replay runs the same
 * seed and count again), then prints every file's text. To stdout.
 */
void diff_run(const struct diff_target *target, unsigned long long seed,
	      int count);

#ifdef __cplusplus
}
#endif

#endif /* DIFF_RUN_H */
