// SPDX-License-Identifier: GPL-2.0
// The vendor driver stays loaded during a call: the module that holds a
// looked-up function is pinned until the handler lets go of the device
// lock. A function in a module still starting or on its way out, in no
// module at all, or that moved between its lookup and its pin counts as
// missing.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/vendor_sim.h"
#include "tests/host/module_fixture.h"

namespace {

using lines = std::vector<std::string>;

// One write to a device file, and a function it looks up (its first, or one
// after others) that a test puts somewhere else.
struct device_case {
  const char *path;
  const char *text;
  void (*arrange)(); // what the write needs first, or null
  const char *symbol;
  const char *line; // the refusal's log line
};

class vendor_pin_test : public module_test {
protected:
  // Refused as a missing function: the line, EPERM, no call, no change, no
  // pin left.
  static void expect_missing(const device_case &c, const std::string &why) {
    const std::string before = read(c.path);
    host::clear_log();
    clear_calls();
    EXPECT_EQ(write(c.path, c.text), refused()) << why;
    EXPECT_EQ(log(), (lines{c.line})) << why;
    EXPECT_TRUE(calls().empty()) << why;
    EXPECT_EQ(read(c.path), before) << why;
    EXPECT_EQ(host::all_module_pins(), 0) << why;
  }

  static void expect_taken(const device_case &c, const std::string &why) {
    host::clear_log();
    clear_calls();
    EXPECT_EQ(write(c.path, c.text), written(static_cast<long>(std::strlen(c.text)))) << why;
    for (const std::string &line : log())
      EXPECT_EQ(line.find("Failed to load"), std::string::npos) << why << ": " << line;
    EXPECT_FALSE(calls().empty()) << why;
    EXPECT_EQ(host::all_module_pins(), 0) << why;
  }
};

void place_window() {
  host::write_file("/proc/stb/vmpeg/0/dst_width", "720");
  host::write_file("/proc/stb/vmpeg/0/dst_height", "576");
}

const device_case device_cases[] = {
    {"stb/video/videomode", "1080p50", nullptr, "DISP_GetFormat",
     "[ERROR] video_mode_write: Failed to load HI_DRV_DISP_GetFormat function.\n"},
    {"stb/video/aspect", "4:3", nullptr, "DISP_SetAspectRatio",
     "[ERROR] video_aspect_write: Failed to load HI_DRV_DISP_SetAspectRatio function.\n"},
    {"stb/video/hdmi_hdrtype", "dolby", nullptr, "DISP_SetDispOutput",
     "[ERROR] video_hdmi_hdrtype_write: Failed to load HI_DRV_DISP_SetDispOutput function.\n"},
    {"stb/video/hdmi_hdrtype", "auto", nullptr, "HI_DRV_HDMI_GetSinkCapability",
     "[ERROR] video_hdmi_hdrtype_write: Failed to load HI_DRV_HDMI_GetSinkCapability "
     "function.\n"},
    {"stb/audio/ac3", "passthrough", nullptr, "AO_SND_SetHdmiMode",
     "[ERROR] audio_out_mode_write: Failed to load HI_DRV_AO_SND_SetHdmiMode function.\n"},
    {"stb/hdmi/output", "off", nullptr, "DRV_HDMI_Stop",
     "[ERROR] hdmi_output_write: Failed to load HI_DRV_HDMI_Stop function.\n"},
    {"stb/vmpeg/0/dst_apply", "1", place_window, "HI_DRV_WIN_GetAttr",
     "[ERROR] vmpeg_0_write: Failed to load HI_MPI_WIN_GetAttr function.\n"},
};

void arrange(const device_case &c) {
  if (c.arrange)
    c.arrange();
}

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

// Each function, wherever it comes in its handler's lookups, is called only
// from a live module; the handler's other pins go back with the refusal.
TEST_F(vendor_pin_test, a_function_outside_a_live_module_is_missing) {
  struct placement {
    const char *what;
    void (*put)(const char *symbol, unsigned long address);
  };
  const placement placements[] = {
      {"in a module still starting",
       [](const char *symbol, unsigned long address) {
         host::add_symbol(symbol, address, "late");
         host::set_module_state("late", host::module_state::coming);
       }},
      {"in a module going away",
       [](const char *symbol, unsigned long address) {
         host::add_symbol(symbol, address, "late");
         host::set_module_state("late", host::module_state::going);
       }},
      {"in no module and not the kernel's text",
       [](const char *symbol, unsigned long address) {
         host::add_unowned_symbol(symbol, address);
       }},
  };
  for (const device_case &c : device_cases) {
    const unsigned long address = stb_lookup_name(c.symbol);
    for (const placement &p : placements) {
      const std::string why = std::string(c.path) + " " + c.text + ", " + c.symbol + " " + p.what;
      arrange(c);
      p.put(c.symbol, address);
      expect_missing(c, why);

      host::add_symbol(c.symbol, address, "late");
      host::set_module_state("late", host::module_state::live);
      expect_taken(c, why + ", then live");
    }
    host::add_symbol(c.symbol, address, "stbsim");
  }
}

// What a lookup found is called only if, once pinned, the name still gives
// it: a module unloaded and another loaded at the same address between the
// lookup and the pin would otherwise be called in its place. The function
// is alone in its module, which the handler's other pins do not hold.
TEST_F(vendor_pin_test, code_that_moves_under_its_lookup_is_refused_and_unpinned) {
  struct move {
    const char *what;
    bool taken;
    void (*set)(const std::string &symbol, unsigned long address);
  };
  const move moves[] = {
      {"its module unloaded before the pin", false,
       [](const std::string &symbol, unsigned long) {
         host::after_next_lookup(symbol, [] { EXPECT_TRUE(host::unload_module("late")); });
       }},
      {"another module loaded at its address before the pin", false,
       [](const std::string &symbol, unsigned long address) {
         host::after_next_lookup(symbol, [address] {
           EXPECT_TRUE(host::unload_module("late"));
           host::add_symbol("other_code", address, "other");
         });
       }},
      {"the name at another address once pinned", false,
       [](const std::string &symbol, unsigned long address) {
         host::after_next_pin(
             symbol, [symbol, address] { host::add_symbol(symbol, address + 16, "late"); });
       }},
      {"the name gone once pinned", false,
       [](const std::string &symbol, unsigned long) {
         host::after_next_pin(symbol, [symbol] { host::remove_symbol(symbol); });
       }},
      {"its module loaded again at the same address before the pin", true,
       [](const std::string &symbol, unsigned long address) {
         host::after_next_lookup(symbol, [symbol, address] {
           EXPECT_TRUE(host::unload_module("late"));
           host::add_symbol(symbol, address, "late");
         });
       }},
  };
  for (const device_case &c : device_cases) {
    const unsigned long address = stb_lookup_name(c.symbol);
    for (const move &m : moves) {
      const std::string why = std::string(c.path) + " " + c.text + ", " + c.symbol + ": " + m.what;
      arrange(c);
      host::add_symbol(c.symbol, address, "late");
      m.set(c.symbol, address);
      if (m.taken)
        expect_taken(c, why);
      else
        expect_missing(c, why);
      host::remove_symbol("other_code");
    }
    host::add_symbol(c.symbol, address, "stbsim");
  }
}

// A function is looked up once when no module came or went between its
// lookup and its pin, and again when one did, however its write turns out.
TEST_F(vendor_pin_test, a_second_lookup_only_when_a_module_came_or_went_since_the_first) {
  const device_case &aspect = device_cases[1];
  const unsigned long address = stb_lookup_name(aspect.symbol);
  auto module_event = [] { host::set_module_state("other", host::module_state::live); };
  struct step {
    const char *what;
    const char *module; // that holds the function; empty: built in
    void (*event)(const std::string &symbol, std::function<void()> run); // or null
    std::size_t lookups;
  };
  const step steps[] = {
      {"nothing in between", "stbsim", nullptr, 1},
      {"an event between the lookup and the pin", "stbsim", host::after_next_lookup, 2},
      {"an event during the pin", "stbsim", host::after_next_pin, 2},
      {"built in, an event between the lookup and the pin", "", host::after_next_lookup, 1},
  };
  for (const step &s : steps) {
    host::add_symbol(aspect.symbol, address, s.module);
    if (s.event)
      s.event(aspect.symbol, module_event);
    const std::size_t before = host::lookups();
    expect_taken(aspect, s.what);
    EXPECT_EQ(host::lookups() - before, s.lookups) << s.what;
  }

  host::add_symbol(aspect.symbol, address, "stbsim");
  const std::size_t before = host::lookups();
  EXPECT_EQ(write("stb/video/videomode", "1080p50"), written(7));
  EXPECT_EQ(host::lookups() - before, 2u) << "DISP_GetFormat and DISP_SetFormat, once each";
}

const char cannot_tell_line[] =
    "[ERROR] stb_pin_setup: core_kernel_text not found: refusing vendor functions outside a "
    "module (the kernel's own text cannot be told)\n";

// A load that cannot tell the kernel's own text says so once, and then calls
// no code outside a module; a module's code is still called.
TEST_F(vendor_pin_test, without_the_kernels_text_test_built_in_code_is_refused) {
  const device_case &aspect = device_cases[1];
  const unsigned long address = stb_lookup_name(aspect.symbol);
  unload();
  host::hide_core_kernel_text(true);
  host::clear_log();
  load();
  EXPECT_EQ(log(), (lines{cannot_tell_line}));

  host::add_symbol(aspect.symbol, address);
  expect_missing(aspect, "built in");
  host::add_symbol(aspect.symbol, address, "stbsim");
  expect_taken(aspect, "in a module");

  unload();
  host::hide_core_kernel_text(false);
  host::clear_log();
  load();
  EXPECT_TRUE(log().empty()) << "a load that finds them says nothing";
  host::add_symbol(aspect.symbol, address);
  expect_taken(aspect, "built in, with the text test found");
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
