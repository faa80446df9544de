// SPDX-License-Identifier: GPL-2.0
// Building the tree at load and removing it at unload, including the rows
// that cannot be created.
#include <sys/stat.h>

#include "tests/host/module_fixture.h"
#include "tree/build.h"
#include "tree/generic.h"
#include "tree/paths.h"
#include "tree/table.h"

namespace {

using load_test = module_test;

// What the host's /proc root lists when no entry of the module is in it; the unload checks compare
// against the whole list, so a single leftover entry fails them.
const std::vector<std::string> kernel_only = {"bus"};

// Only the return code of stat matters here; the status it fills in is dropped.
bool exists(const std::string &path) {
  host::file_status st{};
  return host::stat(path, &st) == 0;
}

TEST_F(load_test, unload_leaves_nothing_behind) {
  unload();
  EXPECT_EQ(host::list("/proc"), kernel_only);
  EXPECT_EQ(host::list("/proc/bus"), std::vector<std::string>{});
}

TEST_F(load_test, files_stay_usable_after_a_reload) {
  unload();
  load();
  // The same reads and writes must work on the second tree; 9 is the length of "letterbox", so the
  // write was taken whole.
  EXPECT_EQ(read("stb/info/chipset"), "hi3798mv200\n");
  EXPECT_EQ(write("stb/video/policy", "letterbox"), written(9));
}

// The children of a directory that failed land in the root, and are
// removed from there again.
TEST(load_failures, rows_below_a_failed_directory_land_in_the_root) {
  // These tests use plain TEST, without the fixture, so they load and unload by themselves. The
  // failure has to be set up before stbtree_init, and the reset at the end keeps it from reaching
  // later tests.
  host::reset();
  host::fail_creation("stb");
  ASSERT_EQ(stbtree_init(), 0);

  EXPECT_EQ(host::log(), std::vector<std::string>{"[ERROR] Could not create entry stb\n"});
  EXPECT_FALSE(exists("/proc/stb"));
  // Only the "stb" part of the path is lost: stb/audio lands as /proc/audio, and its files still
  // go below it.
  EXPECT_EQ(host::read_file("/proc/audio/ac3"), "downmix");
  EXPECT_EQ(host::read_file("/proc/info/chipset"), "hi3798mv200\n");
  EXPECT_EQ(host::read_file("/proc/encoder/2/decoder"), "2");

  stbtree_exit();
  EXPECT_EQ(host::list("/proc"), kernel_only);
  EXPECT_TRUE(host::warnings().empty());
  host::reset();
}

TEST(load_failures, a_file_that_cannot_be_created_is_logged_and_skipped) {
  host::reset();
  host::fail_creation("stb/video/aspect");
  ASSERT_EQ(stbtree_init(), 0);

  // The whole log is compared, so one failed file must give exactly one message and no follow-up
  // errors.
  EXPECT_EQ(host::log(),
            std::vector<std::string>{"[ERROR] Could not create entry stb/video/aspect\n"});
  EXPECT_FALSE(exists("/proc/stb/video/aspect"));
  EXPECT_TRUE(exists("/proc/stb/video/aspect_choices"));

  stbtree_exit();
  EXPECT_EQ(host::list("/proc"), kernel_only);
  EXPECT_TRUE(host::warnings().empty());
  host::reset();
}

// Another owner's /proc/stb makes ours fail; unloading must not take theirs.
TEST(load_failures, unload_keeps_an_entry_the_module_did_not_create) {
  host::reset();
  // Created before the load, so the name is already in use when the module tries to make its own
  // stb.
  proc_dir_entry *theirs = stb_proc_mkdir("stb", nullptr);
  ASSERT_NE(theirs, nullptr);
  ASSERT_EQ(stbtree_init(), 0);
  EXPECT_EQ(host::log(), std::vector<std::string>{"[ERROR] Could not create entry stb\n"});

  stbtree_exit();
  // Compares entry pointers, so an stb that was removed and made again would not pass.
  EXPECT_EQ(host::find("/proc/stb"), theirs);
  EXPECT_EQ(host::list("/proc"), (std::vector<std::string>{"bus", "stb"}));
  host::reset();
}

// Only ENTRY_FILE rows get the default handlers; every field not set here stays zero, so pde
// starts out null.
tree_entry row(s32 type, const char *name) {
  tree_entry e{};
  e.type = type;
  e.name = name;
  e.show = type == ENTRY_FILE ? default_proc_show : nullptr;
  e.write = type == ENTRY_FILE ? default_proc_write : nullptr;
  return e;
}

// Rows of other kinds, and files below the kernel's /proc/bus.
TEST(load_rows, unknown_kinds_are_skipped_and_bus_files_go_into_proc_bus) {
  host::reset();
  tree_entry rows[] = {
      row(ENTRY_DIR, "odd"),
      row(7, "odd/seven"),
      row(ENTRY_FILE, "odd/file"),
      row(ENTRY_FILE, "bus/stbtree_probe"),
  };
  // The count is given by hand and must match the rows above.
  const tree_rows all{rows, 4};

  create_tree(all);
  EXPECT_EQ(host::log(), std::vector<std::string>{"[ERROR] Invalid type 7\n"});
  // A skipped row keeps its null pde, and the rows after it are still created.
  EXPECT_EQ(rows[1].pde, nullptr);
  EXPECT_EQ(host::list("/proc/odd"), std::vector<std::string>{"file"});
  EXPECT_EQ(host::list("/proc/bus"), std::vector<std::string>{"stbtree_probe"});
  EXPECT_EQ(host::write_file("/proc/bus/stbtree_probe", "probe").result, 5);
  EXPECT_EQ(host::read_file("/proc/bus/stbtree_probe"), "probe");

  remove_tree(all);
  EXPECT_EQ(host::list("/proc"), kernel_only);
  EXPECT_EQ(host::list("/proc/bus"), std::vector<std::string>{});
  EXPECT_TRUE(host::warnings().empty());
  host::reset();
}

struct path_case {
  const char *path;
  const char *parent;
  const char *leaf;
};

TEST(path_rules, parent_path_and_last_component) {
  const path_case cases[] = {
      {"stb/encoder/0/profile", "stb/encoder/0", "profile"},
      {"stb/video/aspect", "stb/video", "aspect"},
      {"progress", "", "progress"},
      {"stb", "", "stb"},
      {"", "", ""},
  };
  for (const path_case &c : cases) {
    EXPECT_STREQ(dirname(c.path), c.parent) << c.path;
    // EXPECT_EQ compares addresses here, not text: each call returns the same buffer, so a result
    // must be used or copied before the next dirname call.
    EXPECT_EQ(dirname(c.path), dirname_buffer()) << "the parent path lives in the shared buffer";
    EXPECT_STREQ(basename(c.path), c.leaf) << c.path;
  }
}

TEST_F(load_test, directory_lookup_is_exact_and_finds_directories_only) {
  EXPECT_EQ(find_proc_dir("stb/video"), host::find("/proc/stb/video"));
  EXPECT_EQ(find_proc_dir("stb/encoder/2"), host::find("/proc/stb/encoder/2"));
  // In turn: an empty path, wrong case, a trailing slash, a file, and a directory that is in /proc
  // but is not one of the module's rows.
  for (const char *none : {"", "stb/Video", "stb/video/", "stb/video/aspect", "bus"})
    EXPECT_EQ(find_proc_dir(none), nullptr) << none;
}

} // namespace
