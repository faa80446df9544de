// SPDX-License-Identifier: GPL-2.0
// A writer stuck behind a hung driver call can still be killed: its write
// ends with -1 and changes nothing, while the hung call finishes its own.
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "devices/shared_records.h"
#include "tests/host/module_fixture.h"

namespace {

using namespace std::chrono_literals;

std::atomic<bool> driver_entered{false};
std::atomic<bool> driver_released{false};

// An aspect ratio driver call that does not return until released.
s32 hung_set_aspect_ratio(u32, u32, u32) {
  driver_entered = true;
  while (!driver_released)
    std::this_thread::sleep_for(1ms);
  return 0;
}

struct device_write {
  const char *path;
  const char *text; // accepted, and a change, when nothing stops it
};

const device_write device_writes[] = {
    {"stb/video/videomode", "1080p50"},  {"stb/video/aspect", "221:1"},
    {"stb/video/hdmi_hdrtype", "dolby"}, {"stb/audio/aac", "passthrough"},
    {"stb/audio/ac3", "passthrough"},    {"stb/audio/digital_raw", "passthrough"},
    {"stb/hdmi/output", "off"},          {"stb/vmpeg/0/dst_left", "100"},
    {"stb/vmpeg/0/dst_top", "100"},      {"stb/vmpeg/0/dst_width", "100"},
    {"stb/vmpeg/0/dst_height", "100"},   {"stb/vmpeg/0/dst_apply", "1"},
};

class killable_test : public module_test {
protected:
  void SetUp() override {
    module_test::SetUp();
    driver_entered = false;
    driver_released = false;
    host::add_symbol("DISP_SetAspectRatio",
                     reinterpret_cast<unsigned long>(&hung_set_aspect_ratio));
  }
};

// Writes `w` on a thread of its own, which the test kills as soon as it
// runs; the result, or none if the write did not end within the limit.
std::optional<host::write_result> killed_write(const device_write &w) {
  std::promise<host::task *> task;
  std::promise<host::write_result> result;
  std::thread writer([&] {
    task.set_value(host::current_task());
    result.set_value(host::write_file(std::string("/proc/") + w.path, w.text));
  });
  host::send_fatal_signal(task.get_future().get());
  std::future<host::write_result> done = result.get_future();
  const bool ended = done.wait_for(5s) == std::future_status::ready;
  if (!ended)
    driver_released = true; // let the stuck writers go, so the test can end
  writer.join();
  return ended ? std::optional(done.get()) : std::nullopt;
}

TEST_F(killable_test, a_writer_killed_behind_a_hung_driver_changes_nothing) {
  host::write_result stuck_result{};
  std::thread stuck([&] { stuck_result = write("stb/video/aspect", "4:3"); });
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (!driver_entered && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(1ms);
  if (!driver_entered) { // a refused write never gets there
    stuck.join();
    FAIL() << "the write did not reach the driver: " << stuck_result;
  }
  clear_calls();
  host::clear_log();

  for (const device_write &w : device_writes) {
    const std::string before = read(w.path);
    const std::optional<host::write_result> result = killed_write(w);
    ASSERT_TRUE(result.has_value()) << w.path << ": the killed write did not end";
    EXPECT_EQ(*result, refused()) << w.path;
    EXPECT_EQ(read(w.path), before) << w.path;
  }
  EXPECT_EQ(vmpeg_record().left, 0u);
  EXPECT_EQ(vmpeg_record().width, 0u);
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(log().empty());

  driver_released = true;
  stuck.join();
  EXPECT_EQ(stuck_result, written(3));
  EXPECT_EQ(read("stb/video/aspect"), "4:3");
}

} // namespace
