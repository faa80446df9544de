// SPDX-License-Identifier: GPL-2.0
// The fixed tree: 102 rows in creation order, and the live store of every
// file's text.
#pragma once

#include "tree/tree_entry.h"

inline constexpr usize tree_size = 102;

// The live table (stbTree, private to table.cpp): every row, in creation
// order, with the file's current text.
tree_rows live_tree();

// The count of stores of a live row's text, which poll compares with what
// an open file last showed: one per row, beside the table, indexed by the
// row's place in it. Null for a row outside the live table (a test's own
// rows), which then has no count. Stored under the text lock and read
// without it, both atomically.
u32 *change_count(const tree_entry &entry);
// One more store of the row's text, for a live row.
void count_change(const tree_entry &entry);
