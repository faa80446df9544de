// SPDX-License-Identifier: GPL-2.0
// Replacing a row's text.
#pragma once

#include "tree/tree_entry.h"

// The row's text becomes `text` followed by `tail`. A text too long for the
// 512-byte store is cut so that it, the tail and the terminator fit: at most
// 511 characters in all.
void store_text(tree_entry &entry, const char *text, const char *tail);
