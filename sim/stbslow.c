// SPDX-License-Identifier: GPL-2.0
/*
 * stbslow.ko: a stand-in vendor driver that is slow to start, for the tests
 * of a driver whose init still runs (the boot window of a box, when the
 * media software starts while the display driver is still starting). It
 * defines one driver function, DISP_SetAspectRatio, and its init can be
 * made to wait and then to fail:
 *
 *   hold=1   the init waits, the module coming, until 0 is written to
 *            /sys/module/stbslow/parameters/hold (or 60 s have passed)
 *   fail=1   then the init fails (ENODEV) and the kernel frees the module
 *
 * Each call of the function logs "stbslow: DISP_SetAspectRatio D W H", so
 * that a test sees whether it was called.
 *
 * It also defines AO_SND_SetHdmiMode, which is no function: a symbol that
 * a lookup by name finds at an address in no module (256 MB past the start
 * of this module's text), as it finds a function whose module went away
 * between the lookup and the pin. Nothing may call it. For the test kernels
 * only.
 */
#include <linux/delay.h>
#include <linux/errno.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/moduleparam.h>

#include "sim/stbslow.h"

static int hold;
module_param(hold, int, 0644);
MODULE_PARM_DESC(hold, "the init waits while this is 1 (at most 60 s)");

static bool fail;
module_param(fail, bool, 0444);
MODULE_PARM_DESC(fail, "the init fails once it waits no more");

s32 DISP_SetAspectRatio(u32 display, u32 width, u32 height)
{
	pr_info("stbslow: %s %u %u %u\n", __func__, display, width, height);
	return 0;
}

/*
 * (A local label at the start of the module's text: the symbol is that
 * section's, with a value far beyond its end, which the loader relocates
 * like any other. Kept as written, one statement a line: clang-format
 * would indent the lines with spaces, which checkpatch refuses.)
 */
/* clang-format off */
asm(".pushsection .text\n"
	".Lstbslow_text:\n"
	".popsection\n"
	".globl AO_SND_SetHdmiMode\n"
	".set AO_SND_SetHdmiMode, .Lstbslow_text + 0x10000000\n");
/* clang-format on */

/* The bound keeps a test that never lets go from hanging its VM. */
#define STBSLOW_HOLD_LIMIT (60 * HZ)

/*
 * The loader's entry points under their own names, as in stbsim: gcc 9 and
 * later warn about 4.4's module_init() alias.
 */
int __init init_module(void)
{
	unsigned long until = jiffies + STBSLOW_HOLD_LIMIT;

	while (READ_ONCE(hold) && time_before(jiffies, until))
		msleep(20);
	if (READ_ONCE(hold))
		pr_info("stbslow: the held init let go after 60 s\n");
	return fail ? -ENODEV : 0;
}

void __exit cleanup_module(void)
{
}

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("A slow-starting stand-in vendor driver for testing stbtree");
