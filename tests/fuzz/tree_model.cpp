// SPDX-License-Identifier: GPL-2.0
#include "tests/fuzz/tree_model.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/shared_records.h"
#include "host/host_model.h"
#include "sim/vendor_sim.h"
#include "tests/oracle/tree_fixture.h"
#include "tree/table.h"

namespace {

// ---- the module image: the one place that touches the module's records,
// only to put them back as built (the copy is made before any input, so it
// sees them untouched)

const std::vector<tree_entry> built_tree(live_tree().begin(), live_tree().end());
const vmpeg_rect built_vmpeg = vmpeg_record();
const hdmi_sink_attr built_sink = sink_attr_record();

// Whole rows go back, not only their texts, so nothing that a load or unload left in a row reaches
// the next stbtree_init.
void fresh_image() {
  std::copy(built_tree.begin(), built_tree.end(), live_tree().begin());
  vmpeg_record() = built_vmpeg;
  sink_attr_record() = built_sink;
}

// Puts back the text bytes of each row but leaves its other fields as the load set them, because
// the module stays loaded across this call.
void fresh_texts() {
  for (std::size_t i = 0; i < tree_size; ++i)
    std::memcpy(live_tree().first[i].value, built_tree[i].value, value_size);
  vmpeg_record() = built_vmpeg;
  sink_attr_record() = built_sink;
}

// ---- the rules

constexpr std::size_t text_max = 511;
constexpr std::size_t write_max = 512;

// The text a write stores: its first 512 bytes up to the first NUL, with
// `tail` after it, cut so that all fits in 511 characters.
std::string stored(const std::string &bytes, const std::string &tail) {
  std::string text = bytes.substr(0, write_max);
  text.resize(std::strlen(text.c_str()));
  // The cut leaves room for the tail: 600 bytes without a NUL become 512, then 510 for a "\n"
  // tail, 511 in all. The subtraction is unsigned, so a tail must not be longer than 511
  // characters.
  if (text.size() > text_max - tail.size())
    text.resize(text_max - tail.size());
  return text + tail;
}

row_kind kind_of(fixture_kind k) {
  switch (k) {
  case FIXTURE_GENERIC:
    return row_kind::generic;
  case FIXTURE_READ_ONLY:
    return row_kind::read_only;
  case FIXTURE_DEVICE:
    return row_kind::device;
  default:
    return row_kind::directory;
  }
}

struct tree_count {
  int dirs = 0;
  int files = 0;
};

// An entry without fops counts as a directory and is searched in turn. `dir` itself is left to the
// caller to count.
void count_below(const proc_dir_entry &dir, tree_count &count) {
  for (const auto &child : dir.children) {
    if (child->fops == nullptr) {
      ++count.dirs;
      count_below(*child, count);
    } else {
      ++count.files;
    }
  }
}

// The module's entries: everything in /proc but the kernel's own /proc/bus.
tree_count module_entries() {
  tree_count count;
  for (const auto &child : host::root()->children) {
    if (child->name == "bus")
      continue;
    if (child->fops == nullptr) {
      ++count.dirs;
      count_below(*child, count);
    } else {
      ++count.files;
    }
  }
  return count;
}

// A text on one line for a message: bytes that do not print as \xNN.
std::string shown(const std::string &text) {
  std::string out;
  // The bytes are taken as unsigned char so that 0xff prints as \xff; a negative char would widen
  // to an int of eight hex digits, more than `hex` holds.
  for (const unsigned char c : text.substr(0, 200)) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += c >= ' ' && c <= '~' ? std::string(1, static_cast<char>(c)) : std::string(hex);
  }
  return out + (text.size() > 200 ? "..." : "");
}

std::string joined(const std::vector<std::string> &lines) {
  std::string all;
  for (const std::string &line : lines)
    all += "  " + line + (line.empty() || line.back() != '\n' ? "\n" : "");
  return all;
}

std::vector<std::string> driver_calls() {
  std::vector<std::string> calls;
  for (u32 i = 0; i < sim::call_count(); ++i)
    calls.emplace_back(sim::call(i));
  return calls;
}

} // namespace

void fuzz_fault(const std::string &what) {
  std::fprintf(stderr, "fuzz fault: %s\n", what.c_str());
  std::abort();
}

