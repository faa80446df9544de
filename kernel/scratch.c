// SPDX-License-Identifier: GPL-2.0
/*
 * A write's scratch buffer: the one allocation the core makes, for the
 * length of one write.
 */
#include <linux/err.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "platform/stb_platform.h"
#include "kernel/stb_compat.h"

char *stb_scratch_from_user(const char *from_user, unsigned long n)
{
	const char __user *from = (const char __force __user *)from_user;
	char *buffer;

#ifdef STB_MEMDUP_USER_NUL
	buffer = memdup_user_nul(from, n);
	return IS_ERR(buffer) ? NULL : buffer;
#else
	/* memdup_user_nul came with 4.5: the same steps by hand. */
	buffer = kmalloc(n + 1, GFP_KERNEL);
	if (!buffer)
		return NULL;
	if (!access_ok(VERIFY_READ, from, n) ||
	    copy_from_user(buffer, from, n)) {
		kfree(buffer);
		return NULL;
	}
	buffer[n] = '\0';
	return buffer;
#endif
}

void stb_scratch_free(char *buffer)
{
	kfree(buffer);
}
