/* SPDX-License-Identifier: GPL-2.0 */
// Fixed-width types for the freestanding core: it includes no library headers.
#pragma once

using u8 = unsigned char;
using u32 = unsigned int;
using s32 = int;
using usize = decltype(sizeof 0);
using ssize = long;
// An integer as wide as a pointer (unsigned long is, on every Linux ABI):
// for driver handles that may be pointers.
using uptr = unsigned long;

static_assert(sizeof(u32) == 4 && sizeof(s32) == 4, "the drivers speak 32-bit");
static_assert(sizeof(ssize) == sizeof(void *), "ssize_t is pointer-sized");
static_assert(sizeof(uptr) == sizeof(void *),
	      "a handle that may be a pointer fits one");
