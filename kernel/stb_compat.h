/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The kernel interfaces that changed between 4.4, the boxes' kernel, and
 * 6.x, named once so that the glue reads the same for both:
 *
 *   STB_PROC_OPS            procfs files take a struct proc_ops (from 5.6)
 *                           instead of a struct file_operations
 *   pde_data()              an inode's procfs data (PDE_DATA() before 5.17)
 *   STB_MEMDUP_USER_NUL     memdup_user_nul() exists (from 4.5)
 *   STB_KALLSYMS_UNEXPORTED kallsyms_lookup_name is not exported (from 5.7)
 *   stb_poll_t, STB_POLL_*  a poll mask is a __poll_t of EPOLL* bits (from
 *                           4.16), an unsigned int of POLL* bits before
 *   stb_wake_all_poll()     wakes every waiter of a queue, exclusive ones
 *                           too, with a poll key (poll_to_key from 4.16)
 *   STB_MODULE_ADDRESS_UNEXPORTED
 *                           __module_address is not exported (from 5.12)
 *   stb_wait_list()         a wait queue's list of entries (head from 4.13,
 *                           task_list before)
 *   stb_wq_has_sleeper()    a full barrier, then whether a queue has
 *                           waiters (wq_has_sleeper() from 4.5; 4.4 has
 *                           only the socket one)
 *   stb_trace_reg_t, STB_TRACE_REG_OK
 *                           what a tracepoint's registration function
 *                           returns (an int that may refuse from 4.7,
 *                           nothing before)
 *
 * A module built for several kernels has to test their version; this is the
 * one file that does, so checkpatch's version warnings stay here (the lint
 * accepts LINUX_VERSION_CODE and its comparison order in this file only).
 */
#ifndef STB_COMPAT_H
#define STB_COMPAT_H

#include <linux/poll.h>
#include <linux/proc_fs.h>
#include <linux/version.h>
#include <linux/wait.h>

#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 6, 0)
#define STB_PROC_OPS 1
#endif

#if LINUX_VERSION_CODE < KERNEL_VERSION(5, 17, 0)
static inline void *pde_data(const struct inode *inode)
{
	return PDE_DATA(inode);
}
#endif

#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 5, 0)
#define STB_MEMDUP_USER_NUL 1
#endif

#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 7, 0)
#define STB_KALLSYMS_UNEXPORTED 1
#endif

#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 16, 0)
#define stb_poll_t __poll_t
#define STB_POLL_DEFAULT DEFAULT_POLLMASK
#define STB_POLL_CHANGED (EPOLLERR | EPOLLPRI)
#define STB_POLL_EVERY                                               \
	(EPOLLIN | EPOLLRDNORM | EPOLLOUT | EPOLLWRNORM | EPOLLERR | \
	 EPOLLPRI | EPOLLHUP)
#define stb_wake_all_poll(wq, mask) \
	__wake_up(wq, TASK_NORMAL, 0, poll_to_key(mask))
#else
#define stb_poll_t unsigned int
#define STB_POLL_DEFAULT DEFAULT_POLLMASK
#define STB_POLL_CHANGED (POLLERR | POLLPRI)
#define STB_POLL_EVERY                                                    \
	(POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM | POLLERR | POLLPRI | \
	 POLLHUP)
#define stb_wake_all_poll(wq, mask) \
	__wake_up(wq, TASK_NORMAL, 0, (void *)(unsigned long)(mask))
#endif

#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 12, 0)
#define STB_MODULE_ADDRESS_UNEXPORTED 1
#endif

#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 13, 0)
#define stb_wait_list(wq) (&(wq)->head)
#else
#define stb_wait_list(wq) (&(wq)->task_list)
#endif

#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 5, 0)
#define stb_wq_has_sleeper(wq) wq_has_sleeper(wq)
#else
static inline bool stb_wq_has_sleeper(wait_queue_head_t *wq)
{
	/*
	 * wq_has_sleeper() as 4.5 has it: this barrier orders the caller's
	 * stores before the test of the list, and pairs with the one a
	 * waiter makes between adding itself and its own test.
	 */
	smp_mb();
	/* The list without its lock: the barrier above makes that safe. */
	return waitqueue_active(wq);
}
#endif

#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 7, 0)
#define stb_trace_reg_t int
#define STB_TRACE_REG_OK 0
#else
#define stb_trace_reg_t void
#define STB_TRACE_REG_OK
#endif

#endif /* STB_COMPAT_H */
