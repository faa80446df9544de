// SPDX-License-Identifier: GPL-2.0
#include "tree/write_intake.h"

#include "platform/stb_platform.h"
#include "tree/value.h"

// The text is measured here, once, and not under the text lock: the buffer
// is this write's alone and ends in a NUL after its n bytes, so the kernel's
// strlen stops within them.
write_intake::write_intake(const char *ubuf, usize count) {
  const usize n = count < write_max ? count : write_max;
  if (n == 0)
    return;
  buffer_ = stb_scratch_from_user(ubuf, n);
  if (buffer_) {
    n_ = n;
    text_length_ = __builtin_strlen(buffer_);
  }
}

write_intake::~write_intake() {
  if (buffer_)
    stb_scratch_free(buffer_);
}

ssize write_intake::update_value(tree_entry &entry) const {
  store_text(entry, buffer_, text_length_, "");
  return length();
}

ssize write_intake::update_value_with_line_feed(tree_entry &entry) const {
  store_text(entry, buffer_, text_length_, "\n");
  return length();
}
