/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The one vendor driver function of stbslow.ko (sim/stbslow.c), under the
 * symbol name that stbtree looks up, as stbsim.ko also defines it.
 */
#ifndef STBSLOW_H
#define STBSLOW_H

#include <linux/types.h>

/* (display, ratio width, ratio height) -> status */
s32 DISP_SetAspectRatio(u32 display, u32 width, u32 height);

#endif /* STBSLOW_H */
