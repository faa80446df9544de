// SPDX-License-Identifier: GPL-2.0
#include "tree/value.h"

#include "tree/locks.h"
#include "tree/poll.h"
#include "tree/text.h"

inline constexpr usize text_max = value_size - 1;

namespace {

// At most `limit`: the row's own text is measured with interrupts off.
usize bounded_length(const char *s, usize limit) {
  usize n = 0;
  while (n < limit && s[n] != '\0')
    ++n;
  return n;
}

// With the text lock held, after the text's `text_len` characters: the tail,
// the terminator, and the change counted. The tail is a line feed or nothing:
// a byte loop, not the kernel's memcpy, whose setup alone is more.
void finish_text(tree_entry &entry, usize text_len, const char *tail) {
  char *end = entry.value + text_len;
  while (*tail != '\0')
    *end++ = *tail++;
  *end = '\0';
  note_change(entry);
}

} // namespace

// Nothing else can change a write's scratch text, so its length, taken
// before the lock, still holds under it, and the text cannot overlap the
// row's. The kernel's memcpy, not a byte loop: a long text is most of a
// write's own cost. Writing the same text again changes nothing a reader can
// see.
void store_text(tree_entry &entry, const char *text, usize length, const char *tail) {
  const usize tail_len = text_length(tail);
  const usize text_len = length < text_max - tail_len ? length : text_max - tail_len;

  text_guard guard;
  __builtin_memcpy(entry.value, text, text_len);
  finish_text(entry, text_len, tail);
}

// The same without a tail: a write's text as it came.
void store_text(tree_entry &entry, const char *text, usize length) {
  const usize text_len = length < text_max ? length : text_max;

  text_guard guard;
  __builtin_memcpy(entry.value, text, text_len);
  finish_text(entry, text_len, "");
}

// Another writer may change the row's own text until the lock is held: a
// length taken before would store part of one text with the end of the
// other. Measured with the copy, under the lock; memmove, since the text may
// be the row's own.
void store_text(tree_entry &entry, const char *text, const char *tail) {
  const usize tail_len = text_length(tail);

  text_guard guard;
  const usize text_len = bounded_length(text, text_max - tail_len);
  __builtin_memmove(entry.value, text, text_len);
  finish_text(entry, text_len, tail);
}
