// SPDX-License-Identifier: GPL-2.0
// The fixed tree: 102 rows in creation order, and the live store of every
// file's text.
#pragma once

#include "tree/tree_entry.h"

inline constexpr usize tree_size = 102;

struct tree_table {
  tree_entry row[tree_size];

  tree_entry *begin() { return row; }
  tree_entry *end() { return row + tree_size; }
  tree_rows all() { return {row, tree_size}; }
};

extern tree_table stbTree;
