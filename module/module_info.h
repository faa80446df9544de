// SPDX-License-Identifier: GPL-2.0
// How the kernel sees the module: its metadata strings and the sections of
// its entry points. In the host model none of this applies.
#pragma once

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
