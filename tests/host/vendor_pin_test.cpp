// SPDX-License-Identifier: GPL-2.0
// The vendor driver stays loaded during a call: the module that holds a
// looked-up function is pinned until the handler lets go of the device
// lock, and a module on its way out counts as a missing function.
#include <string>
#include <vector>

#include "sim/vendor_sim.h"
#include "tests/host/module_fixture.h"

namespace {

using lines = std::vector<std::string>;
using vendor_pin_test = module_test;

int pins_during_call = -1;

s32 watching_set_aspect_ratio(u32 display, u32 width, u32 height) {
  pins_during_call = host::module_pins("stbsim");
  return DISP_SetAspectRatio(display, width, height);
}

TEST_F(vendor_pin_test, the_drivers_module_is_pinned_during_the_call_and_let_go_after) {
  host::add_symbol("DISP_SetAspectRatio",
                   reinterpret_cast<unsigned long>(&watching_set_aspect_ratio), "stbsim");
  EXPECT_EQ(write("stb/video/aspect", "4:3"), written(3));
  EXPECT_EQ(pins_during_call, 1);
  EXPECT_EQ(host::module_pins("stbsim"), 0);

  // Code built into the kernel needs no pin.
  host::add_symbol("DISP_SetAspectRatio",
                   reinterpret_cast<unsigned long>(&watching_set_aspect_ratio));
  const std::size_t before = host::pins_taken();
  EXPECT_EQ(write("stb/video/aspect", "16:9"), written(4));
  EXPECT_EQ(pins_during_call, 0);
  EXPECT_EQ(host::pins_taken(), before);
}

struct going_case {
  const char *path;
  const char *text;
  const char *line; // the refusal's log line
};

const going_case going_cases[] = {
    {"stb/video/videomode", "1080p50",
     "[ERROR] video_mode_write: Failed to load HI_DRV_DISP_GetFormat function.\n"},
    {"stb/video/aspect", "4:3",
     "[ERROR] video_aspect_write: Failed to load HI_DRV_DISP_SetAspectRatio function.\n"},
    {"stb/video/hdmi_hdrtype", "dolby",
     "[ERROR] video_hdmi_hdrtype_write: Failed to load HI_DRV_DISP_GetDispOutput function.\n"},
    {"stb/hdmi/output", "off",
     "[ERROR] hdmi_output_write: Failed to load HI_DRV_HDMI_GetDevice function.\n"},
};

// Refused as a missing function: the same line, EPERM, no call, no change.
TEST_F(vendor_pin_test, a_function_whose_module_is_going_away_is_missing) {
  host::set_module_going("stbsim", true);
  for (const going_case &c : going_cases) {
    const std::string before = read(c.path);
    host::clear_log();
    clear_calls();
    EXPECT_EQ(write(c.path, c.text), refused()) << c.path;
    EXPECT_EQ(log(), (lines{c.line})) << c.path;
    EXPECT_TRUE(calls().empty()) << c.path;
    EXPECT_EQ(read(c.path), before) << c.path;
  }
  host::set_module_going("stbsim", false);
  EXPECT_EQ(write("stb/video/aspect", "4:3"), written(3)) << "back once it stays";
}

void place_window() {
  host::write_file("/proc/stb/vmpeg/0/dst_width", "720");
  host::write_file("/proc/stb/vmpeg/0/dst_height", "576");
}

// Every way out of a handler gives back every pin it took.
TEST_F(vendor_pin_test, pins_are_let_go_on_every_path_out) {
  struct step {
    const char *what;
    void (*arrange)();
    const char *path;
    const char *text;
    long result;
  };
  const step steps[] = {
      {"a whole sequence", [] {}, "stb/video/videomode", "1080p50", 7},
      {"a failing driver", [] { sim::set_failures("DISP_SetFormat"); }, "stb/video/videomode",
       "720p50", -1},
      {"a second function missing", [] { host::remove_symbol("DRV_HDMI_Stop"); }, "stb/hdmi/output",
       "off", -1},
      {"the window placed", [] { place_window(); }, "stb/vmpeg/0/dst_apply", "1", 1},
      {"the window's set failing", [] { sim::set_failures("HI_DRV_WIN_SetAttr"); },
       "stb/vmpeg/0/dst_apply", "1", -1},
      {"the audio mode", [] {}, "stb/audio/ac3", "passthrough", 11},
      {"the HDR type", [] { sim::set_failures("DISP_GetDispOutput"); }, "stb/video/hdmi_hdrtype",
       "dolby", -1},
  };
  for (const step &s : steps) {
    s.arrange();
    const std::size_t before = host::pins_taken();
    EXPECT_EQ(write(s.path, s.text).result, s.result) << s.what << " " << s.path;
    EXPECT_GT(host::pins_taken(), before) << s.what << ": nothing was pinned";
    EXPECT_EQ(host::all_module_pins(), 0) << s.what << " " << s.path;
    sim::set_failures("");
  }
}

} // namespace
