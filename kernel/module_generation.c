// SPDX-License-Identifier: GPL-2.0
/*
 * The module generation, which the pins' protocol (vendor/pins.cpp) reads
 * to skip a second lookup when no module came or went.
 */
#include <linux/atomic.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/notifier.h>

#include "platform/stb_platform.h"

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
