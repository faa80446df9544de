// SPDX-License-Identifier: GPL-2.0
/*
 * Readers that wait for a change, and the unload's waits for them to leave:
 * the module's one wait queue, the files' poll operation, and the core's
 * stb_poll_* calls (platform/stb_platform.h).
 */
#include <linux/atomic.h>
#include <linux/delay.h>
#include <linux/fs.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/poll.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/spinlock.h>
#include <linux/wait.h>

#include "platform/stb_platform.h"
#include "kernel/stb_compat.h"
#include "kernel/glue.h"

/*
 * Readers that wait for a change share one wait queue. What the kernel does
 * around it, read in the 4.4 and 6.1 sources:
 *
 * - procfs's poll (proc_reg_poll, fs/proc/inode.c) calls the module's only
 *   while use_pde() succeeds. Once remove_proc_entry() has begun, it returns
 *   DEFAULT_POLLMASK without calling the module: a file polled after unload
 *   reports the default readiness and never touches the module, and nothing
 *   is added to the queue after the files are gone.
 * - poll and select (fs/select.c) add an entry per file in their first pass
 *   (poll_wait) and take it off only when the call returns (poll_freewait,
 *   under the queue's lock). pollwake wakes an entry only when the key shares
 *   a bit with what its caller waits for: POLLPRI alone for select's
 *   exception set. A woken caller polls again without adding entries; if it
 *   then finds nothing it waits for, it sleeps on. After removal it finds
 *   DEFAULT_POLLMASK, so a waiter for POLLPRI would sleep to its own timeout
 *   with its entry still on the queue.
 * - epoll (fs/eventpoll.c) keeps its entry until the descriptor leaves the
 *   set. ep_poll_callback unlinks it on a POLLFREE key (on 4.4 after its
 *   event-mask checks, so whatever the set waits for) and clears the entry's
 *   queue pointer, which ep_remove_wait_queue reads under rcu_read_lock():
 *   the queue must outlive an RCU grace period after that wake-up.
 * - epoll's waiter, once woken, collects the event by polling the file again
 *   (ep_send_events, ep_item_poll) and drops it when the mask has nothing the
 *   set waits for. If that poll comes after the removal, it gets procfs's
 *   DEFAULT_POLLMASK: a set waiting for POLLPRI is told nothing and, its
 *   entry unlinked, sleeps to its own timeout. A woken poll or select caller
 *   also polls again, once, before it returns; those polls pass no table to
 *   register with (poll_does_not_wait()).
 * - wake_up_pollfree() (5.16) warns when the queue is not empty after it;
 *   with poll and select callers on their way out it may not be, so the
 *   module sends its own POLLFREE wake-up to every waiter, on both.
 * - The queue's lock is taken with interrupts saved (__wake_up,
 *   add_wait_queue, remove_wait_queue): waking under the text lock, with
 *   interrupts off, is allowed.
 *
 * Hence unload: first the tree is marked as going, so that every poll that
 * still reaches the module reports a change and every woken caller returns,
 * whatever it waits for; every waiter is woken (POLLFREE for epoll), and the
 * files stay until as many polls have come back as there were waiters (at
 * most a second: an epoll set that nobody waits in never asks), then until
 * the queue is empty. Then the files go, and the
 * same again for callers that came meanwhile (they saw a change and are on
 * their way out, or are epoll sets that added the file); then an RCU grace
 * period.
 */
static DECLARE_WAIT_QUEUE_HEAD(change_queue);
static bool tree_going;
/* The polls of the going tree that registered nothing: woken waiters'. */
static atomic_t polls_while_going = ATOMIC_INIT(0);

stb_poll_t stb_poll(struct file *file, struct poll_table_struct *wait)
{
	stb_poll_t mask = STB_POLL_DEFAULT;

	/* On the queue first: a store after the check below wakes us. */
	poll_wait(file, &change_queue, wait);
	/*
	 * Pairs with the barrier of stb_wq_has_sleeper() in stb_poll_wake(),
	 * as in sock_poll_wait(): either the store sees this entry, or the
	 * check below sees the store's count.
	 */
	smp_mb();
	if (READ_ONCE(tree_going)) {
		if (poll_does_not_wait(wait))
			atomic_inc(&polls_while_going);
		return mask | STB_POLL_CHANGED;
	}
	if (call_proc_poll(file))
		mask |= STB_POLL_CHANGED;
	return mask;
}

/*
 * Only a queue with waiters is woken: without, a store takes no lock of the
 * queue's. The new count is in place before the test, and stb_poll()'s
 * barrier pairs with the one in the test.
 */
void stb_poll_wake(void)
{
	if (stb_wq_has_sleeper(&change_queue))
		wake_up_interruptible_poll(&change_queue, STB_POLL_CHANGED);
}

static unsigned int change_queue_length(void)
{
	struct list_head *entry;
	unsigned long flags;
	unsigned int n = 0;

	/* Under the lock: the last remove_wait_queue() has let go of it. */
	spin_lock_irqsave(&change_queue.lock, flags);
	list_for_each(entry, stb_wait_list(&change_queue))
		n++;
	spin_unlock_irqrestore(&change_queue.lock, flags);
	return n;
}

/*
 * A waiter that was woken but has not run yet (its CPU busy with a task of
 * higher priority) is still on the queue, and will take itself off it when
 * it runs: the unload waits for that without a bound, as the queue is in
 * this module's memory and a bound would turn the wait into a
 * use-after-free. Once it has waited for more than a few seconds, it says
 * so, once an unload, so that a hanging rmmod can be told from a hung one.
 */
#define STB_WAIT_TOLD_AFTER (3 * HZ)

static unsigned long waits_began;
static bool wait_told;

/* Once an unload, when it has waited for a few seconds. */
static void tell_waiting(unsigned int left)
{
	if (wait_told ||
	    time_before_eq(jiffies, waits_began + STB_WAIT_TOLD_AFTER))
		return;
	wait_told = true;
	stb_printk("[DEBUG] %s: waiting for %u poll waiters to leave\n",
		   "stbtree_exit", left);
}

static void send_waiters_away(void)
{
	unsigned int left;

	for (;;) {
		stb_wake_all_poll(&change_queue, STB_POLL_EVERY | POLLFREE);
		left = change_queue_length();
		if (left == 0)
			return;
		tell_waiting(left);
		usleep_range(1000, 2000);
	}
}

void stb_poll_shutdown(void)
{
	unsigned long until = jiffies + HZ;
	unsigned int waiters;

	waits_began = jiffies;
	wait_told = false;
	WRITE_ONCE(tree_going, true);
	waiters = change_queue_length();
	stb_wake_all_poll(&change_queue, STB_POLL_EVERY | POLLFREE);
	/* Each woken waiter polls once more, while the files are there. */
	while (atomic_read(&polls_while_going) < waiters &&
	       time_before(jiffies, until))
		usleep_range(1000, 2000);
	send_waiters_away();
}

/*
 * The grace period is for epoll's ep_remove_wait_queue, which reads the
 * queue under rcu_read_lock() after a POLLFREE wake-up. Only review guards
 * it: 6.1's module unload and the non-preemptible 4.4's synchronize_sched
 * give the same grace period before the memory goes, and only a
 * preemptible 4.4 kernel could show its absence.
 */
void stb_poll_release(void)
{
	waits_began = jiffies;
	send_waiters_away();
	synchronize_rcu();
}
