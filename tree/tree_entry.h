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

// The text is not the last member: the kernel's bounds check (gcc's
// -fsanitize=bounds) takes a trailing array for a flexible one and checks no
// index into it, and KASAN puts no redzone between the rows of one global
// table. With a member after it, an index past the text's 512 bytes is
// reported.
struct tree_entry {
  s32 type;
  const char *name;
  proc_dir_entry *pde;
  stb_show_fn show;
  // Bumped at every store of the text, under the text lock: a reader that
  // showed an older count has not seen the current text (poll).
  u32 events;
  char value[value_size];
  write_handler write;
};

// A run of rows to create or remove, in row order.
struct tree_rows {
  tree_entry *first;
  usize count;

  tree_entry *begin() const { return first; }
  tree_entry *end() const { return first + count; }
};
