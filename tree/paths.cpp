// SPDX-License-Identifier: GPL-2.0
#include "tree/paths.h"

#include "tree/table.h"
#include "tree/text.h"

// Written only by load, unload and dirname, which run one at a time in the
// module loader. Private to this file, yet named by its own name in kallsyms
// and traces: a static record, not one in an anonymous namespace, and with
// its symbol given (C++ would mangle it).
static char path[name_max + 1] asm("path");

char *dirname(const char *p) {
  usize slash = 0;
  usize n = 0;
  for (; p[n] != '\0' && n < name_max; ++n) {
    path[n] = p[n];
    if (p[n] == '/')
      slash = n;
  }
  path[n] = '\0';
  path[slash] = '\0';
  return path;
}

const char *dirname_buffer() {
  return path;
}

const char *basename(const char *p) {
  if (p[0] == '\0')
    return p;
  const usize slash = last_slash(p);
  return p[slash] == '/' ? p + slash + 1 : p;
}

proc_dir_entry *find_proc_dir_in(tree_rows rows, const char *d) {
  for (const tree_entry &entry : rows) {
    if (entry.type == ENTRY_DIR && same_text(entry.name, d))
      return entry.pde;
  }
  return nullptr;
}

proc_dir_entry *find_proc_dir(const char *d) {
  return find_proc_dir_in(live_tree(), d);
}
