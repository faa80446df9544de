// SPDX-License-Identifier: GPL-2.0
// The one set of file operations behind every file: open and write find the
// row in the file's procfs private data and hand over to the row's own show
// or write; poll is in tree/poll.cpp. Read, seek and release are the
// kernel's sequential-file ones.
#include "platform/stb_platform.h"
#include "tree/events.h"
#include "tree/poll.h"
#include "tree/tree_entry.h"
#include "tree/write_intake.h"

namespace {

tree_entry *entry_of(const inode *node) {
  return static_cast<tree_entry *>(stb_pde_data(node));
}

// The write's event (tree/events.h), with the bytes it takes: read for the
// event just before the handler reads them itself, so that a write without
// events pays only the test. (Bytes that another thread of the writer
// changes during the write may differ between the two reads.)
__attribute__((noinline, cold)) long traced_write(tree_entry *entry, const char *ubuf,
                                                  unsigned long count) {
  const write_intake bytes(ubuf, count);
  const long result = entry->write(entry, ubuf, count);
  stb_event_write(entry->name, count, bytes.failed() ? "" : bytes.text(),
                  static_cast<unsigned long>(bytes.length()), result);
  return result;
}

} // namespace

extern "C" int call_proc_open(inode *node, file *f) {
  tree_entry *entry = entry_of(node);
  if (!entry || !entry->show)
    return write_refused;
  const int result = stb_single_open(f, entry->show, entry);
  if (result == 0)
    note_shown(stb_file_seq(f), *entry);
  return result;
}

// The file position plays no part: every write replaces the whole text.
extern "C" long call_proc_write(file *f, const char *ubuf, unsigned long count, long long *) {
  auto *entry = static_cast<tree_entry *>(stb_file_pde_data(f));
  if (!entry)
    return write_refused;
  // (the events' test first: the handler's address then loads straight into
  // the register the call goes through, one instruction less on ARM)
  if (events_wanted())
    return entry->write ? traced_write(entry, ubuf, count) : write_refused;
  if (!entry->write)
    return write_refused;
  return entry->write(entry, ubuf, count);
}
