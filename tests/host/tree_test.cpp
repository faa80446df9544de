// SPDX-License-Identifier: GPL-2.0
// The tree user space finds after load: every directory and file, their
// modes, their initial texts byte for byte, and which files take writes.
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "tests/host/expected_tree.h"
#include "tests/host/module_fixture.h"

namespace {

using tree_test = module_test;

// "stb/video/policy" gives "stb/video"; a name without a slash, such as "progress", gives "",
// which stands for /proc itself.
std::string parent_of(const std::string &path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole name comes back.
std::string leaf_of(const std::string &path) {
  return path.substr(path.rfind('/') + 1);
}

TEST_F(tree_test, has_19_directories_and_83_files_with_their_modes) {
  int dirs = 0;
  int files = 0;
  for (const expected_entry &e : expected_tree()) {
    host::file_status st{};
    ASSERT_EQ(host::stat("/proc/" + e.path, &st), 0) << e.path;
    if (e.what == kind::dir) {
      ++dirs;
      EXPECT_TRUE(S_ISDIR(st.mode)) << e.path;
    } else {
      ++files;
      // The whole mode is compared, for read-only files too: their refusal comes from the write
      // itself, not from the permission bits.
      EXPECT_EQ(st.mode, S_IFREG | 0666u) << e.path;
    }
  }
  EXPECT_EQ(dirs, 19);
  EXPECT_EQ(files, 83);
  EXPECT_TRUE(log().empty());
}

// A listing gives procfs's order: by name length, then bytes.
TEST_F(tree_test, directories_hold_exactly_their_rows_in_procfs_order) {
  // Keyed by parent path, so a directory without rows below it gets no key and is not listed here.
  std::map<std::string, std::vector<std::string>> children;
  for (const expected_entry &e : expected_tree())
    children[parent_of(e.path)].push_back(leaf_of(e.path));
  children[""].push_back("bus"); // the kernel's own

  auto procfs_order = [](const std::string &a, const std::string &b) {
    // dst_top (7 characters) comes before dst_left (8); dst_apply and dst_width both have 9, so
    // their bytes decide.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  };
  for (auto &[dir, names] : children) {
    std::sort(names.begin(), names.end(), procfs_order);
    EXPECT_EQ(host::list("/proc/" + dir), names) << "/proc/" << dir;
  }
  // This order is spelled out by hand, so it still holds the listing to account if the comparator
  // above is wrong.
  EXPECT_EQ(
      host::list("/proc/stb/vmpeg/0"),
      (std::vector<std::string>{"dst_top", "dst_left", "dst_apply", "dst_width", "dst_height"}));
}

TEST_F(tree_test, every_file_reads_its_initial_text_byte_for_byte) {
  for (const expected_entry &e : expected_tree()) {
    if (e.what != kind::dir) {
      EXPECT_EQ(read(e.path), e.text) << e.path;
    }
  }
}

TEST_F(tree_test, read_only_files_refuse_writes_and_keep_their_text) {
  for (const expected_entry &e : expected_tree()) {
    if (e.what != kind::read_only)
      continue;
    EXPECT_EQ(write(e.path, "x"), refused()) << e.path;
    EXPECT_EQ(read(e.path), e.text) << e.path;
  }
  EXPECT_TRUE(log().empty());
}

TEST_F(tree_test, generic_files_keep_whatever_is_written) {
  for (const expected_entry &e : expected_tree()) {
    if (e.what != kind::generic)
      continue;
    // The path makes each text unique, so a read served from another row would not match. The text
    // already ends in a line feed, and the exact comparison shows that no second one is added.
    const std::string text = "set " + e.path + "\n";
    EXPECT_EQ(write(e.path, text), written(static_cast<long>(text.size()))) << e.path;
    EXPECT_EQ(read(e.path), text) << e.path;
  }
  // Nothing clears the calls in this test, so a driver call from any of these writes would show up
  // here.
  EXPECT_TRUE(calls().empty());
}

} // namespace
