// SPDX-License-Identifier: GPL-2.0
// Several processes reading and writing at once: no reader may ever see a
// torn text, and a device file's text agrees with the hardware it drives.
#include <atomic>
#include <thread>

#include "sim/vendor_sim.h"
#include "tests/host/module_fixture.h"

namespace {

using concurrency_test = module_test;

const std::string policy = "stb/video/policy";

bool whole(const std::string &text, const std::string &a, const std::string &b) {
  return text == a || text == b;
}

TEST_F(concurrency_test, readers_never_see_a_torn_text) {
  const std::string a(400, 'a');
  const std::string b = std::string(300, 'b') + "\n";
  const std::string c(200, 'c');
  write(policy, a);

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 2000; ++i)
      write(policy, i % 2 ? a : b);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 2000; ++i)
      stbtree_set_value(policy.c_str(), c.c_str());
  });
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!done) {
        const std::string text = read(policy);
        if (!whole(text, a, b) && text != c + "\n")
          ++torn;
      }
    });
  }
  threads[0].join();
  threads[1].join();
  done = true;
  for (std::size_t i = 2; i < threads.size(); ++i)
    threads[i].join();
  EXPECT_EQ(torn, 0);
}

// Two writers of the video mode: whichever wins, the file names the mode the
// HD display runs at.
TEST_F(concurrency_test, the_video_mode_text_matches_the_display_it_set) {
  std::vector<std::thread> writers;
  for (const char *mode : {"1080p50", "2160p24"}) {
    writers.emplace_back([mode] {
      for (int i = 0; i < 300; ++i)
        write("stb/video/videomode", mode);
    });
  }
  for (std::thread &t : writers)
    t.join();

  const std::string text = read("stb/video/videomode");
  if (text == "1080p50\n") {
    EXPECT_EQ(sim::drivers.format[1], 1u);
    EXPECT_EQ(sim::drivers.format[0], 11u);
  } else {
    EXPECT_EQ(text, "2160p24\n");
    EXPECT_EQ(sim::drivers.format[1], 61u);
    EXPECT_EQ(sim::drivers.format[0], 24u);
  }
}

} // namespace
