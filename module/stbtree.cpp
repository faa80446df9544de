// SPDX-License-Identifier: GPL-2.0
// stbtree.ko's entry points and identity: what the kernel's loader sees of
// the module. Load builds the whole tree and never fails: a row that cannot
// be created is logged and skipped. Unload removes what load created.
#include "platform/stb_platform.h"
#include "tree/build.h"
#include "tree/table.h"

// The metadata strings and the sections of the entry points; in the host
// model none of this applies.
#ifdef STB_KERNEL

// One "tag=text" string in the module's .modinfo section, as modinfo shows it.
#define STB_MODULE_INFO(tag, text)                                                                 \
  [[gnu::used, gnu::section(".modinfo"), gnu::aligned(1)]] static const char modinfo_##tag[] =     \
      #tag "=" text

// Entry points in the sections the loader frees after init or keeps only for
// unload.
#define STB_INIT [[gnu::section(".init.text"), gnu::cold]]
#define STB_EXIT [[gnu::section(".exit.text"), gnu::cold]]

// The names the loader calls.
#define STB_MODULE_ENTRY_POINTS(init, exit)                                                        \
  extern "C" int init_module(void) __attribute__((alias(#init), copy(init)));                      \
  extern "C" void cleanup_module(void) __attribute__((alias(#exit), copy(exit)))

#else

#define STB_MODULE_INFO(tag, text) static_assert(true, "")
#define STB_INIT
#define STB_EXIT
#define STB_MODULE_ENTRY_POINTS(init, exit) static_assert(true, "")

#endif

STB_MODULE_INFO(license, "GPL");
STB_MODULE_INFO(description, "StbTree module for HiSilicon STB hardware");
#ifndef STB_IN_KERNEL_TREE
// Built outside the kernel tree, the module still carries the in-tree mark the
// box's kernel expects; an in-tree build gets it from the kernel's own tools.
STB_MODULE_INFO(intree, "Y");
#endif

extern "C" STB_INIT int stbtree_init(void) {
  stb_pin_setup();
  stb_watch_modules();
  create_tree(live_tree());
  return 0;
}

// Waiters in poll, select and epoll hold entries on the module's wait queue:
// they are sent away before the files go and detached after, so that none
// outlives the module.
extern "C" STB_EXIT void stbtree_exit(void) {
  stb_poll_shutdown();
  remove_tree(live_tree());
  stb_poll_release();
  stb_unwatch_modules(); // no handler runs once the files are gone
}

STB_MODULE_ENTRY_POINTS(stbtree_init, stbtree_exit);
