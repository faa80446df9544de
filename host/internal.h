// SPDX-License-Identifier: GPL-2.0
// What the host model's parts share with each other and not with tests.
#pragma once

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_model.h"

struct file {
  std::shared_ptr<proc_dir_entry> pde;
  long long f_pos = 0;
  bool readable = false;
  bool writable = false;
  bool positioned_write = true; // FMODE_PWRITE, which seq_open clears
  void *private_data = nullptr; // the seq_file after single_open
  bool released = false;        // release ran (at close or at removal)
};

struct seq_file {
  std::mutex lock; // the kernel's m->lock, held around every show
  stb_show_fn show = nullptr;
  void *private_data = nullptr;
  std::vector<char> buf; // capacity m->size: a page, doubled on overflow
  std::size_t count = 0;
  std::size_t from = 0;
  long long index = 0;
  long long read_pos = 0;
  bool in_show = false;
  int poll_event = 0; // the kernel's m->poll_event, the module's to use
};

namespace host::detail {

// The kernel builds with -fno-strict-overflow: a sum of positions wraps
// (and a wrapped, negative one is then refused).
inline long long wrapping_add(long long a, long long b) {
  return static_cast<long long>(static_cast<unsigned long long>(a) +
                                static_cast<unsigned long long>(b));
}

// Each part's share of host::reset().
void reset_procfs();
void reset_files();
void reset_log();
void reset_events();
void reset_locks();
void reset_symbols();
void reset_allocator();
void reset_user_memory();
void reset_seq_files();
void reset_poll();

// The home's poll of the module's files (the glue's stb_poll).
unsigned int home_poll(file *f, poll_table *table);

// The descriptor's open file, null if none.
std::shared_ptr<file> file_of(int fd);
// vfs_poll over proc_reg_poll: the file's poll while its entry is in use,
// else (directories, removed entries) DEFAULT_POLLMASK.
unsigned int vfs_poll(file &f, poll_table *table);

// copy_from_user: the bytes up to the first faulting address, the rest of
// `to` zeroed; returns the number of bytes not copied.
unsigned long copy_from_user(void *to, const void *from_user, unsigned long n);

void record_violation(const std::string &what);
void record_warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// might_sleep(): a violation when this thread holds the text lock.
void might_sleep(const char *what);

// Open-file bookkeeping of procfs (removal calls release on open files).
// begin_use fails (false) once the entry is removed; end_use lets a waiting
// removal go on.
bool begin_use(proc_dir_entry *pde);
void end_use(proc_dir_entry *pde);
void add_opener(proc_dir_entry *pde, file *f);
// Takes f out of its entry's openers; true when release is still to run.
bool take_opener(file *f);
std::shared_ptr<proc_dir_entry> resolve(const std::string &path, int *error);
std::vector<std::string> names_of(const proc_dir_entry &dir);
// Frees a file's sequential-file record without its release (reset).
void drop_seq_file(file *f);

} // namespace host::detail
