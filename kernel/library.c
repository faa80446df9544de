// SPDX-License-Identifier: GPL-2.0
/*
 * The kernel library calls the core makes as they are: the log, and the
 * number at the start of a text.
 */
#include <linux/kernel.h>
#include <linux/printk.h>

#include "platform/stb_platform.h"

void stb_printk(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

/*
 * simple_strtol(), not kstrtol(): the core takes the number at the start of
 * a text and ignores what follows ("100px" gives 100, "abc" gives 0), which
 * is simple_strtol's rule; kstrtol() refuses both texts.
 */
long stb_simple_strtol(const char *cp, char **endp, unsigned int base)
{
	return simple_strtol(cp, endp, base);
}
