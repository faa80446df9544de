// SPDX-License-Identifier: GPL-2.0
#include "tree/generic.h"

#include "tree/events.h"
#include "tree/locks.h"
#include "tree/poll.h"
#include "tree/text.h"
#include "tree/write_intake.h"

// The text goes out byte for byte: no format is applied and no line feed
// added. The lock keeps a concurrent write from tearing it.
int default_proc_show(seq_file *m, void *) {
  const tree_entry *entry = static_cast<const tree_entry *>(stb_seq_private(m));
  if (!entry)
    return write_refused;
  text_guard guard;
  const usize length = text_length(entry->value);
  stb_seq_write(m, entry->value, length);
  note_shown(m, *entry);
  if (events_wanted())
    stb_event_show(entry->name, entry->value, length);
  return 0;
}

ssize default_proc_write(tree_entry *entry, const char *ubuf, usize count) {
  write_intake intake(ubuf, count);
  if (intake.failed())
    return write_refused;
  return intake.update_value(*entry);
}
