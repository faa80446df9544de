/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Address of a kernel symbol by name, for the two modules' glue.
 *
 * kallsyms_lookup_name is exported up to 5.6. From 5.7 it is not, and its own
 * address is found once through a kprobe on it (the kprobe only resolves the
 * name and is removed at once). The first caller does that in process
 * context, under a mutex; later callers reuse the address.
 */
#ifndef STB_LOOKUP_H
#define STB_LOOKUP_H

#include <linux/kallsyms.h>

#include "kernel/stb_compat.h"

#ifdef STB_KALLSYMS_UNEXPORTED
#include <linux/kprobes.h>
#include <linux/mutex.h>

typedef unsigned long (*stb_kallsyms_fn)(const char *name);

static DEFINE_MUTEX(stb_kallsyms_lock);

static unsigned long stb_kallsyms_lookup_name(const char *name)
{
	static stb_kallsyms_fn lookup;
	stb_kallsyms_fn fn;

	mutex_lock(&stb_kallsyms_lock);
	if (!lookup) {
		struct kprobe kp = { .symbol_name = "kallsyms_lookup_name" };

		if (register_kprobe(&kp) == 0) {
			lookup = (stb_kallsyms_fn)kp.addr;
			unregister_kprobe(&kp);
		}
	}
	fn = lookup;
	mutex_unlock(&stb_kallsyms_lock);

	return fn ? fn(name) : 0;
}
#else
static unsigned long stb_kallsyms_lookup_name(const char *name)
{
	return kallsyms_lookup_name(name);
}
#endif

#endif /* STB_LOOKUP_H */
