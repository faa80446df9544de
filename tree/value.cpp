// SPDX-License-Identifier: GPL-2.0
#include "tree/value.h"

#include "tree/locks.h"
#include "tree/text.h"

namespace {

inline constexpr usize text_max = value_size - 1;

bool holds(const char *value, const char *text, usize text_len, const char *tail) {
  for (usize i = 0; i < text_len; ++i) {
    if (value[i] != text[i])
      return false;
  }
  return same_text(value + text_len, tail);
}

} // namespace

void store_text(tree_entry &entry, const char *text, const char *tail) {
  const usize tail_len = text_length(tail);
  usize text_len = text_length(text);
  if (text_len > text_max - tail_len)
    text_len = text_max - tail_len;

  text_guard guard;
  if (holds(entry.value, text, text_len, tail))
    return;
  usize n = 0;
  for (usize i = 0; i < text_len; ++i)
    entry.value[n++] = text[i];
  for (usize i = 0; i < tail_len; ++i)
    entry.value[n++] = tail[i];
  entry.value[n] = '\0';
}
