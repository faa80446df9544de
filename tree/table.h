// SPDX-License-Identifier: GPL-2.0
// The fixed tree: 102 rows in creation order, and the live store of every
// file's text.
#pragma once

#include "tree/tree_entry.h"

inline constexpr usize tree_size = 102;

// The live table (stbTree, private to table.cpp): every row, in creation
// order, with the file's current text.
tree_rows live_tree();
