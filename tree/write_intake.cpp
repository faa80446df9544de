// SPDX-License-Identifier: GPL-2.0
#include "tree/write_intake.h"

#include "platform/stb_platform.h"
#include "tree/value.h"

write_intake::write_intake(const char *ubuf, usize count) {
  const usize n = count < write_max ? count : write_max;
  if (n == 0)
    return;
  buffer_ = stb_scratch_from_user(ubuf, n);
  if (buffer_)
    n_ = n;
}

write_intake::~write_intake() {
  if (buffer_)
    stb_scratch_free(buffer_);
}

// All n bytes go, unmeasured: the text is the buffer up to its first NUL
// for every reader of the row, so bytes after a NUL written among them go
// along unseen, and the kernel's strlen, a byte loop, is not run over a
// long write. The buffer is this write's alone, so nothing changes it
// before the store.
ssize write_intake::update_value(tree_entry &entry) const {
  store_text(entry, buffer_, n_, "");
  return length();
}

// The line feed goes right after the text, so here it is measured, once and
// not under the text lock (the buffer ends in a NUL after its n bytes).
ssize write_intake::update_value_with_line_feed(tree_entry &entry) const {
  store_text(entry, buffer_, __builtin_strlen(buffer_), "\n");
  return length();
}
