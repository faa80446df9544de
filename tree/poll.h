// SPDX-License-Identifier: GPL-2.0
// Readers that wait for a change. A file's mask always holds the default
// readiness, plus "changed" (POLLERR | POLLPRI) when its text was stored
// since this open file last showed it: its open, or a show (the read that
// starts at offset 0 and fills the sequential file's buffer).
#pragma once

#include "tree/tree_entry.h"

// A store of the entry's text: counts it and wakes the waiters. Called with
// the text lock held, right after the new text is in place.
void note_change(tree_entry &entry);

// The open file `m` has now shown (or, at open, is about to show) the
// entry's current text. Called with the text lock held.
void note_shown(seq_file *m, const tree_entry &entry);
