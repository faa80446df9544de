// SPDX-License-Identifier: GPL-2.0
#include "tree/poll.h"

#include "platform/stb_platform.h"
#include "tree/table.h"

namespace {

u32 events_of(const tree_entry &entry) {
  const u32 *count = change_count(entry);
  return count ? __atomic_load_n(count, __ATOMIC_RELAXED) : 0;
}

} // namespace

void note_shown(seq_file *m, const tree_entry &entry) {
  stb_seq_set_poll_event(m, static_cast<int>(events_of(entry)));
}

// The home's poll has put the file on the module's wait queue before this
// call, so a store after this read wakes it.
extern "C" int call_proc_poll(file *f) {
  const seq_file *m = stb_file_seq(f);
  const auto *entry = m ? static_cast<const tree_entry *>(stb_seq_private(m)) : nullptr;
  if (!entry)
    return 0;
  return stb_seq_poll_event(m) != static_cast<int>(events_of(*entry));
}
