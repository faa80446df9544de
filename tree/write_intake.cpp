// SPDX-License-Identifier: GPL-2.0
#include "tree/write_intake.h"

#include "platform/stb_platform.h"
#include "tree/value.h"

// The line feed goes right after the text, so here it is measured, once and
// not under the text lock (the buffer ends in a NUL after its n bytes).
ssize write_intake::update_value_with_line_feed(tree_entry &entry) const {
  store_text(entry, buffer_, __builtin_strlen(buffer_), "\n");
  return length();
}
