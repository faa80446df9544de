// SPDX-License-Identifier: GPL-2.0
// Placement of the main video window: four numbers in the 720 x 576 space,
// then an apply that scales them to the window's 1280 x 720 space and hands
// them to the window driver. The files of "stb/vmpeg/1" only keep text.
#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "sim/vendor_sim.h"
#include "tests/host/module_fixture.h"

namespace {

using lines = std::vector<std::string>;

const std::string left = "stb/vmpeg/0/dst_left";
const std::string top = "stb/vmpeg/0/dst_top";
const std::string width = "stb/vmpeg/0/dst_width";
const std::string height = "stb/vmpeg/0/dst_height";
const std::string apply = "stb/vmpeg/0/dst_apply";

const std::string get_attr = "HI_DRV_WIN_GetAttr 2359552";

// The SetAttr call line; "intact": every byte outside the rectangle went
// back as GetAttr handed it out.
std::string set_attr(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  return "HI_DRV_WIN_SetAttr 2359552 " + std::to_string(x) + " " + std::to_string(y) + " " +
         std::to_string(w) + " " + std::to_string(h) + " intact";
}

std::string vmpeg_error(const std::string &message) {
  return "[ERROR] vmpeg_0_write: " + message + "\n";
}

constexpr std::uint32_t all_ones = 0xFFFFFFFFu;

struct rect {
  std::uint32_t x, y, w, h;
};

bool operator==(const rect &a, const rect &b) {
  return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}
std::ostream &operator<<(std::ostream &os, const rect &r) {
  return os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}

rect window() {
  const std::uint32_t *r = sim::drivers.window_rect;
  return {r[0], r[1], r[2], r[3]};
}

class vmpeg_test : public module_test {
protected:
  void SetUp() override {
    module_test::SetUp();
    host::clear_log();
    clear_calls();
  }

