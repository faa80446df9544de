// SPDX-License-Identifier: GPL-2.0
// The stand-in vendor drivers: call lines, state, argument checks, failure
// injection and the records they hand out.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/host_model.h"
#include "sim/vendor_sim.h"

namespace {

constexpr u32 window = sim::window_handle;
// The device handle as the call lines give it, in hex.
const std::string handle = sizeof(uptr) == 8 ? "0x4844000000004844" : "0x48444844";

// Copies the log into owned strings, oldest call first, so that a whole sequence can be compared
// at once and a failure prints both lists.
std::vector<std::string> calls() {
  std::vector<std::string> lines;
  for (u32 i = 0; i < sim::call_count(); ++i)
    lines.emplace_back(sim::call(i));
  return lines;
}

// Copies bytes instead of casting the pointer, because the sink test reads at every byte offset,
// aligned or not. The caller must keep offset + 4 within the record.
u32 u32_at(const unsigned char *record, std::size_t offset) {
  u32 value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

// The counterpart of u32_at, in the same host byte order, so a value put at an offset reads back
// unchanged.
void put_u32(unsigned char *record, std::size_t offset, u32 value) {
  std::memcpy(record + offset, &value, sizeof value);
}

class vendor_sim : public ::testing::Test {
protected:
  // The order matters: GetHdmiDevice is itself logged, so the log is cleared last. Otherwise
  // call(0) in a test would be this lookup.
  void SetUp() override {
    host::reset();
    device = GetHdmiDevice(0);
    sim::clear_calls();
  }
  void TearDown() override { host::reset(); }

  uptr device = 0;
  // Targets for the reading calls. Tests that expect a read to fail preset value to 77 and check
  // that it is still there.
  u32 cell = 0, value = 0;
  // Both records start zeroed in each test, since googletest builds a new fixture object per test.
  unsigned char sink[sim::sink_attr_size] = {};
  unsigned char record[sim::window_attr_size] = {};
};

// One table row. The line is the expected log text in the first test, but only a label for failure
// messages in the refusal test.
struct call_case {
  std::string line;
  std::function<long()> call;
};

TEST_F(vendor_sim, every_call_logs_its_symbol_and_plain_arguments) {
  ASSERT_NE(device, 0u);
  // Rows run in order and share state. GetAttr must come before SetAttr, because it fills the
  // record that SetAttr then reports as intact; the zeros are the rectangle it read.
  const std::vector<call_case> cases = {
      {"DISP_SetFormat 1 0 11", [&] { return DISP_SetFormat(1, 0, 11); }},
      {"DISP_GetFormat 0", [&] { return DISP_GetFormat(0, &cell, &value); }},
      {"DISP_SetAspectRatio 1 221 100", [&] { return DISP_SetAspectRatio(1, 221, 100); }},
      {"DISP_GetDispOutput 1", [&] { return DISP_GetDispOutput(1, &value); }},
      {"DISP_SetDispOutput 1 3", [&] { return DISP_SetDispOutput(1, 3); }},
      {"HI_DRV_HDMI_GetSinkCapability 0", [&] { return HI_DRV_HDMI_GetSinkCapability(0, sink); }},
      {"AO_SND_SetHdmiMode 0 4 1", [&] { return AO_SND_SetHdmiMode(0, 4, 1); }},
      {"GetHdmiDevice 0", [&] { return GetHdmiDevice(0) == device ? 0 : 1; }},
      {"DRV_HDMI_Stop " + handle, [&] { return DRV_HDMI_Stop(device); }},
      {"DRV_HDMI_Start " + handle, [&] { return DRV_HDMI_Start(device); }},
      {"HI_DRV_WIN_GetAttr 2359552", [&] { return HI_DRV_WIN_GetAttr(window, record); }},
      {"HI_DRV_WIN_SetAttr 2359552 0 0 0 0 intact",
       [&] { return HI_DRV_WIN_SetAttr(window, record); }},
      // Refused calls are logged too, arguments in unsigned decimal.
      {"DISP_SetFormat 7 0 4294967295", [&] { return DISP_SetFormat(7, 0, ~0u) == 1 ? 0 : 1; }},
  };
  std::vector<std::string> expected;
  for (const call_case &c : cases) {
    // Every row is written to yield 0, so closures whose call returns something else translate it:
    // the handle lookup compares with device, and the refused SetFormat maps status 1 to 0.
    EXPECT_EQ(c.call(), 0) << c.line;
    expected.push_back(c.line);
  }
  // Comparing the full list also proves that each call logs exactly one line and that nothing else
  // logs in between.
  EXPECT_EQ(calls(), expected);
}

TEST_F(vendor_sim, calls_set_and_report_the_driver_state) {
  EXPECT_EQ(DISP_SetFormat(1, 0, 73), 0);
  EXPECT_EQ(DISP_SetFormat(0, 0, 24), 0);
  EXPECT_EQ(DISP_GetFormat(1, &cell, &value), 0);
  EXPECT_EQ(value, 73u);
  EXPECT_NE(cell, 73u) << "the cell callers never read holds something else";
  // The array is indexed by display number, so setting display 0 after display 1 must leave 73 in
  // entry 1 and put 24 in entry 0.
  EXPECT_EQ(sim::drivers.format[0], 24u);
  EXPECT_EQ(DISP_SetDispOutput(1, 4), 0);
  EXPECT_EQ(DISP_GetDispOutput(1, &value), 0);
  EXPECT_EQ(value, 4u);
  EXPECT_EQ(DISP_SetAspectRatio(1, 4, 3), 0);
  EXPECT_EQ(sim::drivers.aspect[0], 4u);
  EXPECT_EQ(sim::drivers.aspect[1], 3u);
  EXPECT_EQ(AO_SND_SetHdmiMode(0, 4, 1), 0);
  EXPECT_EQ(sim::drivers.audio_mode, 1u);
  // The output counts as started right after the fixture's reset, without any Start call.
  EXPECT_TRUE(sim::drivers.hdmi_started);
  EXPECT_EQ(DRV_HDMI_Stop(device), 0);
  EXPECT_FALSE(sim::drivers.hdmi_started);
  EXPECT_EQ(DRV_HDMI_Start(device), 0);
  EXPECT_TRUE(sim::drivers.hdmi_started);

  sim::reset();
  EXPECT_EQ(sim::drivers.format[1], 0u);
  EXPECT_EQ(sim::drivers.audio_mode, 0u);
  EXPECT_EQ(sim::call_count(), 0u);
}

TEST_F(vendor_sim, arguments_the_drivers_do_not_take_fail_and_change_nothing) {
  // A nonzero starting value makes a leak visible: a wrongly accepted SetFormat would turn 5 into
  // 1, and a wrongly accepted GetFormat would put 5 into value.
  sim::drivers.format[1] = 5;
  const std::vector<call_case> cases = {
      {"display 2", [&] { return DISP_SetFormat(2, 0, 1); }},
      {"middle not 0", [&] { return DISP_SetFormat(1, 1, 1); }},
      {"format display 2", [&] { return DISP_GetFormat(2, &cell, &value); }},
      {"null cell", [&] { return DISP_GetFormat(1, nullptr, &value); }},
      {"null format", [&] { return DISP_GetFormat(1, &cell, nullptr); }},
      {"aspect of display 0", [&] { return DISP_SetAspectRatio(0, 4, 3); }},
      {"output of display 0", [&] { return DISP_GetDispOutput(0, &value); }},
      {"null output", [&] { return DISP_GetDispOutput(1, nullptr); }},
      {"set output of display 0", [&] { return DISP_SetDispOutput(0, 3); }},
      {"sink of hdmi 1", [&] { return HI_DRV_HDMI_GetSinkCapability(1, sink); }},
      {"null sink", [&] { return HI_DRV_HDMI_GetSinkCapability(0, nullptr); }},
      {"sound 1", [&] { return AO_SND_SetHdmiMode(1, 4, 1); }},
      {"port 0", [&] { return AO_SND_SetHdmiMode(0, 0, 1); }},
      {"device of hdmi 1", [&] { return GetHdmiDevice(1) == 0 ? 1 : 0; }},
      {"stop a made-up handle", [&] { return DRV_HDMI_Stop(device + 1); }},
      {"start handle 0", [&] { return DRV_HDMI_Start(0); }},
      {"another window", [&] { return HI_DRV_WIN_GetAttr(window + 1, record); }},
      {"null record", [&] { return HI_DRV_WIN_GetAttr(window, nullptr); }},
      {"set another window", [&] { return HI_DRV_WIN_SetAttr(0, record); }},
      {"set null record", [&] { return HI_DRV_WIN_SetAttr(window, nullptr); }},
  };
  // The snapshot is compared as raw bytes, so a change to any field shows, including fields this
  // test does not name. The log lies outside this struct: it grows while the bytes stay equal.
  const sim::driver_state before = sim::drivers;
  for (const call_case &c : cases) {
    value = 77;
    EXPECT_EQ(c.call(), 1) << c.line;
    EXPECT_EQ(value, 77u) << c.line;
    EXPECT_EQ(std::memcmp(&sim::drivers, &before, sizeof before), 0) << c.line;
  }
  EXPECT_EQ(sim::call_count(), cases.size()) << "refused calls are logged";
}

// One valid call of each function, in the order of sim::functions; each
// returns 0 on success.
std::vector<std::function<long()>> valid_calls(uptr device, u32 &cell, u32 &value,
                                               unsigned char *sink, unsigned char *record) {
  // The pointers and the handle are captured by copy because these parameters end with the
  // function. The cell and value are references, so capturing them by reference reaches the
  // caller's own variables, which must outlive the closures.
  return {
      [=] { return AO_SND_SetHdmiMode(0, 4, 1); },
      [&] { return DISP_GetDispOutput(1, &value); },
      [=] { return DISP_SetDispOutput(1, 3); },
      [=] { return HI_DRV_HDMI_GetSinkCapability(0, sink); },
      [=] { return DISP_SetAspectRatio(1, 4, 3); },
      [=] { return GetHdmiDevice(0) == device ? 0 : 1; },
      [=] { return DRV_HDMI_Start(device); },
      [=] { return DRV_HDMI_Stop(device); },
      [&] { return DISP_GetFormat(1, &cell, &value); },
      [=] { return DISP_SetFormat(1, 0, 9); },
      [=] { return HI_DRV_WIN_GetAttr(window, record); },
      [=] { return HI_DRV_WIN_SetAttr(window, record); },
  };
}

// The handle stands for a pointer: on a 64-bit host it has bits above the
// low 32, and either half alone is refused. The lines show what arrived.
TEST_F(vendor_sim, the_device_handle_works_only_whole) {
  // Widened to 64 bits because the shift by 32 below is compiled on 32-bit hosts too, where
  // shifting a 32-bit type that far would be undefined.
  const unsigned long long whole = device;
  if (sizeof(uptr) < 8)
    GTEST_SKIP() << "a 32-bit handle has no upper half";
  EXPECT_NE(whole >> 32, 0u);
  EXPECT_EQ(DRV_HDMI_Stop(static_cast<uptr>(whole & 0xFFFFFFFF)), 1);
  EXPECT_EQ(DRV_HDMI_Stop(static_cast<uptr>(whole >> 32)), 1);
  EXPECT_TRUE(sim::drivers.hdmi_started);
  EXPECT_EQ(DRV_HDMI_Stop(device), 0);
  EXPECT_FALSE(sim::drivers.hdmi_started);
  // The halves of 0x4844000000004844 are 0x4844 and 0x48440000. They are logged in hex without
  // leading zeros, and refused handles appear as well as the accepted one.
  EXPECT_EQ(calls(), (std::vector<std::string>{"DRV_HDMI_Stop 0x4844", "DRV_HDMI_Stop 0x48440000",
                                               "DRV_HDMI_Stop " + handle}));
}

TEST_F(vendor_sim, a_listed_symbol_fails_alone_and_changes_nothing) {
  auto each = valid_calls(device, cell, value, sink, record);
  // Stops the test if the lists differ in length, because the loops use one index for both the
  // closures and sim::functions.
  ASSERT_EQ(each.size(), sim::function_count);
  for (u32 failing = 0; failing < sim::function_count; ++failing) {
    const char *symbol = sim::functions[failing].symbol;
    // Drops the log and state left by the previous pass, so the call count at the end covers this
    // pass alone. The handle fetched in SetUp stays valid across it.
    sim::reset();
    // Index 6 is DRV_HDMI_Start, so that pass begins stopped and a Start that took effect would
    // flip the flag. The other passes begin started, which exposes a Stop in the same way.
    sim::drivers.hdmi_started = failing != 6; // so a Start or a Stop would show
    sim::set_failures(symbol);
    EXPECT_STREQ(sim::failures(), symbol);
    // Taken after the flag and the failure list are set, so that only the failing call could make
    // a difference.
    const sim::driver_state before = sim::drivers;
    std::memset(sink, 0, sizeof sink);
    std::memset(record, 0, sizeof record);
    value = 77;
    EXPECT_EQ(each[failing](), 1) << symbol;
    EXPECT_EQ(std::memcmp(&sim::drivers, &before, sizeof before), 0) << symbol;
    EXPECT_EQ(value, 77u) << symbol << ": a failing read leaves its output alone";
    EXPECT_EQ(sink[0] | record[0], 0) << symbol << ": and its record";
    for (u32 other = 0; other < sim::function_count; ++other) {
      if (other != failing) {
        EXPECT_EQ(each[other](), 0) << sim::functions[other].symbol << " with " << symbol;
      }
    }
    // One failing call plus one call of each other function adds up to function_count lines.
    EXPECT_EQ(sim::call_count(), sim::function_count) << "the failing call is logged too";
  }
  // A null list clears the failures, and the getter then gives an empty string, not null.
  sim::set_failures(nullptr);
  EXPECT_STREQ(sim::failures(), "");
}

TEST_F(vendor_sim, failure_list_parsing) {
  // The kept text is the normalised list: known symbols only, joined by single spaces. Names must
  // match whole, so one letter short or one letter extra is dropped.
  struct {
    const char *list;
    const char *kept;
  } cases[] = {
      {"DISP_SetFormat", "DISP_SetFormat"},
      {"  DRV_HDMI_Stop\tDISP_SetFormat\n", "DRV_HDMI_Stop DISP_SetFormat"},
      {"NotADriver DISP_SetFormat", "DISP_SetFormat"},
      {"DISP_SetForma DISP_SetFormatX", ""},
      {" \t\n", ""},
      {"", ""},
  };
  for (auto c : cases) {
    // Puts a known entry in first, so each case also shows that a new list replaces the old one,
    // even when nothing in it is kept.
    sim::set_failures("AO_SND_SetHdmiMode");
    sim::set_failures(c.list);
    EXPECT_STREQ(sim::failures(), c.kept) << '"' << c.list << '"';
  }
  sim::set_failures("HI_DRV_HDMI_GetSinkCapability");
  EXPECT_EQ(HI_DRV_HDMI_GetSinkCapability(0, sink), 1) << "the sink query has its own status";
  EXPECT_EQ(sink[0], 0) << "and a failing query leaves the record alone";
}

TEST_F(vendor_sim, window_record_round_trip_tells_intact_from_changed) {
  sim::drivers.window_rect[0] = 9;
  ASSERT_EQ(HI_DRV_WIN_GetAttr(window, record), 0);
  EXPECT_EQ(u32_at(record, 56), 9u);
  // The rectangle takes four 4-byte values, bytes 56 to 71. Every byte outside it must be nonzero,
  // so that a caller that loses or clears one is noticed.
  for (std::size_t i = 0; i < sim::window_attr_size; ++i) {
    if (i < 56 || i >= 72) {
      EXPECT_NE(record[i], 0) << "byte " << i;
    }
  }
  const u32 rect[4] = {640, 360, 1280, 720};
  for (std::size_t k = 0; k < 4; ++k)
    put_u32(record, 56 + 4 * k, rect[k]);
  ASSERT_EQ(HI_DRV_WIN_SetAttr(window, record), 0);
  // Index 1, because the GetAttr above was logged as call 0.
  EXPECT_EQ(std::string(sim::call(1)), "HI_DRV_WIN_SetAttr 2359552 640 360 1280 720 intact");
  EXPECT_EQ(sim::drivers.window_rect[2], 1280u);
  EXPECT_EQ(sim::drivers.window_rect[3], 720u);

  // Bytes 55 and 72 are the direct neighbours of the rectangle, so they pin down where the ignored
  // range begins and ends.
  for (std::size_t changed_byte : {0u, 55u, 72u, 91u}) {
    // A fresh read undoes the previous flip, leaving exactly one changed byte per pass. It returns
    // the rectangle stored by the SetAttr above, hence 640 360 1280 720 again.
    ASSERT_EQ(HI_DRV_WIN_GetAttr(window, record), 0);
    record[changed_byte] ^= 1;
    sim::clear_calls();
    // A changed record is still accepted with status 0; only the last word of the log line tells
    // the difference.
    EXPECT_EQ(HI_DRV_WIN_SetAttr(window, record), 0);
    EXPECT_EQ(std::string(sim::call(0)), "HI_DRV_WIN_SetAttr 2359552 640 360 1280 720 changed")
        << "byte " << changed_byte;
  }
}

// A driver that fills only the start of the record: the caller's own bytes
// stay in the rest, and "intact" holds only when they are zero there.
TEST_F(vendor_sim, a_partly_filled_window_record_is_intact_only_with_the_rest_cleared) {
  // Bytes 0 to 39 are filled, so the rectangle at 56 lies in the part the driver leaves alone.
  sim::drivers.window_filled = 40;
  std::memset(record, 0xEE, sim::window_attr_size);
  ASSERT_EQ(HI_DRV_WIN_GetAttr(window, record), 0);
  EXPECT_NE(record[39], 0xEE);
  EXPECT_EQ(record[40], 0xEE) << "a byte past the filled part was written";
  EXPECT_EQ(record[91], 0xEE);
  // The uncleared pass must come first, since clearing destroys the 0xEE bytes. Four of them read
  // as one value give 0xEEEEEEEE, which is 4008636142 in decimal.
  for (const bool cleared : {false, true}) {
    if (cleared)
      std::memset(record + 40, 0, sim::window_attr_size - 40);
    sim::clear_calls();
    ASSERT_EQ(HI_DRV_WIN_SetAttr(window, record), 0);
    EXPECT_EQ(
        std::string(sim::call(0)),
        std::string("HI_DRV_WIN_SetAttr 2359552 ") +
            (cleared ? "0 0 0 0 intact" : "4008636142 4008636142 4008636142 4008636142 changed"));
  }
}

// A partial fill writes only its bytes; SetAttr then takes the rest as
// intact only when it comes back 0 (the rectangle aside).
TEST_F(vendor_sim, a_partial_fill_leaves_the_rest_and_wants_it_back_cleared) {
  sim::set_window_fill(40);
  std::memset(record, 0xEE, sizeof record);
  ASSERT_EQ(HI_DRV_WIN_GetAttr(window, record), 0);
  EXPECT_NE(record[39], 0xEE);
  EXPECT_EQ(record[40], 0xEE) << "a byte beyond the fill was written";
  std::memset(record + 40, 0, sim::window_attr_size - 40);
  sim::clear_calls();
  ASSERT_EQ(HI_DRV_WIN_SetAttr(window, record), 0);
  EXPECT_EQ(std::string(sim::call(0)), "HI_DRV_WIN_SetAttr 2359552 0 0 0 0 intact");

  // Bytes 40 and 55 bound the gap between the fill and the rectangle, while 72 and 91 lie behind
  // the rectangle.
  for (std::size_t stale_byte : {40u, 55u, 72u, 91u}) {
    record[stale_byte] = 0x5A;
    sim::clear_calls();
    ASSERT_EQ(HI_DRV_WIN_SetAttr(window, record), 0);
    EXPECT_EQ(std::string(sim::call(0)), "HI_DRV_WIN_SetAttr 2359552 0 0 0 0 changed")
        << "byte " << stale_byte;
    // Cleared again so that the next pass has a single stale byte.
    record[stale_byte] = 0;
  }
  sim::reset();
  // A reset must bring back the full fill, or the partial one would carry over into later use.
  EXPECT_EQ(sim::window_fill(), sim::window_attr_size);
}

TEST_F(vendor_sim, sink_record_is_junk_except_its_two_flags) {
  // The two flags get different values, so swapped offsets would fail the checks below.
  sim::drivers.sink_flag[0] = 1;
  sim::drivers.sink_flag[1] = 0;
  ASSERT_EQ(HI_DRV_HDMI_GetSinkCapability(0, sink), 0);
  EXPECT_EQ(u32_at(sink, sim::sink_flag_dolby_offset), 1u);
  EXPECT_EQ(u32_at(sink, sim::sink_flag_hdr10_offset), 0u);
  // Steps by one byte, so unaligned reads and reads that partly overlap a flag are covered. None
  // may give 0 or 1, which means code using a wrong offset cannot get a believable flag.
  for (std::size_t offset = 0; offset + 4 <= sim::sink_attr_size; ++offset) {
    if (offset == sim::sink_flag_dolby_offset || offset == sim::sink_flag_hdr10_offset)
      continue;
    u32 word = u32_at(sink, offset);
    EXPECT_TRUE(word != 0 && word != 1) << "a read at " << offset << " looks like a flag";
  }
}

TEST_F(vendor_sim, log_keeps_the_last_thousand_calls_oldest_first) {
  for (u32 i = 0; i < sim::max_calls + 5; ++i)
    DISP_SetAspectRatio(1, i, 1);
  EXPECT_EQ(sim::call_count(), sim::max_calls);
  EXPECT_STREQ(sim::call(0), "DISP_SetAspectRatio 1 5 1");
  EXPECT_STREQ(sim::call(sim::max_calls - 1), "DISP_SetAspectRatio 1 1004 1");
  // An index just past the end gives an empty string, not a null pointer.
  EXPECT_STREQ(sim::call(sim::max_calls), "");
  sim::clear_calls();
  EXPECT_EQ(sim::call_count(), 0u);
}

TEST_F(vendor_sim, function_table_names_each_symbol_at_its_address) {
  // The order is part of the check: valid_calls and the index 6 in the failure test rely on the
  // same positions.
  const std::vector<std::pair<std::string, void *>> expected = {
      {"AO_SND_SetHdmiMode", reinterpret_cast<void *>(&AO_SND_SetHdmiMode)},
      {"DISP_GetDispOutput", reinterpret_cast<void *>(&DISP_GetDispOutput)},
      {"DISP_SetDispOutput", reinterpret_cast<void *>(&DISP_SetDispOutput)},
      {"HI_DRV_HDMI_GetSinkCapability", reinterpret_cast<void *>(&HI_DRV_HDMI_GetSinkCapability)},
      {"DISP_SetAspectRatio", reinterpret_cast<void *>(&DISP_SetAspectRatio)},
      {"GetHdmiDevice", reinterpret_cast<void *>(&GetHdmiDevice)},
      {"DRV_HDMI_Start", reinterpret_cast<void *>(&DRV_HDMI_Start)},
      {"DRV_HDMI_Stop", reinterpret_cast<void *>(&DRV_HDMI_Stop)},
      {"DISP_GetFormat", reinterpret_cast<void *>(&DISP_GetFormat)},
      {"DISP_SetFormat", reinterpret_cast<void *>(&DISP_SetFormat)},
      {"HI_DRV_WIN_GetAttr", reinterpret_cast<void *>(&HI_DRV_WIN_GetAttr)},
      {"HI_DRV_WIN_SetAttr", reinterpret_cast<void *>(&HI_DRV_WIN_SetAttr)},
  };
  ASSERT_EQ(expected.size(), sim::function_count);
  for (u32 i = 0; i < sim::function_count; ++i) {
    // One side is a std::string, so this compares the characters and not the pointers.
    EXPECT_EQ(sim::functions[i].symbol, expected[i].first);
    EXPECT_EQ(sim::functions[i].address, expected[i].second) << expected[i].first;
  }
}

} // namespace
