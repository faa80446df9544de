// SPDX-License-Identifier: GPL-2.0
// The common first and last steps of every write handler.
#pragma once

#include "platform/stb_platform.h"
#include "tree/tree_entry.h"
#include "tree/value.h"

// At most 512 bytes are taken per write; a longer write is consumed in part.
inline constexpr usize write_max = 512;

// Copies the written bytes into a scratch buffer and terminates them; the
// buffer goes when the intake goes out of scope, on every path out of the
// handler. The written text runs to the first NUL: nothing is trimmed, so a
// trailing line feed is part of it.
//
// The text store holds 511 characters: a 512-character text is kept cut to
// 511 by every handler, which still consumes all 512 bytes.
//
// Its steps are defined here, so that each handler's write runs them in line:
// a generic write is little more than they are.
class write_intake {
public:
  write_intake(const char *ubuf, usize count) {
    const usize n = count < write_max ? count : write_max;
    if (n == 0)
      return;
    buffer_ = stb_scratch_from_user(ubuf, n);
    if (buffer_)
      n_ = n;
  }
  ~write_intake() {
    if (buffer_)
      stb_scratch_free(buffer_);
  }
  write_intake(const write_intake &) = delete;
  write_intake &operator=(const write_intake &) = delete;

  // An empty write, no memory or a fault in the user's buffer: the handler
  // refuses the write without a message.
  bool failed() const { return buffer_ == nullptr; }

  const char *text() const { return buffer_; }
  ssize length() const { return static_cast<ssize>(n_); }

  // The value update: the row's text becomes the written text; returns n.
  // All n bytes go, unmeasured: the text is the buffer up to its first NUL
  // for every reader of the row, so bytes after a NUL written among them go
  // along unseen, and the kernel's strlen, a byte loop, is not run over a
  // long write. The buffer is this write's alone, so nothing changes it
  // before the store.
  ssize update_value(tree_entry &entry) const {
    store_text(entry, buffer_, n_);
    return length();
  }
  // The same, with one line feed after the written text.
  ssize update_value_with_line_feed(tree_entry &entry) const;

private:
  char *buffer_ = nullptr;
  usize n_ = 0;
};
