// SPDX-License-Identifier: GPL-2.0
// Turning rows into procfs entries at load, and removing them at unload.
#pragma once

#include "tree/tree_entry.h"

// Every file is readable and writable in mode; read-only files refuse writes
// in their own handler, since a mode does not stop root.
inline constexpr unsigned int file_mode = 0666;

// Creates the rows in order. A row that cannot be created is logged and
// skipped; the rows beneath a directory that failed land in the root.
void create_tree(tree_rows rows);

// Removes the rows that were created, in reverse order, so that every entry
// goes before the directory that holds it.
void remove_tree(tree_rows rows);
