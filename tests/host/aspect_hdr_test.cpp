// SPDX-License-Identifier: GPL-2.0
// The HD display's aspect ratio ("stb/video/aspect") and its HDR output type
// ("stb/video/hdmi_hdrtype", for "auto" chosen from the HDMI sink).
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "devices/shared_records.h"
#include "sim/vendor_sim.h"
#include "tests/host/module_fixture.h"

namespace {

using lines = std::vector<std::string>;

// The base SetUp runs first, and the calls and log lines it leaves are dropped, so each test
// compares only what its own writes caused.
class display_test : public module_test {
protected:
  void SetUp() override {
    module_test::SetUp();
    host::clear_log();
    clear_calls();
  }
};

// ---- aspect ratio

const std::string aspect = "stb/video/aspect";

std::string aspect_error(const std::string &message) {
  return "[ERROR] video_aspect_write: " + message + "\n";
}

// Gives the call as the simulator records it: 221 and 100 become "DISP_SetAspectRatio 1 221 100".
std::string aspect_line(std::uint32_t width, std::uint32_t height) {
  return "DISP_SetAspectRatio 1 " + std::to_string(width) + " " + std::to_string(height);
}

// Two lines in this order, with the text quoted exactly as written; an empty text gives "Unknown
// option ''.".
lines unknown_aspect(const std::string &text) {
  return {aspect_error("Unknown option '" + text + "'."), aspect_error("set default 16:9.")};
}

using aspect_test = display_test;

// Only the start of the text counts; the file keeps the text as written,
// also when it names no ratio and the display runs at the default 16:9.
TEST_F(aspect_test, the_start_of_the_text_picks_the_ratio) {
  struct ratio_case {
    std::string text;
    std::uint32_t width;
    std::uint32_t height;
    // When false, the write is still taken in full, but the two lines of unknown_aspect() are
    // logged and 16:9 is set.
    bool known;
  };
  // "4:3 wide" matches by its start, while "16:" and "221:" stop short of a ratio and fall back to
  // the default. "221:1" sets 221 by 100, which is 2.21 to 1.
  const ratio_case cases[] = {
      {"4:3", 4, 3, true},      {"16:9\n", 16, 9, true}, {"221:1", 221, 100, true},
      {"4:3 wide", 4, 3, true}, {"any", 16, 9, false},   {"16:", 16, 9, false},
      {"221:", 16, 9, false},   {"", 16, 9, false},
  };
  for (const ratio_case &c : cases) {
    // An empty text needs a NUL: a zero-byte write is no write.
    const std::string bytes = c.text.empty() ? std::string(1, '\0') : c.text;
    host::clear_log();
    clear_calls();
    // The whole byte count must come back, the line feed of "16:9\n" included; for the empty text
    // that is 1, the NUL.
    EXPECT_EQ(write(aspect, bytes), written(static_cast<long>(bytes.size()))) << c.text;
    EXPECT_EQ(calls(), (lines{aspect_line(c.width, c.height)})) << c.text;
    EXPECT_EQ(log(), c.known ? lines{} : unknown_aspect(c.text)) << c.text;
    EXPECT_EQ(read(aspect), c.text);
  }
}

TEST_F(aspect_test, a_missing_driver_function_is_logged_before_the_text_is_read) {
  // Gives the file a text that differs from those tried below, so a refused write that stored its
  // text would show.
  ASSERT_EQ(write(aspect, "4:3"), written(3));
  // The symbol goes after a write that succeeded, so the refusals below show that the handler
  // looks the function up at each write and not once at load.
  host::remove_symbol("DISP_SetAspectRatio");
  for (const std::string text : {"16:9", "any"}) {
    host::clear_log();
    clear_calls();
    EXPECT_EQ(write(aspect, text), refused()) << text;
    // "any" would add the two unknown-option lines if the text were read first; the single line
    // shows that the lookup comes before it.
    EXPECT_EQ(log(), (lines{aspect_error("Failed to load HI_DRV_DISP_SetAspectRatio function.")}))
        << text;
    EXPECT_TRUE(calls().empty()) << text;
    EXPECT_EQ(read(aspect), "4:3") << text;
  }
}

TEST_F(aspect_test, a_failed_set_is_refused_and_keeps_the_text) {
  ASSERT_EQ(write(aspect, "4:3"), written(3));
  // Set after the "4:3" write, which needs the driver call to succeed.
  sim::set_failures("DISP_SetAspectRatio");
  struct failing_case {
    std::string text;
    lines log;
  };
  const lines set_failed = {aspect_error("Failed to Set Aspect Ratio.")};
  // The fallback is logged before the driver is called, so the failure comes third.
  lines unknown_then_failed = unknown_aspect("any");
  unknown_then_failed.push_back(set_failed[0]);
  const failing_case cases[] = {{"16:9", set_failed}, {"any", unknown_then_failed}};
  for (const failing_case &c : cases) {
    host::clear_log();
    clear_calls();
    EXPECT_EQ(write(aspect, c.text), refused()) << c.text;
    // Both cases ask for 16 by 9, "16:9" by name and "any" by default, so one expected call serves
    // both.
    EXPECT_EQ(calls(), (lines{aspect_line(16, 9)})) << c.text;
    EXPECT_EQ(log(), c.log) << c.text;
    EXPECT_EQ(read(aspect), "4:3") << c.text;
  }
}

// ---- HDR output type

const std::string hdrtype = "stb/video/hdmi_hdrtype";
const std::string hdr_choices = "auto dolby hdr10 none\n";

std::string hdr_error(const std::string &message) {
  return "[ERROR] video_hdmi_hdrtype_write: " + message + "\n";
}

const std::string sink_query = "HI_DRV_HDMI_GetSinkCapability 0";
const std::string get_output = "DISP_GetDispOutput 1";

// In these tests 3 goes with "dolby", 4 with "hdr10" and 0 with other texts that are not "auto"; 2
// is set only after a failed sink query.
std::string set_output(std::uint32_t type) {
  return "DISP_SetDispOutput 1 " + std::to_string(type);
}

// Writes the simulator's state directly, without a driver call, so nothing is added to the list
// that calls() returns.
void start_hdr(std::uint32_t current, std::uint32_t dolby_flag, std::uint32_t hdr10_flag) {
  sim::drivers.output = current;
  sim::drivers.sink_flag[0] = dolby_flag;
  sim::drivers.sink_flag[1] = hdr10_flag;
}

using hdr_test = display_test;

// The type is set only when the display's current one differs; no text is
// refused, nothing is logged, and the file keeps its list of types.
TEST_F(hdr_test, the_text_or_the_sink_picks_the_type) {
  struct type_case {
    std::string text;
    std::uint32_t current;
    std::uint32_t flags[2]; // the sink's flags at 2236 and 2280
    lines calls;
    std::uint32_t type; // the display's type afterwards
  };
  // The current type is read in every case and set only on a difference: "sdr" at type 3 wants 0,
  // so a set follows; "dolby" at type 3 needs none. Names must match exactly, unlike the aspect
  // ratios, so "dolby\n" gives 0.
  const type_case cases[] = {
      {"dolby", 0, {1, 1}, {get_output, set_output(3)}, 3},
      {"dolby", 3, {1, 1}, {get_output}, 3},
      {"hdr10", 0, {1, 1}, {get_output, set_output(4)}, 4},
      {"none", 4, {1, 1}, {get_output, set_output(0)}, 0},
      {"none", 0, {1, 1}, {get_output}, 0},
      {"sdr", 3, {1, 1}, {get_output, set_output(0)}, 0},
      {"dolby\n", 3, {1, 1}, {get_output, set_output(0)}, 0},
      // "auto": the flag at 2236 is tested first, and only the value 1 counts.
      {"auto", 0, {1, 1}, {sink_query, get_output, set_output(3)}, 3},
      {"auto", 3, {1, 1}, {sink_query, get_output}, 3},
      {"auto", 0, {1, 0}, {sink_query, get_output, set_output(3)}, 3},
      {"auto", 0, {0, 1}, {sink_query, get_output, set_output(4)}, 4},
      {"auto", 0, {2, 1}, {sink_query, get_output, set_output(4)}, 4},
      {"auto", 4, {0, 0}, {sink_query, get_output, set_output(0)}, 0},
      {"auto", 4, {0, 2}, {sink_query, get_output, set_output(0)}, 0},
      // Not "auto": the sink is not asked.
      {"auto\n", 4, {1, 1}, {get_output, set_output(0)}, 0},
      {"autox", 4, {1, 1}, {get_output, set_output(0)}, 0},
  };
  for (const type_case &c : cases) {
    // Each case needs its own start, because the write before it may have changed the display's
    // type. The log is not cleared here, so the check after the loop covers all the writes.
    start_hdr(c.current, c.flags[0], c.flags[1]);
    clear_calls();
    EXPECT_EQ(write(hdrtype, c.text), written(static_cast<long>(c.text.size()))) << c.text;
    EXPECT_EQ(calls(), c.calls) << c.text << " from " << c.current;
    EXPECT_EQ(sim::drivers.output, c.type) << c.text << " from " << c.current;
    EXPECT_EQ(read(hdrtype), hdr_choices) << c.text;
  }
  EXPECT_TRUE(log().empty());
}

// A sink that cannot be asked is not a failure: the handler goes on with
// type 2, and the sink record is left cleared rather than holding the last
// answer.
TEST_F(hdr_test, a_failed_sink_query_gives_type_2) {
  start_hdr(0, 1, 0);
  ASSERT_EQ(write(hdrtype, "auto"), written(4));
  // Makes sure the record held an answer before the failure; without this, the zero check at the
  // end could pass on a record that had never been filled.
  ASSERT_EQ(sink_attr_record().raw[sim::sink_flag_dolby_offset], 1);

  sim::set_failures("HI_DRV_HDMI_GetSinkCapability");
  const lines sink_failed = {hdr_error("Failed to get HDMI attributes, keep current mode.")};
  struct query_case {
    std::uint32_t current;
    lines calls;
  };
  const query_case cases[] = {
      {3, {sink_query, get_output, set_output(2)}},
      {2, {sink_query, get_output}},
  };
  for (const query_case &c : cases) {
    // The sink's flags stay at 1 and 0, which gave type 3 while the query worked; type 2 therefore
    // comes from the failure and not from the flags.
    sim::drivers.output = c.current;
    host::clear_log();
    clear_calls();
    EXPECT_EQ(write(hdrtype, "auto"), written(4)) << c.current;
    EXPECT_EQ(calls(), c.calls) << c.current;
    EXPECT_EQ(log(), sink_failed) << c.current;
    EXPECT_EQ(sim::drivers.output, 2u);
    EXPECT_EQ(read(hdrtype), hdr_choices);
  }
  for (std::size_t i = 0; i < sizeof sink_attr_record().raw; ++i)
    ASSERT_EQ(sink_attr_record().raw[i], 0) << "byte " << i;
}

// Unless a case says otherwise: the display at type 0, a sink taking both
// types, and the write refused.
struct hdr_failure_case {
  // Also becomes the last part of the test's name, so it must be unique and made of letters,
  // digits and underscores. The cases use designated initializers, which must keep the order of
  // these fields; a field left out takes its default.
  const char *name;
  std::vector<std::string> missing = {};
  // One string for all the failing functions, separated by spaces, as the last case shows; missing
  // symbols are a list because they are removed one by one.
  std::string failing = {};
  std::string text;
  std::uint32_t current = 0;
  host::write_result result = refused();
  lines calls = {};
  lines log = {};
};

// The message puts HI_DRV_ before the display function's name, while the symbol that the cases
// remove is plain DISP_GetDispOutput.
const std::string load_get_output = hdr_error("Failed to load HI_DRV_DISP_GetDispOutput function.");
const std::string load_set_output = hdr_error("Failed to load HI_DRV_DISP_SetDispOutput function.");
const std::string load_sink_query =
    hdr_error("Failed to load HI_DRV_HDMI_GetSinkCapability function.");

// A missing symbol that matters stops the write before any driver call, and the pairs show the
// lookup order: get, set, then the sink query for "auto". The calls themselves run sink query,
// get, set. In the last case the failed query gives type 2, which differs from the current 0, so
// the set is tried and its failure refuses the write.
const hdr_failure_case hdr_failure_cases[] = {
    {.name = "get_missing",
     .missing = {"DISP_GetDispOutput"},
     .text = "dolby",
     .log = {load_get_output}},
    // Missing even when no type would be set.
    {.name = "set_missing",
     .missing = {"DISP_SetDispOutput"},
     .text = "none",
     .log = {load_set_output}},
    {.name = "get_and_set_missing_name_the_first",
     .missing = {"DISP_SetDispOutput", "DISP_GetDispOutput"},
     .text = "dolby",
     .log = {load_get_output}},
    {.name = "sink_query_missing_for_auto",
     .missing = {"HI_DRV_HDMI_GetSinkCapability"},
     .text = "auto",
     .log = {load_sink_query}},
    {.name = "sink_query_looked_up_after_the_display_functions",
     .missing = {"HI_DRV_HDMI_GetSinkCapability", "DISP_SetDispOutput"},
     .text = "auto",
     .log = {load_set_output}},
    // Only "auto" needs the sink query.
    {.name = "sink_query_missing_for_a_named_type",
     .missing = {"HI_DRV_HDMI_GetSinkCapability"},
     .text = "dolby",
     .result = written(5),
     .calls = {get_output, set_output(3)}},
    {.name = "sink_query_missing_for_auto_with_a_line_feed",
     .missing = {"HI_DRV_HDMI_GetSinkCapability"},
     .text = "auto\n",
     .current = 3,
     .result = written(5),
     .calls = {get_output, set_output(0)}},
    {.name = "get_fails",
     .failing = "DISP_GetDispOutput",
     .text = "hdr10",
     .calls = {get_output},
     .log = {hdr_error("Failed to Get Display HDR Type hdr10.")}},
    {.name = "get_fails_after_the_sink_query",
     .failing = "DISP_GetDispOutput",
     .text = "auto",
     .calls = {sink_query, get_output},
     .log = {hdr_error("Failed to Get Display HDR Type auto.")}},
    {.name = "set_fails",
     .failing = "DISP_SetDispOutput",
     .text = "hdr10",
     .calls = {get_output, set_output(4)},
     .log = {hdr_error("Failed to Set Display HDR Type hdr10.")}},
    {.name = "set_fails_for_an_unnamed_text",
     .failing = "DISP_SetDispOutput",
     .text = "off\n",
     .current = 4,
     .calls = {get_output, set_output(0)},
     .log = {hdr_error("Failed to Set Display HDR Type off\n.")}},
    {.name = "set_failure_unseen_when_nothing_is_set",
     .failing = "DISP_SetDispOutput",
     .text = "none",
     .result = written(4),
     .calls = {get_output}},
    {.name = "sink_query_and_set_fail",
     .failing = "HI_DRV_HDMI_GetSinkCapability DISP_SetDispOutput",
     .text = "auto",
     .calls = {sink_query, get_output, set_output(2)},
     .log = {hdr_error("Failed to get HDMI attributes, keep current mode."),
             hdr_error("Failed to Set Display HDR Type auto.")}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace;
// failure messages then show the case's name instead of its bytes.
void PrintTo(const hdr_failure_case &c, std::ostream *os) {
  *os << c.name;
}

// display_test already brings in the test base class, so the parameter comes through
// WithParamInterface; TestWithParam would add a second one.
class hdr_failure : public display_test, public ::testing::WithParamInterface<hdr_failure_case> {};

TEST_P(hdr_failure, logs_its_line_and_keeps_the_list_of_types) {
  const hdr_failure_case &c = GetParam();
  // A sink with both flags at 1 would give "auto" type 3, so the type 2 in the last case can only
  // come from the failed query.
  start_hdr(c.current, 1, 1);
  for (const std::string &symbol : c.missing)
    host::remove_symbol(symbol);
  sim::set_failures(c.failing.c_str());

  EXPECT_EQ(write(hdrtype, c.text), c.result);
  EXPECT_EQ(calls(), c.calls);
  EXPECT_EQ(log(), c.log);
  // Checked for taken and refused writes alike, since neither may replace the list.
  EXPECT_EQ(read(hdrtype), hdr_choices);
}

INSTANTIATE_TEST_SUITE_P(paths, hdr_failure, ::testing::ValuesIn(hdr_failure_cases),
                         [](const ::testing::TestParamInfo<hdr_failure_case> &info) {
                           // Without this function GoogleTest would number the cases, and a
                           // failing one would be harder to find in the table.
                           return std::string(info.param.name);
                         });

} // namespace
