// SPDX-License-Identifier: GPL-2.0
/*
 * The kernel home of the platform interface (platform/stb_platform.h): the
 * procfs, seq_file, scratch buffer, printk, lock and symbol lookup
 * calls of the module's C++ core, and its one file-operations record.
 *
 * The core defines the module's entry points and metadata itself; this file
 * only adapts kernel calls to plain C types.
 */
#include <linux/atomic.h>
#include <linux/delay.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/notifier.h>
#include <linux/poll.h>
#include <linux/preempt.h>
#include <linux/proc_fs.h>
#include <linux/rcupdate.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include "platform/stb_platform.h"
#include "kernel/stb_compat.h"
#include "kernel/stb_lookup.h"

static DEFINE_SPINLOCK(text_lock);
static DEFINE_MUTEX(device_lock);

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

static stb_poll_t stb_poll(struct file *file, struct poll_table_struct *wait)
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

static int stb_open(struct inode *inode, struct file *file)
{
	return call_proc_open(inode, file);
}

static ssize_t stb_write(struct file *file, const char __user *ubuf,
			 size_t count, loff_t *pos)
{
	return call_proc_write(file, (const char __force *)ubuf, count, pos);
}

#ifdef STB_PROC_OPS
static const struct proc_ops operations = {
	.proc_open = stb_open,
	.proc_read = seq_read,
	.proc_lseek = seq_lseek,
	.proc_write = stb_write,
	.proc_release = single_release,
	.proc_poll = stb_poll,
};
#else
static const struct file_operations operations = {
	.owner = THIS_MODULE,
	.open = stb_open,
	.read = seq_read,
	.llseek = seq_lseek,
	.write = stb_write,
	.release = single_release,
	.poll = stb_poll,
};
#endif

struct proc_dir_entry *stb_proc_mkdir(const char *name,
				      struct proc_dir_entry *parent)
{
	return proc_mkdir(name, parent);
}

struct proc_dir_entry *stb_proc_create_data(const char *name, unsigned int mode,
					    struct proc_dir_entry *parent,
					    void *data)
{
	return proc_create_data(name, mode, parent, &operations, data);
}

void stb_remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
	remove_proc_entry(name, parent);
}

void *stb_pde_data(const struct inode *inode)
{
	return pde_data(inode);
}

struct inode *stb_file_inode(const struct file *file)
{
	return file_inode(file);
}

int stb_single_open(struct file *file, stb_show_fn show, void *data)
{
	return single_open(file, show, data);
}

void *stb_seq_private(const struct seq_file *m)
{
	return m->private;
}

void stb_seq_write(struct seq_file *m, const char *bytes, unsigned long len)
{
	seq_write(m, bytes, len);
}

struct seq_file *stb_file_seq(const struct file *file)
{
	return file->private_data;
}

int stb_seq_poll_event(const struct seq_file *m)
{
	return READ_ONCE(m->poll_event);
}

