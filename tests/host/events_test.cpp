// SPDX-License-Identifier: GPL-2.0
// The trace events: none while none is wanted; when wanted, every write,
// show, set by path and driver call raises one, with the fields a record
// of the box needs to be replayed, and the log lines stay as they are.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "sim/vendor_sim.h"
#include "tests/host/module_fixture.h"

namespace {

using lines = std::vector<std::string>;

const std::string videomode = "stb/video/videomode";
const std::string policy = "stb/video/policy";

// One event line, "NAME: k=v k=\"quoted\" ...", taken apart by the rule
// docs/interface.md gives: a quoted value ends at its first unescaped
// quote, and keeps its escapes.
struct event {
  std::string name;
  std::map<std::string, std::string> fields;
};

event parsed(const std::string &line) {
  event e;
  const std::size_t colon = line.find(": ");
  e.name = line.substr(0, colon);
  std::size_t i = colon + 2;
  while (i < line.size()) {
    // A line that breaks the rule (no '=', a quote left open) ends here,
    // with what was read: the checks then show what is missing.
    const std::size_t eq = line.find('=', i);
    if (eq == std::string::npos)
      break;
    const std::string key = line.substr(i, eq - i);
    std::string value;
    std::size_t j = eq + 1;
    if (j < line.size() && line[j] == '"') {
      for (++j; j < line.size() && line[j] != '"'; ++j) {
        if (line[j] == '\\' && j + 1 < line.size())
          value += line[j++];
        value += line[j];
      }
      ++j;
    } else {
      while (j < line.size() && line[j] != ' ')
        value += line[j++];
    }
    e.fields[key] = value;
    i = j + 1;
  }
  return e;
}

std::vector<event> events_named(const std::string &name) {
  std::vector<event> found;
  for (const std::string &line : host::events()) {
    event e = parsed(line);
    if (e.name == name)
      found.push_back(e);
  }
  return found;
}

std::string hex(unsigned long value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%lx", value);
  return text;
}

class events_test : public module_test {
protected:
  void SetUp() override {
    module_test::SetUp();
    host::want_events(true);
    host::clear_events();
    host::clear_log();
    clear_calls();
  }
};

// A write, a show and a set by path while nothing asked for events.
TEST_F(events_test, none_is_raised_while_none_is_wanted) {
  host::want_events(false);
  sim::drivers.format[1] = 99;
  EXPECT_EQ(write(videomode, "1080p50"), written(7));
  EXPECT_EQ(read(videomode), "1080p50\n");
  EXPECT_EQ(stbtree_set_value("progress", "50"), 1);
  EXPECT_EQ(write(videomode, "PAL"), refused());
  EXPECT_TRUE(host::events().empty());
}

// Each call event's symbol and arguments are the stand-in drivers' own call
// log line (the window's SetAttr line adds the drivers' check of the
// record, "intact"), in the same order; every call succeeded here.
TEST_F(events_test, driver_calls_carry_the_call_logs_arguments) {
  sim::drivers.format[1] = 99;
  sim::drivers.format[0] = 99;
  sim::drivers.sink_flag[0] = 1;
  const std::pair<std::string, std::string> sequence[] = {
      {videomode, "1080p50"},
      {"stb/video/aspect", "16:9"},
      {"stb/video/hdmi_hdrtype", "auto"},
      {"stb/hdmi/output", "off"},
      {"stb/audio/ac3", "passthrough"},
      {"stb/vmpeg/0/dst_width", "360"},
      {"stb/vmpeg/0/dst_height", "288"},
      {"stb/vmpeg/0/dst_apply", "1"},
  };
  for (const auto &[path, text] : sequence)
    ASSERT_EQ(write(path, text), written(static_cast<long>(text.size()))) << path;

  lines from_events;
  for (const event &e : events_named("stbtree_vendor_call")) {
    const std::string args = e.fields.at("args");
    from_events.push_back(e.fields.at("symbol") + (args.empty() ? "" : " " + args));
    EXPECT_EQ(e.fields.at("status"), "0") << e.fields.at("symbol");
    EXPECT_NE(e.fields.at("ns").find_first_not_of("0123456789"), 0u) << e.fields.at("symbol");
  }
  lines from_drivers = calls();
  for (std::string &line : from_drivers) {
    if (line.ends_with(" intact"))
      line.resize(line.size() - 7);
  }
  EXPECT_EQ(from_events, from_drivers);
  // Each write's event gives what the write took, also the HDR type's,
  // which takes the write without keeping its text.
  const auto writes = events_named("stbtree_write");
  ASSERT_EQ(writes.size(), std::size(sequence));
  for (std::size_t i = 0; i < writes.size(); ++i)
    EXPECT_EQ(writes[i].fields.at("result"), std::to_string(sequence[i].second.size()))
        << sequence[i].first;
}

// What each function handed back through its pointers, as the drivers
// filled them.
TEST_F(events_test, driver_calls_tell_what_was_handed_back) {
  struct handed_back {
    const char *path;
    const char *text;
    void (*arrange)();
    const char *symbol;
    std::string out;
  };
  const handed_back cases[] = {
      {videomode.c_str(), "720p", [] { sim::drivers.format[1] = 42; }, "DISP_GetFormat",
       "cell=52753 format=42"}, // 0xCE11, the stand-in's unused cell
      {"stb/video/hdmi_hdrtype", "auto",
       [] {
         sim::drivers.sink_flag[0] = 0;
         sim::drivers.sink_flag[1] = 1;
       },
       "HI_DRV_HDMI_GetSinkCapability", "dolby=0 hdr10=1"},
      {"stb/video/hdmi_hdrtype", "auto", [] { sim::drivers.output = 3; }, "DISP_GetDispOutput",
       "type=3"},
      {"stb/hdmi/output", "on", nullptr, "GetHdmiDevice", "handle=" + hex(sim::hdmi_device_handle)},
      {"stb/hdmi/output", "on", nullptr, "DRV_HDMI_Start", ""},
      {"stb/vmpeg/0/dst_apply", "0",
       [] {
         sim::drivers.window_rect[0] = 10;
         sim::drivers.window_rect[1] = 20;
         sim::drivers.window_rect[2] = 640;
         sim::drivers.window_rect[3] = 480;
         write("stb/vmpeg/0/dst_width", "1");
         write("stb/vmpeg/0/dst_height", "1");
       },
       "HI_DRV_WIN_GetAttr", "x=10 y=20 w=640 h=480"},
  };
  for (const handed_back &c : cases) {
    SCOPED_TRACE(c.symbol);
    sim::reset();
    if (c.arrange)
      c.arrange();
    host::clear_events();
    write(c.path, c.text);
    // The first call of the symbol (the HD display's, for the format).
    const std::vector<event> made = events_named("stbtree_vendor_call");
    const auto first = std::find_if(made.begin(), made.end(), [&](const event &e) {
      return e.fields.at("symbol") == c.symbol;
    });
    ASSERT_NE(first, made.end());
    EXPECT_EQ(first->fields.at("out"), c.out);
  }
}

// The write's event: its path, count, the bytes taken escaped, and what
// it took.
TEST_F(events_test, a_write_tells_its_bytes_escaped_and_its_result) {
  struct written_bytes {
    std::string path;
    std::string bytes;
    std::string escaped;
    std::string result;
  };
  const written_bytes cases[] = {
      {policy, "letterbox", "letterbox", "9"},
      {policy, "a\"b\\c\n\t\r", R"(a\"b\\c\n\t\r)", "8"},
      {policy, "\x01\x1f\x7f\x80\xff", R"(\x01\x1f\x7f\x80\xff)", "5"},
      {policy, std::string("x\0y", 3), R"(x\x00y)", "3"},
      {policy, std::string(600, 'a'), std::string(512, 'a'), "512"},
      {policy, "", "", "-1"},
      {videomode, "PAL", "PAL", "-1"},
  };
  for (const written_bytes &c : cases) {
    SCOPED_TRACE(c.escaped);
    host::clear_events();
    write(c.path, c.bytes);
    const std::vector<event> writes = events_named("stbtree_write");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].fields.at("path"), "/proc/" + c.path);
    EXPECT_EQ(writes[0].fields.at("count"), std::to_string(c.bytes.size()));
    EXPECT_EQ(writes[0].fields.at("bytes"), c.escaped);
    EXPECT_EQ(writes[0].fields.at("result"), c.result);
  }
  // Events add to the log, never replace it.
  EXPECT_EQ(log(), (lines{"[ERROR] video_mode_write: Unknown option 'PAL'.\n"}));
}

