// SPDX-License-Identifier: GPL-2.0
// dirname, basename, find_proc_dir and the path buffer of the core, for a
// unit that also includes the C library.
#pragma once

struct proc_dir_entry;

char *core_dirname(const char *p);
const char *core_basename(const char *p);
proc_dir_entry *core_find_proc_dir(const char *d);
const char *core_path_buffer();
