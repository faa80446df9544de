// SPDX-License-Identifier: GPL-2.0
// The core's side of the trace events (docs/interface.md): whether any is
// wanted, and the short texts their fields are built in. Nothing is built
// while none is wanted: a write then pays one load and one branch per event
// it would have raised.
#pragma once

#include "platform/stb_platform.h"
#include "platform/types.h"

inline bool events_wanted() {
  return __builtin_expect(__atomic_load_n(&stb_events_wanted, __ATOMIC_RELAXED) != 0, 0);
}

// A field of an event: words and numbers, cut (never overrun) at its room,
// which the longest (a window's four numbers and their names) fits.
class event_text {
public:
  event_text() { text_[0] = '\0'; }
  event_text(const event_text &) = delete;
  event_text &operator=(const event_text &) = delete;

  void add(const char *word);
  // A space first unless the text is empty: " 1 0 9" would not read as
  // the call log's "1 0 9".
  void add_number(unsigned long value);
  void add_hex(unsigned long value);
  // name=value, space-separated like the numbers.
  void add_named(const char *name, unsigned long value);
  void add_named_hex(const char *name, unsigned long value);

  const char *text() const { return text_; }

private:
  void add_char(char c);
  void add_digits(unsigned long value);
  void add_hex_digits(unsigned long value);
  void add_separator();

  static constexpr usize room = 96;
  char text_[room];
  usize n_ = 0;
};
