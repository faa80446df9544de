// SPDX-License-Identifier: GPL-2.0
// Other kernel code sets a file's text by path through this function, which
// it finds by symbol name. It may be called where sleeping is not allowed:
// it takes only the short text lock.
#include "platform/stb_platform.h"
#include "tree/events.h"
#include "tree/table.h"
#include "tree/text.h"
#include "tree/value.h"

// The text gets a line feed; a text longer than 510 characters is cut so that
// the line feed and the terminator still fit.
namespace {

int set_value(const char *path, const char *text) {
  for (tree_entry &entry : live_tree()) {
    if (same_text(entry.name, path)) {
      store_text(entry, text, "\n");
      return 1;
    }
  }
  return 0;
}

} // namespace

extern "C" int stbtree_set_value(const char *path, const char *text) {
  const int result = set_value(path, text);
  if (events_wanted())
    stb_event_set_value(path, text, result);
  return result;
}
