// SPDX-License-Identifier: GPL-2.0
#include "tree/value.h"

#include "tree/locks.h"
#include "tree/poll.h"
#include "tree/text.h"

inline constexpr usize text_max = value_size - 1;

// The kernel's memmove, not a byte loop: a long text is most of a write's own
// cost, and the text may be the row's own one (a set by path of what a read
// gave). Writing the same text again changes nothing a reader can see.
void store_text(tree_entry &entry, const char *text, const char *tail) {
  const usize tail_len = text_length(tail);
  usize text_len = text_length(text);
  if (text_len > text_max - tail_len)
    text_len = text_max - tail_len;

  text_guard guard;
  __builtin_memmove(entry.value, text, text_len);
  __builtin_memcpy(entry.value + text_len, tail, tail_len);
  entry.value[text_len + tail_len] = '\0';
  note_change(entry);
}
