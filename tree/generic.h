// SPDX-License-Identifier: GPL-2.0
// The generic read and write that serve most files.
#pragma once

#include "tree/tree_entry.h"

// Emits the row's text verbatim as the file's whole output.
int default_proc_show(seq_file *m, void *cursor);

// Keeps whatever is written.
ssize default_proc_write(tree_entry *entry, const char *ubuf, usize count);