void stb_seq_set_poll_event(struct seq_file *m, int event)
{
	WRITE_ONCE(m->poll_event, event);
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

char *stb_scratch_from_user(const char *from_user, unsigned long n)
{
	const char __user *from = (const char __force __user *)from_user;
	char *buffer;

#ifdef STB_MEMDUP_USER_NUL
	buffer = memdup_user_nul(from, n);
	return IS_ERR(buffer) ? NULL : buffer;
#else
	/*
	 * memdup_user_nul came with 4.5: the same steps by hand (copy_from_user
	 * checks the range itself).
	 */
	buffer = kmalloc(n + 1, GFP_KERNEL);
	if (!buffer)
		return NULL;
	if (copy_from_user(buffer, from, n)) {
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

void stb_printk(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

unsigned long stb_lookup_name(const char *name)
{
	return stb_kallsyms_lookup_name(name);
}

/*
 * The vendor modules' pins. A looked-up address is either in a module or in
 * the kernel's own text; anything else is refused.
 *
 * - In a module: called only while the module is live. kallsyms finds the
 *   symbols of a module that is still coming (its init running) and of one
 *   that is going, and try_module_get refuses only the going one. A coming
 *   module has not finished starting, and if its init fails the kernel
 *   frees it whatever its reference count: a pin on it protects nothing.
 *   So the pin is taken, and then kept only if the module is live.
 * - In no module: built into the kernel only where the kernel's own
 *   core_kernel_text says so (the text of vmlinux, and its init text only
 *   while booting). Any other address is code whose module went between
 *   the lookup and the pin: refused like a going module.
 *
 * __module_address must run with preemption off (or under module_mutex),
 * and the state check and the pin are in the same section: a module that
 * fails its init or is unloaded is freed only after a grace period that
 * waits for this section. Neither helper is exported by every kernel
 * (__module_address from 5.12 on, core_kernel_text never), so both are
 * found once by name at load. Every pin is taken under the device lock.
 */
typedef struct module *(*stb_module_address_fn)(unsigned long address);
typedef int (*stb_kernel_text_fn)(unsigned long address);

static struct {
	stb_module_address_fn module_address;
	stb_kernel_text_fn core_kernel_text;
} pin_setup;

static void find_pin_helpers(void)
{
	const char *missing = NULL, *refused = NULL;
	unsigned long address;

#ifdef STB_MODULE_ADDRESS_UNEXPORTED
	address = stb_kallsyms_lookup_name("__module_address");
	pin_setup.module_address = (stb_module_address_fn)address;
#else
	pin_setup.module_address = __module_address;
#endif
	address = stb_kallsyms_lookup_name("core_kernel_text");
	pin_setup.core_kernel_text = (stb_kernel_text_fn)address;

	if (!pin_setup.module_address) {
		missing = "__module_address";
		refused = "every vendor function (no module can be pinned)";
	} else if (!pin_setup.core_kernel_text) {
		missing = "core_kernel_text";
		refused =
			"vendor functions outside a module (the kernel's own text cannot be told)";
	}
	if (missing)
		stb_printk("[ERROR] %s: %s not found: refusing %s\n",
			   "stb_pin_setup", missing, refused);
}

/*
 * Where kallsyms_lookup_name is exported (up to 5.6, the boxes' 4.4), the
 * helpers are found at load. Where it is not, every lookup first needs the
 * kprobe that finds it, and a kprobe armed and removed in every module
 * init left the VM's CPUs stuck in tight insmod and rmmod cycles (an RCU
 * stall and a soft lockup in the loader's process): there they are found
 * at the first pin instead, under the device lock like every pin.
 */
static bool pin_helpers_found;

void stb_pin_setup(void)
{
#ifndef STB_KALLSYMS_UNEXPORTED
	find_pin_helpers();
	pin_helpers_found = true;
#endif
}

/* With preemption off. */
static int pin_live_module(struct module *owner, void **pin)
{
	if (!try_module_get(owner))
		return -1; /* going */
	if (READ_ONCE(owner->state) != MODULE_STATE_LIVE) {
		module_put(owner); /* coming: its init may still fail */
		return -1;
	}
	*pin = owner;
	return 0;
}

static bool in_kernel_text(unsigned long address)
{
	return pin_setup.core_kernel_text &&
	       pin_setup.core_kernel_text(address);
}

int stb_pin_symbol(unsigned long address, void **pin)
{
	struct module *owner;
	int ret;

	*pin = NULL;
	if (!pin_helpers_found) {
		find_pin_helpers();
		pin_helpers_found = true;
	}
	if (!pin_setup.module_address)
		return -1;

	preempt_disable();
	owner = pin_setup.module_address(address);
	if (owner)
		ret = pin_live_module(owner, pin);
	else
		ret = in_kernel_text(address) ? 0 : -1;
	preempt_enable();
	return ret;
}

void stb_unpin_symbol(void *pin)
{
	if (pin)
		module_put(pin);
}

/*
 * The module generation: a count of module events, so that a pin can tell
 * that no module came or went since its lookup began, and skip a second
 * lookup (a scan of every kernel symbol). What the kernel guarantees, in
 * 4.4's kernel/module.c and 6.1's kernel/module/main.c alike:
 *
 * - A module is findable (by kallsyms and __module_address) from its
 *   formation on: complete_formation() sets MODULE_STATE_COMING, with its
 *   memory allocated at its final address; UNFORMED ones are skipped. The
 *   COMING event follows (4.4: in complete_formation; 6.1: in
 *   prepare_coming_module), and only then can do_init_module() set
 *   MODULE_STATE_LIVE (and send LIVE). A load that fails after forming
 *   never reaches LIVE.
 * - A module's memory is freed only after it is unlinked from the module
 *   list and tree and a grace period has passed (free_module(), and the
 *   failure paths of load_module() and do_init_module()): a pin that found
 *   it with preemption off still sees it allocated. Allocated modules never
 *   share an address with each other or with the kernel's text.
 *
 * So a pinned live module whose COMING event was already counted before
 * the lookup began was allocated there all along, and the address the
 * lookup gave in it was its own. Every event counts (COMING, LIVE, GOING),
 * which is more than that needs.
 *
 * The barriers: the value-returning increment is fully ordered, so the
 * module's formation is visible before the count, and the count before
 * the state that the kernel stores after the notifier returns (LIVE). A
 * read is ordered after everything the caller read before it (the pin's
 * state check), so a pin that saw a module live reads a count that
 * includes that module's COMING event; and before everything it reads
 * after (the lookup), so a lookup after a count that includes a module's
 * COMING event sees that module formed, and nothing freed to make room
 * for it.
 *
 * The notifier has the highest priority, so that no earlier notifier can
 * stop the chain before it: 4.4 ignores what the COMING chain returns, and
 * would let such a module become live uncounted. It is unregistered at
 * unload after the last file is gone (no handler runs) and before the
 * module's memory goes: the unregistration waits for a running callback.
 * A count of unsigned long does not wrap between two reads of one write.
 * Should the kernel refuse the notifier, every read is a new value, and
 * every pin looks its name up again.
 */
static atomic_long_t module_generation = ATOMIC_LONG_INIT(0);
static bool watching_modules;

static int count_module_event(struct notifier_block *nb, unsigned long event,
			      void *data)
{
	atomic_long_inc_return(&module_generation);
	return NOTIFY_DONE;
}

static struct notifier_block module_events = {
	.notifier_call = count_module_event,
	.priority = INT_MAX,
};

void stb_watch_modules(void)
{
	int err = register_module_notifier(&module_events);

	watching_modules = err == 0;
	if (err)
		stb_printk("[ERROR] %s: module notifier refused (%d): %s\n",
			   __func__, err,
			   "every vendor function looked up twice");
}

void stb_unwatch_modules(void)
{
	if (watching_modules)
		unregister_module_notifier(&module_events);
	watching_modules = false;
}

unsigned long stb_module_generation(void)
{
	unsigned long generation;

	if (!watching_modules)
		return atomic_long_inc_return(&module_generation);
	smp_rmb(); /* after what the caller read before: the pin's state */
	generation = atomic_long_read(&module_generation);
	smp_rmb(); /* before what it reads next: the lookup */
	return generation;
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