// The image goes back before stbtree_init works on it. touched_ is set after start_rows, which
// rebuilds files_, and makes the first check after a load read every file even without `all`.
void tree_model::load() {
  fresh_image();
  FUZZ_CHECK(stbtree_init() == 0, "the load failed");
  loaded_ = true;
  start_rows();
  touched_ = files_;
}

// Faults and armed allocation failures come off first, so that none left by the last input hits
// the load or the next input's writes.
void tree_model::restart() {
  set_driver_faults(0, 0);
  failing_allocations_ = 0;
  host::fail_next_allocations(0);
  if (!loaded_) {
    load();
    return;
  }
  fresh_texts();
  start_rows();
}

void tree_model::start_rows() {
  // A fresh image: the window numbers are zero; the drivers stay as they are.
  std::memset(rules_.window, 0, sizeof rules_.window);
  rows_.clear();
  files_.clear();
  for (const fixture_row &f : fixture_rows) {
    // The history starts with the built text, so its last item equals `text` from the beginning.
    rows_.push_back({f.path, kind_of(f.kind), f.text, {f.text}});
    if (f.kind != FIXTURE_DIR)
      files_.push_back(rows_.size() - 1);
  }
  // restart() comes through here for a loaded module too, so the number also goes up when
  // stbtree_init was not called again.
  ++generation_;
}

// The rows stay in the model; with loaded_ off, check() wants an empty tree and reads no text.
void tree_model::unload() {
  stbtree_exit();
  loaded_ = false;
}

// The host is given the total still pending, not the increase: with 1 left and a count of 2 it is
// told 3.
void tree_model::fail_allocations(int count) {
  failing_allocations_ += count;
  host::fail_next_allocations(failing_allocations_);
}

// Sets the model's side alone; the simulated drivers are not told here, so the caller has to give
// them the same faults.
void tree_model::set_driver_faults(unsigned failing, unsigned missing) {
  rules_.failing = failing;
  rules_.missing = missing;
}

// Must run before the write: the handler may change this state, and wrote() works out the expected
// calls from what was there beforehand.
void tree_model::before_write() {
  rules_.format[0] = sim::drivers.format[0];
  rules_.format[1] = sim::drivers.format[1];
  rules_.output = sim::drivers.output;
  rules_.sink[0] = sim::drivers.sink_flag[0];
  rules_.sink[1] = sim::drivers.sink_flag[1];
}

void tree_model::keep(row_model &row, std::string text) {
  if (text != row.text)
    row.history.push_back(text);
  row.text = std::move(text);
}

// The step's driver calls and log lines, whole, in order; then both logs
// start afresh.
void tree_model::check_effects(const std::string &where, const rule_result &expected) {
  // A zeroed rule_result has both counts at 0, so it demands that nothing was called or logged.
  std::vector<std::string> calls(expected.call, expected.call + expected.calls);
  std::vector<std::string> lines(expected.line, expected.line + expected.lines);
  const std::vector<std::string> got_calls = driver_calls();
  const std::vector<std::string> got_lines = host::log();
  FUZZ_CHECK(got_calls == calls,
             where + "driver calls\n" + joined(got_calls) + "should be\n" + joined(calls));
  FUZZ_CHECK(got_lines == lines,
             where + "log lines\n" + joined(got_lines) + "should be\n" + joined(lines));
  sim::clear_calls();
  host::clear_log();
}

// The row and the next file after it: a text that runs over its store
// shows in the next row's.
void tree_model::touch(std::size_t r) {
  touched_.push_back(r);
  // Directories are skipped because they are not read back: if row 6 is a directory, touching row
  // 5 adds rows 5 and 7. The last file has no follower.
  for (std::size_t next = r + 1; next < rows_.size(); ++next) {
    if (rows_[next].kind != row_kind::directory) {
      touched_.push_back(next);
      break;
    }
  }
}

