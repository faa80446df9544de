// SPDX-License-Identifier: GPL-2.0
// The common first and last steps of every write handler.
#pragma once

#include "tree/tree_entry.h"

// At most 512 bytes are taken per write; a longer write is consumed in part.
inline constexpr usize write_max = 512;

// Copies the written bytes into a scratch buffer and terminates them; the
// buffer goes when the intake goes out of scope, on every path out of the
// handler. The written text runs to the first NUL: nothing is trimmed, so a
// trailing line feed is part of it.
//
// The text store holds 511 characters: a 512-character text is kept cut to
// 511 by every handler, which still consumes all 512 bytes.
class write_intake {
public:
  write_intake(const char *ubuf, usize count);
  ~write_intake();
  write_intake(const write_intake &) = delete;
  write_intake &operator=(const write_intake &) = delete;

  // An empty write, no memory or a fault in the user's buffer: the handler
  // refuses the write without a message.
  bool failed() const { return buffer_ == nullptr; }

  const char *text() const { return buffer_; }
  ssize length() const { return static_cast<ssize>(n_); }

  // The value update: the row's text becomes the written text; returns n.
  ssize update_value(tree_entry &entry) const;
  // The same, with one line feed after the written text.
  ssize update_value_with_line_feed(tree_entry &entry) const;

private:
  char *buffer_ = nullptr;
  usize n_ = 0;
};
