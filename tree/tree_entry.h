// SPDX-License-Identifier: GPL-2.0
// One row of the tree: a procfs directory or file, and for a file the
// operations that serve it and its current text.
#pragma once

#include "platform/stb_platform.h"
#include "platform/types.h"

inline constexpr s32 ENTRY_DIR = 1;
inline constexpr s32 ENTRY_FILE = 2;

// A text holds at most 511 characters and its terminator.
inline constexpr usize value_size = 512;
// Paths are relative to /proc; the longest in the table has 35 characters.
inline constexpr usize name_max = 99;

struct tree_entry;

// Takes the row, the user-space bytes and their count; returns the number of
// bytes consumed or write_refused.
using write_handler = ssize (*)(tree_entry *entry, const char *ubuf, usize count);

// A refused write, which changes nothing; the kernel hands it on to user
// space as EPERM (it is -EPERM). An open or a show without its row refuses
// with it too.
inline constexpr ssize write_refused = -1;

// The text is the last member. The debug kernel's build still checks every
// index into it: the core's objects get -fsanitize=bounds-strict there,
// which, unlike plain -fsanitize=bounds, does not take a trailing array for
// a flexible one. How often each row's text was stored (for poll) is kept
// beside the table, not in the row (tree/table.h).
struct tree_entry {
  s32 type;
  const char *name;
  proc_dir_entry *pde;
  stb_show_fn show;
  write_handler write;
  char value[value_size];
};

// A run of rows to create or remove, in row order.
struct tree_rows {
  tree_entry *first;
  usize count;

  tree_entry *begin() const { return first; }
  tree_entry *end() const { return first + count; }
};
