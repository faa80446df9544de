/* SPDX-License-Identifier: GPL-2.0 */
/*
 * What the glue's files share among themselves, beyond the platform
 * interface: the files' poll operation (kernel/poll.c), which the
 * operations record (kernel/procfs.c) names.
 */
#ifndef STB_GLUE_H
#define STB_GLUE_H

#include <linux/fs.h>
#include <linux/poll.h>

#include "kernel/stb_compat.h"

stb_poll_t stb_poll(struct file *file, struct poll_table_struct *wait);

#endif /* STB_GLUE_H */
