// SPDX-License-Identifier: GPL-2.0
#include "tree/build.h"

#include "platform/stb_platform.h"
#include "tree/paths.h"
#include "tree/text.h"

namespace {

// The name an entry is created and removed by, below its parent. A file
// below "bus" goes into the kernel's own /proc/bus, which has no row of its
// own: it is created under the root by its full path.
const char *entry_name(const tree_entry &entry, const char *parent_path) {
  if (entry.type == ENTRY_FILE && same_text(parent_path, "bus"))
    return entry.name;
  return basename(entry.name);
}

void create_entry(tree_rows rows, tree_entry &entry) {
  const char *parent_path = dirname(entry.name);
  proc_dir_entry *parent = find_proc_dir_in(rows, parent_path);

  switch (entry.type) {
  case ENTRY_DIR:
    entry.pde = stb_proc_mkdir(entry_name(entry, parent_path), parent);
    break;
  case ENTRY_FILE:
    entry.pde = stb_proc_create_data(entry_name(entry, parent_path), file_mode, parent, &entry);
    break;
  default:
    stb_printk("[ERROR] Invalid type %d\n", entry.type);
    return;
  }
  if (!entry.pde)
    stb_printk("[ERROR] Could not create entry %s\n", entry.name);
}

// Only rows this module created are removed, by the name they were created
// by: a row that failed or has an unknown type may share its name with
// another owner's entry, which must stay.
void remove_entry(tree_rows rows, const tree_entry &entry) {
  if (!entry.pde)
    return;
  const char *parent_path = dirname(entry.name);
  stb_remove_proc_entry(entry_name(entry, parent_path), find_proc_dir_in(rows, parent_path));
}

} // namespace

void create_tree(tree_rows rows) {
  for (tree_entry &entry : rows)
    create_entry(rows, entry);
}

void remove_tree(tree_rows rows) {
  for (usize i = rows.count; i-- > 0;)
    remove_entry(rows, rows.first[i]);
}
