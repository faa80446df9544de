// SPDX-License-Identifier: GPL-2.0
// What the tree must hold after every step of the operation fuzzer, from the
// rules user space sees, kept apart from the module's own table: each file's
// kind and initial text come from the shared fixture (tests/oracle/
// tree_fixture.h), what a device write must do from the device rules
// (tests/oracle/device_rules.h). A generic write that is taken stores its
// text, a read-only file refuses every write, a device write is taken or
// refused, calls the drivers and logs exactly as its rules say; a refused
// write changes nothing; texts change otherwise only through
// stbtree_set_value; the tree has 19 directories and 83 files while loaded
// and none after unload. Texts are read back through the files.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/oracle/device_rules.h"

// A fault: the message goes to stderr and the fuzzer stops with the input.
[[noreturn]] void fuzz_fault(const std::string &what);
// The message is put together only when the check fails.
#define FUZZ_CHECK(holds, what)                                                                    \
  do {                                                                                             \
    if (!(holds))                                                                                  \
      fuzz_fault(what);                                                                            \
  } while (0)

enum class row_kind { directory, generic, read_only, device };

struct row_model {
  std::string path; // below /proc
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

  std::size_t row_count() const { return rows_.size(); }
  std::size_t file_count() const { return files_.size(); }
  std::size_t file_row(std::size_t i) const { return files_[i]; }
  row_model &row(std::size_t i) { return rows_[i]; }

  // Arms `count` more allocation failures.
  void fail_allocations(int count);
  // The driver functions that fail and those whose symbols are gone, as
  // masks of the device rules' bits.
  void set_driver_faults(unsigned failing, unsigned missing);

  // Takes the drivers' state that the next write's handler will find.
  void before_write();
  // Checks a write of `bytes` to row `r` that returned `result` (errno
  // `error`), with the driver calls and log lines it made, and updates what
  // the row must hold.
  void wrote(std::size_t r, const std::string &bytes, long result, int error);

  // Calls stbtree_set_value and checks its result.
  void set_value(const std::string &path, const std::string &text);

  // The texts of the files the last step wrote and of the files after them
  // in creation order (every file's after a load, or with `all`) as a read
  // gives them, the procfs tree, no driver call or log line left
  // unchecked, and the host model's records of broken kernel rules and
  // leaked buffers.
  void check(bool all = false);

private:
  void start_rows();
  void keep(row_model &row, std::string text);
  void check_effects(const std::string &where, const rule_result &expected);
  void touch(std::size_t r);
  void check_text(std::size_t r);

  std::vector<row_model> rows_;
  std::vector<std::size_t> files_;
  std::vector<std::size_t> touched_; // rows to read back at the next check
  rule_state rules_{};               // the window numbers the module keeps; faults
  bool loaded_ = false;
  unsigned generation_ = 0;
  int failing_allocations_ = 0;
};