// A function that cannot be called: its symbol and why, beside the log's
// line, and the write refused.
TEST_F(events_test, a_function_that_cannot_be_called_says_why) {
  struct refusal {
    const char *why;
    void (*arrange)(unsigned long address);
  };
  const refusal cases[] = {
      {"not_found", [](unsigned long) { host::remove_symbol("DISP_GetFormat"); }},
      {"not_live", [](unsigned long) { host::set_module_going("stbsim", true); }},
      {"outside_module",
       [](unsigned long address) { host::add_unowned_symbol("DISP_GetFormat", address); }},
      {"moved",
       [](unsigned long address) {
         host::after_next_pin("DISP_GetFormat", [address] {
           host::add_symbol("DISP_GetFormat", address + 16, "stbsim");
         });
       }},
  };
  const unsigned long address = stb_lookup_name("DISP_GetFormat");
  for (const refusal &c : cases) {
    SCOPED_TRACE(c.why);
    host::clear_events();
    host::clear_log();
    c.arrange(address);
    EXPECT_EQ(write(videomode, "720p"), refused());
    EXPECT_EQ(host::events(),
              (lines{"stbtree_vendor_refused: symbol=DISP_GetFormat why=" + std::string(c.why),
                     "stbtree_write: path=/proc/stb/video/videomode count=4 result=-1 "
                     "bytes=\"720p\""}));
    EXPECT_EQ(log(), (lines{"[ERROR] video_mode_write: Failed to load HI_DRV_DISP_GetFormat "
                            "function.\n"}));
    host::set_module_going("stbsim", false);
    host::add_symbol("DISP_GetFormat", address, "stbsim");
  }
}

TEST_F(events_test, shows_and_sets_by_path_tell_their_texts) {
  ASSERT_EQ(write(policy, "bestfit\n"), written(8));
  host::clear_events();
  EXPECT_EQ(read(policy), "bestfit\n");
  EXPECT_EQ(stbtree_set_value("progress", "5\"0"), 1);
  EXPECT_EQ(stbtree_set_value("stb/none", "x"), 0);
  const lines shown = {
      R"(stbtree_show: path=/proc/stb/video/policy text="bestfit\n")",
      R"(stbtree_set_value: path="progress" result=1 text="5\"0")",
      R"(stbtree_set_value: path="stb/none" result=0 text="x")",
  };
  EXPECT_EQ(host::events(), shown);
}

} // namespace
