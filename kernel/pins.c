// SPDX-License-Identifier: GPL-2.0
/*
 * The kernel's half of the vendor functions' pins: the lookup by name, and
 * a pin on the module that holds an address. The protocol that makes a
 * looked-up name and its pinned module agree (read the module generation,
 * look up, pin, look again if the generation moved) is the core's, in
 * vendor/pins.cpp; the generation is counted in kernel/module_generation.c.
 */
#include <linux/compiler.h>
#include <linux/module.h>
#include <linux/preempt.h>

#include "platform/stb_platform.h"
#include "kernel/stb_compat.h"
#include "kernel/stb_lookup.h"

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
		return STB_PIN_NOT_LIVE; /* going */
	if (READ_ONCE(owner->state) != MODULE_STATE_LIVE) {
		module_put(owner); /* coming: its init may still fail */
		return STB_PIN_NOT_LIVE;
	}
	*pin = owner;
	return STB_PIN_TAKEN;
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
		return STB_PIN_OUTSIDE; /* no module can be told */

	preempt_disable();
	owner = pin_setup.module_address(address);
	if (owner)
		ret = pin_live_module(owner, pin);
	else
		ret = in_kernel_text(address) ? STB_PIN_TAKEN : STB_PIN_OUTSIDE;
	preempt_enable();
	return ret;
}

void stb_unpin_symbol(void *pin)
{
	if (pin)
		module_put(pin);
}
