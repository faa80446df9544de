// SPDX-License-Identifier: GPL-2.0
/*
 * The core's two locks: the text lock around every text update and show,
 * and the device lock around every driver sequence.
 */
#include <linux/mutex.h>
#include <linux/spinlock.h>

#include "platform/stb_platform.h"

static DEFINE_SPINLOCK(text_lock);
static DEFINE_MUTEX(device_lock);

/*
 * The core takes and drops the text lock through these two, as their
 * annotations tell sparse. Each stands on its own line: clang-format would
 * join it to the line before, where checkpatch takes "(void) __acquires"
 * for a cast.
 */
/* clang-format off */
unsigned long stb_text_lock(void)
	__acquires(&text_lock)
{
	unsigned long flags;

	spin_lock_irqsave(&text_lock, flags);
	return flags;
}

void stb_text_unlock(unsigned long flags)
	__releases(&text_lock)
{
	spin_unlock_irqrestore(&text_lock, flags);
}

/* clang-format on */

int stb_device_lock(void)
{
	return mutex_lock_killable(&device_lock);
}

void stb_device_unlock(void)
{
	mutex_unlock(&device_lock);
}
