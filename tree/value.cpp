// SPDX-License-Identifier: GPL-2.0
#include "tree/value.h"

#include "tree/locks.h"
#include "tree/poll.h"
#include "tree/text.h"

inline constexpr usize text_max = value_size - 1;

namespace {

// At most `limit`: a write's text may be far longer than the store, and it
// is measured with interrupts off.
usize bounded_length(const char *s, usize limit) {
  usize n = 0;
  while (n < limit && s[n] != '\0')
    ++n;
  return n;
}

} // namespace

// The kernel's memmove, not a byte loop: a long text is most of a write's own
// cost, and the text may be the row's own one (a set by path of what a read
// gave). It is measured under the lock, with the copy: another writer may
// change the row's own text in between, and a length taken before would
// store part of one text with the end of the other. Writing the same text
// again changes nothing a reader can see.
void store_text(tree_entry &entry, const char *text, const char *tail) {
  const usize tail_len = text_length(tail);

  text_guard guard;
  const usize text_len = bounded_length(text, text_max - tail_len);
  __builtin_memmove(entry.value, text, text_len);
  __builtin_memcpy(entry.value + text_len, tail, tail_len);
  entry.value[text_len + tail_len] = '\0';
  note_change(entry);
}
