// SPDX-License-Identifier: GPL-2.0
// Replacing a row's text.
#pragma once

#include "tree/tree_entry.h"

// The row's text becomes `text` followed by `tail`. A text too long for the
// 512-byte store is cut so that it, the tail and the terminator fit: at most
// 511 characters in all.

// A text that only its caller holds (a write's scratch buffer): its first
// `length` bytes, of which a reader sees those before the first NUL, and no
// more than fit. Under the lock they are only copied.
void store_text(tree_entry &entry, const char *text, usize length, const char *tail);
// The same with no tail.
void store_text(tree_entry &entry, const char *text, usize length);

// A text that may be the row's own (a set by path of what a read gave): it is
// measured under the lock, with the copy.
void store_text(tree_entry &entry, const char *text, const char *tail);
