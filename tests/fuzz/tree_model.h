// SPDX-License-Identifier: GPL-2.0
// What the tree must hold after every step of the operation fuzzer, from the
// rules user space sees: a write that succeeded stores its text (a line feed
// after a video mode; the HDR file never changes), a refused write changes
// nothing, read-only texts change only through stbtree_set_value, and the
// tree has 19 directories and 83 files while loaded and none after unload.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tree/table.h"

// A fault: the message goes to stderr and the fuzzer stops with the input.
[[noreturn]] void fuzz_fault(const std::string &what);
// The message is put together only when the check fails.
#define FUZZ_CHECK(holds, what)                                                                    \
  do {                                                                                             \
    if (!(holds))                                                                                  \
      fuzz_fault(what);                                                                            \
  } while (0)

enum class row_kind { directory, read_only, generic, device, video_mode, hdr_type };

struct row_model {
  tree_entry *entry = nullptr; // the live row
  row_kind kind = row_kind::directory;
  std::string text;                 // what the row must hold now
  std::vector<std::string> history; // every text it held since load, text last
};

class tree_model {
public:
  // A fresh module image and stbtree_init, as insmod gives.
  void load();
  // The state after insmod for the next input: a loaded module gets its
  // built texts and records back, which costs far less than a new load.
  void restart();
  void unload();
  bool loaded() const { return loaded_; }
  // How many loads so far: a descriptor opened before the last one is stale.
  unsigned generation() const { return generation_; }

  std::size_t file_count() const { return files_.size(); }
  std::size_t file_row(std::size_t i) const { return files_[i]; }
  row_model &row(std::size_t i) { return rows_[i]; }

  // Arms `count` more allocation failures.
  void fail_allocations(int count);

  // Checks a write of `bytes` to row `r` that returned `result` (errno
  // `error`) and updates what the row must hold.
  void wrote(std::size_t r, const std::string &bytes, long result, int error);

  // Calls stbtree_set_value and checks its result.
  void set_value(const std::string &path, const std::string &text);

  // Every row's text, their terminators, the procfs tree, and the host
  // model's records of broken kernel rules and leaked buffers.
  void check();

private:
  void start_rows();
  void keep(row_model &row, std::string text);

  std::vector<row_model> rows_;
  std::vector<std::size_t> files_;
  bool loaded_ = false;
  unsigned generation_ = 0;
  int failing_allocations_ = 0;
};
