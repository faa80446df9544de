// SPDX-License-Identifier: GPL-2.0
// A freshly loaded module in a freshly booted host model, for every test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_model.h"

// Loads the module as the kernel would: a fresh module image (every text as
// built, the shared records zero), then stbtree_init. Checks at the end that
// the test left no scratch buffer, broke no kernel rule and left no warning.
class module_test : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  void load();
  void unload();

  // Reads and writes below /proc, as user space does.
  static std::string read(const std::string &path);
  static host::write_result write(const std::string &path, const std::string &bytes);

  // The stand-in drivers' calls since the last clear, oldest first.
  static std::vector<std::string> calls();
  static void clear_calls();

  // The kernel log since load (load's own lines included).
  static std::vector<std::string> log() { return host::log(); }

private:
  bool loaded_ = false;
};

// Shorthands for the results a write handler gives.
inline host::write_result written(long n) {
  return {n, 0};
}
inline host::write_result refused() {
  return {-1, EPERM};
}

namespace host {
inline bool operator==(const write_result &a, const write_result &b) {
  return a.result == b.result && a.error == b.error;
}
inline std::ostream &operator<<(std::ostream &os, const write_result &r) {
  return os << "{result " << r.result << ", errno " << r.error << "}";
}
} // namespace host