void tree_model::wrote(std::size_t r, const std::string &bytes, long result, int error) {
  touch(r);
  row_model &row = rows_[r];
  const std::string where = row.path + ": ";
  const long n = static_cast<long>(bytes.size() < write_max ? bytes.size() : write_max);
  // An armed failure is used up only by a write that gets as far as allocating; empty writes and
  // read-only files do not. Counting it down here keeps the model in step with the host.
  const bool no_memory = n > 0 && row.kind != row_kind::read_only && failing_allocations_ > 0;
  if (no_memory)
    --failing_allocations_;

  // A write of 600 bytes may return 512 but no other short count. For an empty write n is 0, which
  // passes here; the branch below then insists on -1.
  FUZZ_CHECK(result == n || result == -1, where + "a write returned " + std::to_string(result));
  FUZZ_CHECK(result == n || error == EPERM,
             where + "a refused write gave errno " + std::to_string(error));

  // Refused before any handler's own step: nothing called, nothing logged.
  rule_result expected{};
  if (n == 0 || no_memory || row.kind == row_kind::read_only) {
    FUZZ_CHECK(result == -1, where + "a write succeeded that must fail");
    check_effects(where, expected);
    return;
  }
  // The written text: the first 512 bytes to the first NUL (log lines quote
  // it whole; the store keeps 511 characters).
  const std::string text = bytes.substr(0, write_max).c_str();
  if (row.kind == row_kind::generic) {
    expected.taken = 1;
    std::snprintf(expected.text, sizeof expected.text, "%s", stored(text, "").c_str());
  } else {
    // The rule works on a copy, and only the window numbers are taken over from it. The driver
    // state is read afresh by before_write(), and the faults stay until set_driver_faults()
    // changes them.
    rule_state s = rules_;
    FUZZ_CHECK(rule_device_write(&s, row.path.c_str(), text.c_str(), row.text.c_str(), &expected),
               where + "no device rule");
    std::memcpy(rules_.window, s.window, sizeof rules_.window);
  }
  check_effects(where, expected);
  FUZZ_CHECK((result == n) == (expected.taken != 0),
             where +
                 (expected.taken ? "a write that must be taken was refused"
                                 : "a write that must be refused was taken") +
                 " ('" + shown(text) + "')");
  // This runs whether or not the write was taken, so expected.text has to be the text the row
  // holds afterwards in both cases.
  keep(row, expected.text);
}

void tree_model::set_value(const std::string &path, const std::string &text) {
  const int result = stbtree_set_value(path.c_str(), text.c_str());
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    // The kind of the row does not matter: a read-only file or a directory must accept the text
    // too, though check_text() later passes over directories.
    if (path == rows_[r].path) {
      FUZZ_CHECK(result == 1, "set_value missed " + path);
      keep(rows_[r], stored(text, "\n"));
      touch(r);
      return;
    }
  }
  FUZZ_CHECK(result == 0, "set_value found a row for " + path);
}

void tree_model::check_text(std::size_t r) {
  if (rows_[r].kind == row_kind::directory)
    return;
  const std::string got = host::read_file("/proc/" + rows_[r].path);
  FUZZ_CHECK(got == rows_[r].text, rows_[r].path + ": reads '" + shown(got) + "', should hold '" +
                                       shown(rows_[r].text) + "'");
}

void tree_model::check(bool all) {
  const tree_count count = module_entries();
  const tree_count want = loaded_ ? tree_count{19, 83} : tree_count{0, 0};
  FUZZ_CHECK(count.dirs == want.dirs && count.files == want.files,
             "procfs holds " + std::to_string(count.dirs) + " directories and " +
                 std::to_string(count.files) + " files");
  if (loaded_) {
    for (std::size_t r : all ? files_ : touched_)
      check_text(r);
  }
  touched_.clear();
  // FUZZ_CHECK evaluates its message only on a failure, so [0] is not reached while the list is
  // empty.
  FUZZ_CHECK(host::violation_count() == 0, "a kernel rule was broken: " + host::violations()[0]);
  FUZZ_CHECK(host::warnings().empty(), "a kernel warning: " + host::warnings()[0]);
  FUZZ_CHECK(host::unlocked_driver_calls() == 0, "a driver call outside the device lock");
  FUZZ_CHECK(host::outstanding_allocations() == 0, "a scratch buffer was not released");
  // Comes after the texts were read back, so a read that calls a driver or logs a line is caught
  // here as well.
  check_effects("outside a write: ", rule_result{});
}
