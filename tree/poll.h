// SPDX-License-Identifier: GPL-2.0
// Readers that wait for a change. A file's mask always holds the default
// readiness, plus "changed" (POLLERR | POLLPRI) when its text was stored
// since this open file last showed it: its open, or a show (the read that
// starts at offset 0 and fills the sequential file's buffer).
#pragma once

#include "platform/stb_platform.h"
#include "tree/table.h"
#include "tree/tree_entry.h"

// A store of the entry's text: counts it and wakes the waiters. Called with
// the text lock held, right after the new text is in place; inline, as every
// write runs it. The count is read without the text lock by poll: an atomic store keeps
// that read whole. It is in place before the home asks whether anyone
// waits (a full barrier, then the queue's list), and a waiter is on the
// list, then has a full barrier, before it reads the count: one of the two
// sees the other. The wake-up takes only the queue's own lock, which may be
// taken with interrupts off, and only when someone waits.
inline void note_change(tree_entry &entry) {
  count_change(entry);
  stb_poll_wake();
}

// The open file `m` has now shown (or, at open, is about to show) the
// entry's current text. Called with the text lock held.
void note_shown(seq_file *m, const tree_entry &entry);
