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

ssize write_intake::update_value(tree_entry &entry) const {
  store_text(entry, buffer_, "");
  return length();
}

ssize write_intake::update_value_with_line_feed(tree_entry &entry) const {
  store_text(entry, buffer_, "\n");
  return length();
}
