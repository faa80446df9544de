/* SPDX-License-Identifier: GPL-2.0 */
/*
 * A seek never reaches a FUSE server: the kernel's FUSE moves the file
 * position itself. The module's files are seq_files, whose seek shows the
 * text at the new position (which counts as seen for poll, and which a
 * later read is served from), so the preload library tells the server of
 * each seek on a file of the tree with this ioctl, and the server makes
 * the host model's seek (and the same for a read of 0 bytes, which FUSE
 * answers itself). Shared by the preload (C) and the server (C++).
 */
#ifndef STBFUSE_SEEK_IOCTL_H
#define STBFUSE_SEEK_IOCTL_H

#include <stdint.h>
#include <sys/ioctl.h>

struct stbfuse_seek {
  int64_t offset; /* in: the position to seek to, or for whence */
  int32_t whence; /* in: as lseek's (STBFUSE_SEEK only) */
  int32_t error;  /* out: 0, or the seek's errno */
  int64_t result; /* out: what the seek returned */
};

#define STBFUSE_SEEK _IOWR('S', 0x53, struct stbfuse_seek)
/* a read of 0 bytes at offset */
#define STBFUSE_READ0 _IOWR('S', 0x30, struct stbfuse_seek)

/*
 * A write of a file of the tree, sent as an ioctl rather than a write:
 * FUSE holds the client inode's lock, uninterruptibly, over every write
 * (a second writer behind a held driver call could not be killed, where
 * the module's device lock is killable), and copies the whole count to the
 * server each time (a 10 MB write in 512-byte steps copies gigabytes).
 * The module takes at most its first 512 bytes, so only those go; the
 * server writes them as one write of the host model. An ioctl takes no
 * inode lock, and its request waits killably.
 */
#define STBFUSE_WRITE_MAX 512
struct stbfuse_write {
  int32_t error;  /* out: 0, or the write's errno */
  int32_t flags;  /* in: STBFUSE_UNREADABLE, STBFUSE_AFTER_WHOLE_PIECE */
  int64_t result; /* out: what the write returned */
  uint64_t count; /* in: the bytes in data, at most STBFUSE_WRITE_MAX */
  char data[STBFUSE_WRITE_MAX];
};
/* The caller's buffer could not be read: the module's copy fails. */
#define STBFUSE_UNREADABLE 1
/*
 * An empty piece of a writev after a piece taken whole: 6.x's VFS steps
 * over it (the answer is 0 then, which no write of the module gives), 4.4's
 * makes it a write of 0 bytes, refused. The server knows the kernel.
 */
#define STBFUSE_AFTER_WHOLE_PIECE 2
/* What the server answers with: the fields before data. */
#define STBFUSE_WRITE_ANSWER 24

#define STBFUSE_WRITE _IOWR('S', 0x57, struct stbfuse_write)

#endif /* STBFUSE_SEEK_IOCTL_H */
