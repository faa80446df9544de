// SPDX-License-Identifier: GPL-2.0
// The video mode file: a mode name sets the HD display (display 1), then the
// SD display (display 0) to match, each only when its current format code
// differs; the file keeps the accepted name followed by a line feed.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/call_hook.h"
#include "sim/vendor_sim.h"
#include "tests/host/module_fixture.h"

namespace {

using lines = std::vector<std::string>;

const std::string videomode = "stb/video/videomode";

// A format code that no mode name gives, so both displays must be set.
constexpr std::uint32_t foreign_code = 99;

std::string error(const std::string &message) {
  return "[ERROR] video_mode_write: " + message + "\n";
}

std::string set_line(int display, std::uint32_t code) {
  return "DISP_SetFormat " + std::to_string(display) + " 0 " + std::to_string(code);
}

const std::string get_hd = "DISP_GetFormat 1";
const std::string get_sd = "DISP_GetFormat 0";

void start_displays(std::uint32_t hd, std::uint32_t sd) {
  sim::drivers.format[1] = hd;
  sim::drivers.format[0] = sd;
}

// Makes `symbols` fail from the driver call logged as `line` on (that call
// included), so that one display can fail while the other works. The host
// model's own observer still sees every call.
class fail_from_call {
public:
  fail_from_call(const std::string &line, const std::string &symbols) {
    previous_ = sim::on_call;
    line_ = line;
    symbols_ = symbols;
    sim::on_call = observe;
  }
  ~fail_from_call() { sim::on_call = previous_; }
  fail_from_call(const fail_from_call &) = delete;
  fail_from_call &operator=(const fail_from_call &) = delete;

private:
  static void observe(const char *line) {
    if (previous_ != nullptr)
      previous_(line);
    if (line == line_)
      sim::set_failures(symbols_.c_str());
  }
  static inline sim::call_observer previous_ = nullptr;
  static inline std::string line_;
  static inline std::string symbols_;
};

class video_mode_test : public module_test {
protected:
  void SetUp() override {
    module_test::SetUp();
    host::clear_log();
    clear_calls();
  }
};

// ---- every mode name

struct mode_codes {
  const char *name;
  std::uint32_t hd;
  std::uint32_t sd;
};

// Every accepted name with its display-1 and display-0 format codes.
const mode_codes mode_table[] = {
    {"ntsc", 24, 24},    {"480p", 10, 24},    {"480p60", 10, 24},  {"pal", 11, 11},
    {"576p", 9, 11},     {"576p50", 9, 11},   {"720p", 7, 24},     {"720p60", 7, 24},
    {"720p50", 8, 11},   {"720p59", 73, 11},  {"1080p", 0, 24},    {"1080p60", 0, 24},
    {"1080p23", 76, 11}, {"1080p24", 4, 11},  {"1080p25", 3, 11},  {"1080p29", 75, 11},
    {"1080p30", 2, 24},  {"1080p50", 1, 11},  {"1080p59", 74, 11}, {"1080i", 5, 24},
    {"1080i60", 5, 24},  {"1080i50", 6, 11},  {"1080i59", 77, 11}, {"2160p", 65, 24},
    {"2160p60", 65, 24}, {"2160p23", 71, 11}, {"2160p24", 61, 24}, {"2160p25", 62, 11},
    {"2160p29", 72, 11}, {"2160p30", 63, 24}, {"2160p50", 64, 11},
};

void PrintTo(const mode_codes &mode, std::ostream *os) {
  *os << mode.name;
}

class video_mode_name : public video_mode_test, public ::testing::WithParamInterface<mode_codes> {};

TEST_P(video_mode_name, sets_hd_then_sd_and_is_kept_with_a_line_feed) {
  const mode_codes &mode = GetParam();
  const std::string name = mode.name;
  start_displays(foreign_code, foreign_code);

  EXPECT_EQ(write(videomode, name), written(static_cast<long>(name.size())));
  EXPECT_EQ(calls(), (lines{get_hd, set_line(1, mode.hd), get_sd, set_line(0, mode.sd)}));
  EXPECT_EQ(sim::drivers.format[1], mode.hd);
  EXPECT_EQ(sim::drivers.format[0], mode.sd);
  EXPECT_EQ(read(videomode), name + "\n");
  EXPECT_TRUE(log().empty());

  // Both displays now run the mode: they are read, and nothing is set.
  clear_calls();
  EXPECT_EQ(write(videomode, name), written(static_cast<long>(name.size())));
  EXPECT_EQ(calls(), (lines{get_hd, get_sd}));
  EXPECT_EQ(read(videomode), name + "\n");
  EXPECT_TRUE(log().empty());
}

INSTANTIATE_TEST_SUITE_P(all_names, video_mode_name, ::testing::ValuesIn(mode_table),
                         [](const ::testing::TestParamInfo<mode_codes> &info) {
                           return std::string("mode_") + info.param.name;
                         });

// ---- which display is set

TEST_F(video_mode_test, only_a_display_whose_code_differs_is_set) {
  struct start_case {
    std::uint32_t hd;
    std::uint32_t sd;
    lines calls;
  };
  const start_case cases[] = {
      {1, 0, {get_hd, get_sd, set_line(0, 11)}}, // HD already runs 1080p50
      {7, 11, {get_hd, set_line(1, 1), get_sd}}, // SD already runs PAL
      {0, 24, {get_hd, set_line(1, 1), get_sd, set_line(0, 11)}},
  };
  for (const start_case &c : cases) {
    start_displays(c.hd, c.sd);
    clear_calls();
    EXPECT_EQ(write(videomode, "1080p50"), written(7)) << c.hd << " " << c.sd;
    EXPECT_EQ(calls(), c.calls) << c.hd << " " << c.sd;
    EXPECT_EQ(sim::drivers.format[1], 1u);
    EXPECT_EQ(sim::drivers.format[0], 11u);
    EXPECT_EQ(read(videomode), "1080p50\n");
  }
  EXPECT_TRUE(log().empty());
}

TEST_F(video_mode_test, bytes_after_a_nul_are_ignored) {
  start_displays(foreign_code, foreign_code);
  EXPECT_EQ(write(videomode, std::string("1080i\0junk", 10)), written(10));
  EXPECT_EQ(calls(), (lines{get_hd, set_line(1, 5), get_sd, set_line(0, 24)}));
  EXPECT_EQ(read(videomode), "1080i\n");
  EXPECT_TRUE(log().empty());
}

// ---- the two cells DISP_GetFormat fills

// Where each DISP_GetFormat call's two cells were, what they held on entry
// and what the stand-in driver left in them.
struct cells_seen {
  const u32 *cell;
  const u32 *format;
  u32 cell_on_entry, format_on_entry;
  u32 cell_left, format_left;
};
std::vector<cells_seen> get_format_cells;

s32 watching_get_format(u32 display, u32 *cell, u32 *format) {
  cells_seen seen{cell, format, *cell, *format, 0, 0};
  const s32 status = DISP_GetFormat(display, cell, format);
  seen.cell_left = *cell;
  seen.format_left = *format;
  get_format_cells.push_back(seen);
  return status;
}

// The SD display is read into the very cells the HD read filled, so it
// starts from what the driver left there.
TEST_F(video_mode_test, display_0_is_read_into_the_cells_of_display_1) {
  host::add_symbol("DISP_GetFormat", reinterpret_cast<unsigned long>(&watching_get_format));
  get_format_cells.clear();
  start_displays(foreign_code, foreign_code);

  EXPECT_EQ(write(videomode, "1080p50"), written(7));
  ASSERT_EQ(get_format_cells.size(), 2u);
  const cells_seen &hd = get_format_cells[0];
  const cells_seen &sd = get_format_cells[1];
  EXPECT_EQ(sd.cell, hd.cell);
  EXPECT_EQ(sd.format, hd.format);
  EXPECT_EQ(sd.cell_on_entry, hd.cell_left);
  EXPECT_EQ(sd.format_on_entry, hd.format_left);
  EXPECT_EQ(calls(), (lines{get_hd, set_line(1, 1), get_sd, set_line(0, 11)}));
}

// ---- texts that name no mode

TEST_F(video_mode_test, unknown_options_are_refused_and_logged) {
  struct unknown_case {
    std::string bytes;
    std::string text; // as the log line shows it
  };
  const unknown_case cases[] = {
      {"1080p50\n", "1080p50\n"}, // as a shell echo sends it
      {"PAL", "PAL"},
      {"Pal", "Pal"},
      {"1080", "1080"},
      {"1080p500", "1080p500"},
      {" 720p", " 720p"},
      {std::string(1, '\0') + "720p", ""},
  };
  start_displays(foreign_code, foreign_code);
  for (const unknown_case &c : cases) {
    host::clear_log();
    clear_calls();
    EXPECT_EQ(write(videomode, c.bytes), refused()) << c.text;
    EXPECT_EQ(log(), (lines{error("Unknown option '" + c.text + "'.")})) << c.text;
    EXPECT_TRUE(calls().empty()) << c.text;
    EXPECT_EQ(read(videomode), "720p\n") << c.text;
  }
  EXPECT_EQ(sim::drivers.format[1], foreign_code);
  EXPECT_EQ(sim::drivers.format[0], foreign_code);
}

// ---- failures

// Unless a case says otherwise: "1080p50" written with both displays on
// other codes, refused, and the text stays "720p\n".
struct failure_case {
  const char *name;
  std::vector<std::string> missing = {}; // symbols the kernel does not have
  std::string failing = {};              // driver symbols that return status 1
  std::string fail_from = {};            // ... from this call on; empty: from the start
  std::uint32_t hd_start = 7;
  std::uint32_t sd_start = 24;
  std::string bytes = "1080p50";
  host::write_result result = refused();
  lines calls = {};
  lines log = {};
  std::string text = "720p\n";
};

const std::string load_get = error("Failed to load HI_DRV_DISP_GetFormat function.");
const std::string load_set = error("Failed to load HI_DRV_DISP_SetFormat function.");

const failure_case failure_cases[] = {
    {.name = "get_missing", .missing = {"DISP_GetFormat"}, .log = {load_get}},
    // Missing even when no format would be set.
    {.name = "set_missing",
     .missing = {"DISP_SetFormat"},
     .hd_start = 1,
     .sd_start = 11,
     .log = {load_set}},
    {.name = "both_missing_names_the_first",
     .missing = {"DISP_GetFormat", "DISP_SetFormat"},
     .log = {load_get}},
    // The functions are looked up before the text is.
    {.name = "missing_before_the_option_check",
     .missing = {"DISP_SetFormat"},
     .bytes = "PAL",
     .log = {load_set}},
    // The intake comes first: an empty write is refused silently.
    {.name = "empty_write_before_any_lookup", .missing = {"DISP_GetFormat"}, .bytes = ""},
    {.name = "hd_get_fails",
     .failing = "DISP_GetFormat",
     .calls = {get_hd},
     .log = {error("Failed to Get HD Format.")}},
    {.name = "hd_set_fails",
     .failing = "DISP_SetFormat",
     .calls = {get_hd, set_line(1, 1)},
     .log = {error("Failed to Set HD Format.")}},
    {.name = "sd_get_fails",
     .failing = "DISP_GetFormat",
     .fail_from = get_sd,
     .result = written(7),
     .calls = {get_hd, set_line(1, 1), get_sd},
     .log = {error("Failed to Get SD Format.")},
     .text = "1080p50\n"},
    {.name = "sd_set_fails",
     .failing = "DISP_SetFormat",
     .fail_from = set_line(0, 11),
     .result = written(7),
     .calls = {get_hd, set_line(1, 1), get_sd, set_line(0, 11)},
     .log = {error("Failed to Set SD Format.")},
     .text = "1080p50\n"},
    {.name = "sd_set_fails_with_hd_already_set",
     .failing = "DISP_SetFormat",
     .hd_start = 1,
     .result = written(7),
     .calls = {get_hd, get_sd, set_line(0, 11)},
     .log = {error("Failed to Set SD Format.")},
     .text = "1080p50\n"},
};

void PrintTo(const failure_case &c, std::ostream *os) {
  *os << c.name;
}

class video_mode_failure : public video_mode_test,
                           public ::testing::WithParamInterface<failure_case> {};

TEST_P(video_mode_failure, logs_its_line_and_stops_or_goes_on) {
  const failure_case &c = GetParam();
  start_displays(c.hd_start, c.sd_start);
  for (const std::string &symbol : c.missing)
    host::remove_symbol(symbol);
  std::optional<fail_from_call> injection;
  if (c.fail_from.empty())
    sim::set_failures(c.failing.c_str());
  else
    injection.emplace(c.fail_from, c.failing);

  EXPECT_EQ(write(videomode, c.bytes), c.result);
  EXPECT_EQ(calls(), c.calls);
  EXPECT_EQ(log(), c.log);
  EXPECT_EQ(read(videomode), c.text);
}

INSTANTIATE_TEST_SUITE_P(paths, video_mode_failure, ::testing::ValuesIn(failure_cases),
                         [](const ::testing::TestParamInfo<failure_case> &info) {
                           return std::string(info.param.name);
                         });

} // namespace
