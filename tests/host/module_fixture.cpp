// SPDX-License-Identifier: GPL-2.0
#include "tests/host/module_fixture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "devices/shared_records.h"
#include "sim/vendor_sim.h"
#include "tree/table.h"

namespace {

// The module image as built, copied before any test runs: the live records
// are constant-initialised, so this copy sees them untouched.
const std::vector<tree_entry> built_tree(live_tree().begin(), live_tree().end());
// load() assigns these two copies back along with the tree, so coordinates or sink data left by
// one load never reach the next.
const vmpeg_rect built_vmpeg = vmpeg_record();
const hdmi_sink_attr built_sink = sink_attr_record();

// Ends each line with exactly one line feed: "a\n" and "b" give "a\nb\n". The empty check comes
// first because back() on an empty string is undefined.
std::string joined(const std::vector<std::string> &lines) {
  std::string all;
  for (const std::string &line : lines)
    all += line + (line.empty() || line.back() != '\n' ? "\n" : "");
  return all;
}

} // namespace

void module_test::SetUp() {
  host::reset();
  load();
}

void module_test::TearDown() {
  // A test may have unloaded the module itself, and loaded_ keeps the exit from running twice.
  // Unloading precedes the checks so that they cover the exit path too.
  if (loaded_)
    unload();
  EXPECT_EQ(host::outstanding_allocations(), 0u) << "a scratch buffer was not released";
  EXPECT_EQ(host::all_module_pins(), 0) << "a vendor module was left pinned";
  EXPECT_EQ(host::violation_count(), 0u) << joined(host::violations());
  EXPECT_EQ(host::unlocked_driver_calls(), 0u) << "a driver was called outside the device lock";
  EXPECT_TRUE(host::warnings().empty()) << joined(host::warnings());
}

void module_test::load() {
  std::copy(built_tree.begin(), built_tree.end(), live_tree().begin());
  vmpeg_record() = built_vmpeg;
  sink_attr_record() = built_sink;
  // A failed init returns here with loaded_ still false, so TearDown does not call the exit for
  // it.
  ASSERT_EQ(stbtree_init(), 0);
  loaded_ = true;
}

void module_test::unload() {
  stbtree_exit();
  loaded_ = false;
}

std::string module_test::read(const std::string &path) {
  return host::read_file("/proc/" + path);
}

host::write_result module_test::write(const std::string &path, const std::string &bytes) {
  return host::write_file("/proc/" + path, bytes);
}

std::vector<std::string> module_test::calls() {
  std::vector<std::string> lines;
  // Each entry is copied into a string, so the result stays valid after clear_calls().
  for (u32 i = 0; i < sim::call_count(); ++i)
    lines.emplace_back(sim::call(i));
  return lines;
}

void module_test::clear_calls() {
  sim::clear_calls();
}