  // Writes the four numbers; each write is taken whole.
  static void place(const std::string &l, const std::string &t, const std::string &w,
                    const std::string &h) {
    for (const auto &[file, text] : {std::pair{left, l}, {top, t}, {width, w}, {height, h}})
      ASSERT_EQ(write(file, text), written(static_cast<long>(text.size()))) << file;
  }
};

// ---- scaling

TEST_F(vmpeg_test, an_apply_scales_the_rectangle_to_the_window) {
  struct scale_case {
    std::string numbers[4]; // left, top, width, height as written
    rect scaled;
  };
  const scale_case cases[] = {
      {{"0", "0", "720", "576"}, {0, 0, 1280, 720}},
      {{"360", "288", "720", "576"}, {640, 360, 1280, 720}},
      {{"0", "0", "1", "1"}, {0, 0, 1, 1}},
      {{"1", "1", "719", "575"}, {1, 1, 1278, 718}}, // quotients round down
      // Negative numbers are their 32-bit patterns; products wrap modulo 2^32.
      {{"0", "0", "-1", "576"}, {0, 0, all_ones * 1280u / 720u, 720}},
      {{"-1", "-1", "-1", "-1"},
       {all_ones * 1280u / 720u, all_ones * 720u / 576u, all_ones * 1280u / 720u,
        all_ones * 720u / 576u}},
  };
  for (const scale_case &c : cases) {
    place(c.numbers[0], c.numbers[1], c.numbers[2], c.numbers[3]);
    clear_calls();
    EXPECT_EQ(write(apply, "1"), written(1)) << c.scaled;
    EXPECT_EQ(calls(), (lines{get_attr, set_attr(c.scaled.x, c.scaled.y, c.scaled.w, c.scaled.h)}));
    EXPECT_EQ(window(), c.scaled);
    EXPECT_EQ(read(apply), "1");
  }
  EXPECT_TRUE(log().empty());
}

// Width 2^24 and height 2^28 are not zero, but scale to 0 once the product
// wraps: the attributes are read, nothing is set, and the apply succeeds.
TEST_F(vmpeg_test, a_rectangle_that_scales_to_nothing_sets_nothing) {
  struct empty_case {
    std::string width;
    std::string height;
  };
  const empty_case cases[] = {{"16777216", "576"}, {"720", "268435456"}};
  for (const empty_case &c : cases) {
    place("0", "0", c.width, c.height);
    clear_calls();
    EXPECT_EQ(write(apply, "1\n"), written(2)) << c.width << " " << c.height;
    EXPECT_EQ(calls(), (lines{get_attr})) << c.width << " " << c.height;
    EXPECT_EQ(read(apply), "1\n");
  }
  EXPECT_TRUE(log().empty());
}

// ---- the apply's number

// The apply's text is read as the kernel reads a decimal number: only a
// leading "1" (or a number equal to 1) places the window; any other value
// still reads the attributes and succeeds.
TEST_F(vmpeg_test, only_the_value_1_places_the_window) {
  place("0", "0", "720", "576");
  struct value_case {
    std::string text;
    bool places;
  };
  const value_case cases[] = {
      {"1", true},   {"1\n", true}, {"1abc", true}, {"01", true},  {"0", false},   {"2", false},
      {"11", false}, {"-1", false}, {" 1", false},  {"+1", false}, {"abc", false},
  };
  for (const value_case &c : cases) {
    clear_calls();
    EXPECT_EQ(write(apply, c.text), written(static_cast<long>(c.text.size()))) << c.text;
    EXPECT_EQ(calls(), (c.places ? lines{get_attr, set_attr(0, 0, 1280, 720)} : lines{get_attr}))
        << c.text;
    EXPECT_EQ(read(apply), c.text);
  }
  EXPECT_TRUE(log().empty());
}

// ---- the four numbers

// Any text is taken and kept; a text without a leading number counts as 0.
// The numbers stay across applies until each is written again.
TEST_F(vmpeg_test, the_numbers_keep_their_texts_and_stay_across_applies) {
  place("abc", "12 px", "720\n", "576");
  EXPECT_TRUE(calls().empty()) << "a number alone never reaches the driver";
  EXPECT_EQ(read(left), "abc");
  EXPECT_EQ(read(top), "12 px");
  EXPECT_EQ(read(width), "720\n");
  EXPECT_EQ(read(height), "576");

  struct step {
    std::string file; // written before the apply, if not empty
    std::string text;
    rect scaled;
  };
  const step steps[] = {
      {"", "", {0, 15, 1280, 720}},
      {"", "", {0, 15, 1280, 720}},
      {left, "360", {640, 15, 1280, 720}},
      {height, "288", {640, 15, 1280, 360}},
  };
  for (const step &s : steps) {
    if (!s.file.empty()) {
      ASSERT_EQ(write(s.file, s.text), written(static_cast<long>(s.text.size())));
    }
    clear_calls();
    EXPECT_EQ(write(apply, "1"), written(1)) << s.file << " " << s.text;
    EXPECT_EQ(calls(), (lines{get_attr, set_attr(s.scaled.x, s.scaled.y, s.scaled.w, s.scaled.h)}))
        << s.file << " " << s.text;
  }
  EXPECT_TRUE(log().empty());
}

// A zero width or height refuses the apply before any look-up: no message,
// not even for a missing window function, and no driver call.
TEST_F(vmpeg_test, an_apply_without_width_or_height_is_refused_silently) {
  host::remove_symbol("HI_DRV_WIN_GetAttr");
  struct zero_case {
    std::string file; // written before the apply, if not empty
    std::string text;
  };
  const zero_case cases[] = {
      {"", ""},                              // right after load
      {width, "720"},                        // height still 0
      {height, "0"},                         // written as 0
      {width, "0"},                          // the other way round
      {height, "576"}, {width, "no number"}, // counts as 0
  };
  for (const zero_case &c : cases) {
    if (!c.file.empty()) {
      ASSERT_EQ(write(c.file, c.text), written(static_cast<long>(c.text.size())));
    }
    EXPECT_EQ(write(apply, "1"), refused()) << c.file << " " << c.text;
    EXPECT_EQ(read(apply), "") << c.file << " " << c.text;
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(log().empty());
}

// ---- failures

// Unless a case says otherwise: "1" written to dst_apply, refused.
struct failure_case {
  const char *name;
  std::vector<std::string> missing = {};
  std::string failing = {};
  std::string bytes = "1";
  lines calls = {};
  lines log = {};
};

const std::string load_get = vmpeg_error("Failed to load HI_MPI_WIN_GetAttr function.");
const std::string load_set = vmpeg_error("Failed to load HI_MPI_WIN_SetAttr function.");
const std::string get_failed = vmpeg_error("Failed to Get Window Attribute.");

const failure_case failure_cases[] = {
    {.name = "get_missing", .missing = {"HI_DRV_WIN_GetAttr"}, .log = {load_get}},
    // Missing even when nothing would be set.
    {.name = "set_missing", .missing = {"HI_DRV_WIN_SetAttr"}, .bytes = "2", .log = {load_set}},
    {.name = "both_missing_name_the_first",
     .missing = {"HI_DRV_WIN_SetAttr", "HI_DRV_WIN_GetAttr"},
     .log = {load_get}},
    {.name = "get_fails",
     .failing = "HI_DRV_WIN_GetAttr",
     .calls = {get_attr},
     .log = {get_failed}},
    {.name = "get_fails_when_nothing_is_set",
     .failing = "HI_DRV_WIN_GetAttr",
     .bytes = "2",
     .calls = {get_attr},
     .log = {get_failed}},
    {.name = "set_fails",
     .failing = "HI_DRV_WIN_SetAttr",
     .calls = {get_attr, set_attr(640, 360, 1280, 720)},
     .log = {vmpeg_error("Failed to Set Window Attribute (640, 360, 1280, 720).")}},
};

void PrintTo(const failure_case &c, std::ostream *os) {
  *os << c.name;
}

class vmpeg_failure : public vmpeg_test, public ::testing::WithParamInterface<failure_case> {};

TEST_P(vmpeg_failure, is_refused_with_its_line_and_keeps_the_text) {
  const failure_case &c = GetParam();
  place("360", "288", "720", "576");
  ASSERT_EQ(write(apply, "0"), written(1));
  clear_calls();
  for (const std::string &symbol : c.missing)
    host::remove_symbol(symbol);
  sim::set_failures(c.failing.c_str());

  EXPECT_EQ(write(apply, c.bytes), refused());
  EXPECT_EQ(calls(), c.calls);
  EXPECT_EQ(log(), c.log);
  EXPECT_EQ(read(apply), "0");
}

INSTANTIATE_TEST_SUITE_P(paths, vmpeg_failure, ::testing::ValuesIn(failure_cases),
                         [](const ::testing::TestParamInfo<failure_case> &info) {
                           return std::string(info.param.name);
                         });

// The message shows the scaled rectangle with %d: far below 2^31 even for
// the all-ones width. The numbers stay, so the next apply places the window
// at the same rectangle.
TEST_F(vmpeg_test, a_failed_set_keeps_the_numbers_for_the_next_apply) {
  const std::uint32_t w = all_ones * 1280u / 720u;
  place("0", "0", "-1", "576");
  sim::set_failures("HI_DRV_WIN_SetAttr");
  EXPECT_EQ(write(apply, "1"), refused());
  EXPECT_EQ(log(), (lines{vmpeg_error("Failed to Set Window Attribute (0, 0, " + std::to_string(w) +
                                      ", 720).")}));
  EXPECT_EQ(read(apply), "");

  sim::set_failures("");
  clear_calls();
  EXPECT_EQ(write(apply, "1"), written(1));
  EXPECT_EQ(calls(), (lines{get_attr, set_attr(0, 0, w, 720)}));
  EXPECT_EQ(window(), (rect{0, 0, w, 720}));
  EXPECT_EQ(read(apply), "1");
}

// ---- a driver that fills only part of the record

constexpr std::size_t attr_size = 92;
constexpr std::size_t filled_part = 40; // the rectangle at 56..71 lies beyond it
constexpr std::uint8_t filled_byte = 0x11;
std::array<std::uint8_t, attr_size> record_set;

s32 partial_get_attr(u32, void *attr) {
  std::memset(attr, filled_byte, filled_part);
  return 0;
}

s32 capture_set_attr(u32, const void *attr) {
  std::memcpy(record_set.data(), attr, attr_size);
  return 0;
}

// What the driver filled goes back as it gave it; the bytes it left alone
// must not carry the caller's stack to the driver.
TEST_F(vmpeg_test, bytes_the_driver_did_not_fill_go_back_cleared) {
  host::add_symbol("HI_DRV_WIN_GetAttr", reinterpret_cast<unsigned long>(&partial_get_attr));
  host::add_symbol("HI_DRV_WIN_SetAttr", reinterpret_cast<unsigned long>(&capture_set_attr));
  record_set.fill(0xEE);
  place("360", "288", "720", "576");
  ASSERT_EQ(write(apply, "1"), written(1));

  std::array<std::uint8_t, attr_size> want{};
  std::memset(want.data(), filled_byte, filled_part);
  const std::uint32_t rect[] = {640, 360, 1280, 720};
  std::memcpy(want.data() + 56, rect, sizeof rect);
  std::string differing;
  for (std::size_t i = 0; i < attr_size; ++i) {
    if (record_set[i] != want[i])
      differing += " " + std::to_string(i);
  }
  EXPECT_EQ(differing, "") << "bytes handed to the driver other than it gave them";
}

// ---- the second window's files

TEST_F(vmpeg_test, the_files_of_vmpeg_1_only_keep_text) {
  for (const std::string file : {"dst_left", "dst_top", "dst_width", "dst_height", "dst_apply"}) {
    const std::string path = "stb/vmpeg/1/" + file;
    const std::string text = file == "dst_apply" ? "1" : "720";
    EXPECT_EQ(write(path, text), written(static_cast<long>(text.size()))) << path;
    EXPECT_EQ(read(path), text) << path;
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(write(apply, "1"), refused()) << "the first window's width and height are still 0";
}

} // namespace
