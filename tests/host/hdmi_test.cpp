// SPDX-License-Identifier: GPL-2.0
// The HDMI audio mode (the files aac, ac3 and digital_raw of "stb/audio",
// one hardware setting, three texts) and the HDMI output switch
// ("stb/hdmi/output").
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "sim/vendor_sim.h"
#include "tests/host/module_fixture.h"

namespace {

using lines = std::vector<std::string>;

// Both test groups below run on this fixture. Their tests compare the whole driver call log, and
// mostly the whole kernel log, so a single extra or missing line fails them.
class hdmi_test : public module_test {
protected:
  void SetUp() override {
    module_test::SetUp();
    // The clearing comes after the base set-up, so that whatever that set-up logs or calls cannot
    // turn up in a test's expected lists.
    host::clear_log();
    clear_calls();
  }
};

// ---- HDMI audio mode

const std::string aac = "stb/audio/aac";
const std::string ac3 = "stb/audio/ac3";
const std::string digital_raw = "stb/audio/digital_raw";

// Gives the complete entry with its level, prefix and line feed, because the tests compare whole
// log entries and not parts of them.
std::string audio_line(const std::string &level, const std::string &message) {
  return "[" + level + "] audio_out_mode_write: " + message + "\n";
}

std::string option_line(const std::string &text) {
  return audio_line("DEBUG", "option '" + text + "'.");
}

// The call log's line for one setting of the mode; the first two arguments are the same in every
// expected call, so set_mode(1) is "AO_SND_SetHdmiMode 0 4 1".
std::string set_mode(int mode) {
  return "AO_SND_SetHdmiMode 0 4 " + std::to_string(mode);
}

using audio_mode_test = hdmi_test;

TEST_F(audio_mode_test, the_three_files_share_one_mode_and_keep_their_own_texts) {
  struct step {
    std::string file;
    std::string text;
    int mode;
    std::string label;
  };
  // The files take turns, so a step mostly changes a mode that another file set. The second step,
  // for example, brings the mode back to 0 through digital_raw while ac3 still reads
  // "passthrough".
  const step steps[] = {
      {ac3, "passthrough", 1, "MODE_RAW"}, {digital_raw, "downmix", 0, "LPCM"},
      {aac, "passthrough", 1, "MODE_RAW"}, {ac3, "downmix", 0, "LPCM"},
      {ac3, "downmix", 0, "LPCM"}, // set again, although the mode is already 0
  };
  // The texts expected in the files, starting from their initial ones; a step changes just the
  // entry of the file it wrote.
  std::map<std::string, std::string> texts = {
      {aac, "downmix"}, {ac3, "downmix"}, {digital_raw, "downmix"}};
  for (const step &s : steps) {
    host::clear_log();
    clear_calls();
    EXPECT_EQ(write(s.file, s.text), written(static_cast<long>(s.text.size())))
        << s.file << " " << s.text;
    EXPECT_EQ(log(), (lines{option_line(s.text), audio_line("DEBUG", "mode '" + s.label + "'.")}))
        << s.file << " " << s.text;
    // Exactly one call a step, also for the last one, so a write may not be skipped because the
    // mode already has the value.
    EXPECT_EQ(calls(), (lines{set_mode(s.mode)})) << s.file << " " << s.text;
    EXPECT_EQ(sim::drivers.audio_mode, static_cast<unsigned>(s.mode));
    texts[s.file] = s.text;
    for (const auto &[file, text] : texts)
      EXPECT_EQ(read(file), text) << file << " after " << s.file << " " << s.text;
  }
}

TEST_F(audio_mode_test, unknown_options_are_refused_after_the_option_line) {
  // Moves the mode and the text of ac3 away from their initial values, so that a refused write
  // which reset either of them would show in the checks after the loop.
  ASSERT_EQ(write(ac3, "passthrough"), written(11));
  struct unknown_case {
    std::string file;
    std::string bytes;
    std::string text; // as the log lines show it
  };
  // The whole text must match: a line feed, another case, a mere beginning or a trailing space is
  // enough for a refusal. The last case starts with a NUL, so its text is empty although "downmix"
  // follows.
  const unknown_case cases[] = {
      {aac, "downmix\n", "downmix\n"},
      {ac3, "Passthrough", "Passthrough"},
      {ac3, "pass", "pass"},
      {digital_raw, "passthrough ", "passthrough "},
      {digital_raw, std::string(1, '\0') + "downmix", ""},
  };
  for (const unknown_case &c : cases) {
    host::clear_log();
    clear_calls();
    EXPECT_EQ(write(c.file, c.bytes), refused()) << c.text;
    EXPECT_EQ(log(),
              (lines{option_line(c.text), audio_line("ERROR", "Unknown option '" + c.text + "'.")}))
        << c.text;
    EXPECT_TRUE(calls().empty()) << c.text;
  }
  EXPECT_EQ(sim::drivers.audio_mode, 1u);
  EXPECT_EQ(read(aac), "downmix");
  EXPECT_EQ(read(ac3), "passthrough");
  EXPECT_EQ(read(digital_raw), "downmix");
}

TEST_F(audio_mode_test, a_missing_driver_function_is_logged_before_the_option) {
  host::remove_symbol("AO_SND_SetHdmiMode");
  // The second text would be an unknown option, yet it gives the same single line, which shows
  // that the look-up comes before the text is judged.
  for (const std::string text : {"passthrough", "downmix\n"}) {
    host::clear_log();
    EXPECT_EQ(write(aac, text), refused()) << text;
    EXPECT_EQ(log(),
              (lines{audio_line("ERROR", "Failed to load HI_DRV_AO_SND_SetHdmiMode function.")}))
        << text;
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(read(aac), "downmix");
}

TEST_F(audio_mode_test, a_failed_set_is_refused_and_keeps_the_text) {
  // The function is still found and called here, but reports failure, so the log gets past the
  // option and mode lines before the error.
  sim::set_failures("AO_SND_SetHdmiMode");
  EXPECT_EQ(write(aac, "passthrough"), refused());
  EXPECT_EQ(log(), (lines{option_line("passthrough"), audio_line("DEBUG", "mode 'MODE_RAW'."),
                          audio_line("ERROR", "Failed to Set HDMI Mode.")}));
  EXPECT_EQ(calls(), (lines{set_mode(1)}));
  // The text is stored after the driver has accepted the mode, so a failed set leaves the initial
  // one.
  EXPECT_EQ(read(aac), "downmix");
}

// ---- HDMI output switch

const std::string output = "stb/hdmi/output";

std::string output_error(const std::string &message) {
  return "[ERROR] hdmi_output_write: " + message + "\n";
}

// The stand-in's device handle is pointer-wide (with bits above the low 32
// on a 64-bit host); the start and stop lines show it as it arrived.
const std::string handle = sizeof(uptr) == 8 ? " 0x4844000000004844" : " 0x48444844";
const std::string get_device = "GetHdmiDevice 0";
const std::string start = "DRV_HDMI_Start" + handle;
const std::string stop = "DRV_HDMI_Stop" + handle;

using hdmi_output_test = hdmi_test;

// Only the start of the text counts, and the text is kept as written. Each
// command reaches the driver, whatever state the output is in, with the
// device handle whole.
TEST_F(hdmi_output_test, on_starts_and_off_stops_the_output) {
  struct command {
    std::string text;
    std::string call;
    bool started;
  };
  // The order includes a start while started and a stop while stopped, and both must still make
  // their call. "on and more" and "offset" count as "on" and "off" by their beginnings.
  const command commands[] = {
      {"off\n", stop, false},  {"on and more", start, true}, {"on", start, true},
      {"offset", stop, false}, {"off", stop, false},
  };
  for (const command &c : commands) {
    clear_calls();
    EXPECT_EQ(write(output, c.text), written(static_cast<long>(c.text.size()))) << c.text;
    // The device is fetched anew for each write; a handle kept from an earlier write would leave
    // out the first line.
    EXPECT_EQ(calls(), (lines{get_device, c.call})) << c.text;
    EXPECT_EQ(sim::drivers.hdmi_started, c.started) << c.text;
    EXPECT_EQ(read(output), c.text);
  }
  EXPECT_TRUE(log().empty());
}

TEST_F(hdmi_output_test, other_texts_fetch_the_device_then_are_refused) {
  // "of" and "o" are too short to match, "ON" differs in case, and " on" does not have the word at
  // its very start.
  for (const std::string text : {"of", "o", "ON", "1", " on", "start\n"}) {
    host::clear_log();
    clear_calls();
    EXPECT_EQ(write(output, text), refused()) << text;
    EXPECT_EQ(calls(), (lines{get_device})) << text;
    EXPECT_EQ(log(), (lines{output_error("Unknown option '" + text + "'.")})) << text;
    EXPECT_EQ(read(output), "on") << text;
  }
  EXPECT_TRUE(sim::drivers.hdmi_started);
}

// A failed start or stop gives no log line. The device handle is passed on
// untested, so a failed fetch (handle 0) shows as a failed start.
TEST_F(hdmi_output_test, a_failed_start_or_stop_is_refused_silently) {
  struct failing_case {
    std::string failing;
    std::string text;
    std::string call;
  };
  // Every text here differs from the initial "on", also "on!", which still counts as a start. A
  // text stored in spite of the failure would therefore be seen in the read.
  const failing_case cases[] = {
      {"DRV_HDMI_Start", "on\n", start},
      {"DRV_HDMI_Stop", "off", stop},
      {"GetHdmiDevice", "on!", "DRV_HDMI_Start 0x0"},
  };
  for (const failing_case &c : cases) {
    sim::set_failures(c.failing.c_str());
    clear_calls();
    EXPECT_EQ(write(output, c.text), refused()) << c.failing;
    EXPECT_EQ(calls(), (lines{get_device, c.call})) << c.failing;
    EXPECT_EQ(read(output), "on") << c.failing;
  }
  EXPECT_TRUE(log().empty());
}

// One set of removed symbols and the single log message it must give. The name becomes part of the
// test's name, so it must be unique and made of letters, digits and underscores.
struct missing_case {
  const char *name;
  std::vector<std::string> missing;
  std::string text;
  std::string message;
};

// The messages do not use the symbol's own name: a missing GetHdmiDevice is reported as
// HI_DRV_HDMI_GetDevice.
const std::string load_get_device = "Failed to load HI_DRV_HDMI_GetDevice function.";
const std::string load_start = "Failed to load HI_DRV_HDMI_Start function.";
const std::string load_stop = "Failed to load HI_DRV_HDMI_Stop function.";

// All three are looked up, in order, before anything is called or the text
// is looked at.
const missing_case missing_cases[] = {
    {"get_device", {"GetHdmiDevice"}, "on\n", load_get_device},
    {"start_when_stopping", {"DRV_HDMI_Start"}, "off", load_start},
    {"stop_when_starting", {"DRV_HDMI_Stop"}, "on\n", load_stop},
    {"all_three", {"DRV_HDMI_Stop", "DRV_HDMI_Start", "GetHdmiDevice"}, "off", load_get_device},
    {"start_and_stop", {"DRV_HDMI_Stop", "DRV_HDMI_Start"}, "on\n", load_start},
    {"before_an_unknown_text", {"DRV_HDMI_Stop"}, "xyz", load_stop},
};

// GoogleTest finds this by argument-dependent look-up, so it must stay in the namespace of
// missing_case; without it a failure would print the parameter as raw bytes.
void PrintTo(const missing_case &c, std::ostream *os) {
  *os << c.name;
}

class hdmi_output_missing : public hdmi_test, public ::testing::WithParamInterface<missing_case> {};

TEST_P(hdmi_output_missing, names_the_first_missing_function) {
  const missing_case &c = GetParam();
  for (const std::string &symbol : c.missing)
    host::remove_symbol(symbol);
  EXPECT_EQ(write(output, c.text), refused());
  EXPECT_EQ(log(), (lines{output_error(c.message)}));
  // Holds also where GetHdmiDevice is present: the device is not fetched until all three functions
  // are found.
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(read(output), "on");
}

INSTANTIATE_TEST_SUITE_P(symbols, hdmi_output_missing, ::testing::ValuesIn(missing_cases),
                         [](const ::testing::TestParamInfo<missing_case> &info) {
                           // Names each instance after its case, such as
                           // names_the_first_missing_function/get_device, in place of a bare
                           // index.
                           return std::string(info.param.name);
                         });

} // namespace
