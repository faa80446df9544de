// SPDX-License-Identifier: GPL-2.0
// Other kernel code setting a file's text by path.
#include <chrono>
#include <cstring>
#include <thread>

#include "tests/host/module_fixture.h"
#include "tree/table.h"

namespace {

using set_value_test = module_test;

using setter = int (*)(const char *, const char *);

// Found by symbol name, as other kernel code finds it.
setter find_setter() {
  return reinterpret_cast<setter>(stb_lookup_name("stbtree_set_value"));
}

TEST_F(set_value_test, sets_the_text_with_a_line_feed) {
  setter set = find_setter();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set("stb/video/policy", "letterbox"), 1);
  EXPECT_EQ(read("stb/video/policy"), "letterbox\n");

  EXPECT_EQ(set("stb/info/brand", "other"), 1) << "read-only files too";
  EXPECT_EQ(read("stb/info/brand"), "other\n");
  EXPECT_EQ(set("stb/video", "a directory"), 1) << "directories have a text nobody reads";
  EXPECT_TRUE(log().empty());
}

TEST_F(set_value_test, an_unknown_path_changes_nothing) {
  for (const char *path :
       {"stb/video/nothing", "/proc/stb/video/policy", "stb/video/policy/", "STB/video/policy", ""})
    EXPECT_EQ(stbtree_set_value(path, "letterbox"), 0) << path;
  EXPECT_EQ(read("stb/video/policy"), "bestfit");
}

// A long text is cut so that the line feed and the terminator still fit.
TEST_F(set_value_test, long_texts_are_cut_to_510_characters) {
  for (std::size_t length : {509u, 510u, 511u, 4000u}) {
    const std::string text(length, 'z');
    EXPECT_EQ(stbtree_set_value("stb/video/policy", text.c_str()), 1);
    EXPECT_EQ(read("stb/video/policy"), text.substr(0, 510) + "\n") << length;
  }
}

// A row's own text set again, while a longer write is stored first: the
// setter stores the whole text that it finds under the lock, never the
// length of the one before with the bytes of the next.
TEST_F(set_value_test, a_rows_own_text_is_measured_under_the_lock) {
  tree_entry *policy = nullptr;
  for (tree_entry &entry : live_tree())
    if (std::strcmp(entry.name, "stb/video/policy") == 0)
      policy = &entry;
  ASSERT_NE(policy, nullptr);
  const char *longer = "a text that is longer than bestfit";

  const unsigned long flags = stb_text_lock(); // the longer write holds it
  std::thread setter([&] { stbtree_set_value("stb/video/policy", policy->value); });
  while (host::text_lock_waiters() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::strcpy(policy->value, longer);
  stb_text_unlock(flags);
  setter.join();

  EXPECT_EQ(read("stb/video/policy"), std::string(longer) + "\n");
}

} // namespace
