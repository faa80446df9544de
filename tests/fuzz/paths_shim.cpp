// SPDX-License-Identifier: GPL-2.0
// The core's path functions under names of their own: the C library's
// string.h declares a basename of its own, which clang will not let share a
// unit with the core's.
#include "tests/fuzz/paths_shim.h"

#include "tree/paths.h"

char *core_dirname(const char *p) {
  return dirname(p);
}
const char *core_basename(const char *p) {
  return basename(p);
}
proc_dir_entry *core_find_proc_dir(const char *d) {
  return find_proc_dir(d);
}
const char *core_path_buffer() {
  return dirname_buffer();
}
