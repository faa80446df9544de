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

#endif /* STBFUSE_SEEK_IOCTL_H */
