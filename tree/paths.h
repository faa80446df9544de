// SPDX-License-Identifier: GPL-2.0
// The two path rules of load and unload, and the lookup of a directory's
// procfs handle by its path.
#pragma once

#include "tree/tree_entry.h"

// The parent path of `p`: everything before its last "/", or the empty text
// when it has none. It is kept in one buffer (path, private to paths.cpp)
// that holds the parent of the row being created or removed: load, unload
// and dirname run one at a time in the module loader.
char *dirname(const char *p);
// That buffer, for the tests that check where dirname answers.
const char *dirname_buffer();

// The last component of `p`, pointing into `p`.
const char *basename(const char *p);

// The handle of the directory row whose path is exactly `d`, or null, which
// stands for the procfs root.
proc_dir_entry *find_proc_dir(const char *d);
proc_dir_entry *find_proc_dir_in(tree_rows rows, const char *d);
