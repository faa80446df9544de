// SPDX-License-Identifier: GPL-2.0
// Texts are NUL-terminated byte strings. The core includes no library, so the
// few comparisons it needs live here; they are constexpr so that the table's
// compile-time checks can use them too.
#pragma once

#include "platform/types.h"

constexpr usize text_length(const char *s) {
  usize n = 0;
  while (s[n] != '\0')
    ++n;
  return n;
}

// Exact, case-sensitive comparison of two whole texts.
constexpr bool same_text(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// True when `s` starts with all of `prefix`: only prefix's characters count.
constexpr bool begins_with(const char *s, const char *prefix) {
  for (; *prefix != '\0'; ++s, ++prefix) {
    if (*s != *prefix)
      return false;
  }
  return true;
}

// True when the first `n` characters of `s` are exactly the whole of `t`.
constexpr bool same_prefix(const char *s, usize n, const char *t) {
  for (usize i = 0; i < n; ++i) {
    if (t[i] == '\0' || s[i] != t[i])
      return false;
  }
  return t[n] == '\0';
}

// Index of the last '/' in `p`, or 0 when there is none.
constexpr usize last_slash(const char *p) {
  usize slash = 0;
  for (usize i = 0; p[i] != '\0'; ++i) {
    if (p[i] == '/')
      slash = i;
  }
  return slash;
}
