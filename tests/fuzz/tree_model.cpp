// SPDX-License-Identifier: GPL-2.0
#include "tests/fuzz/tree_model.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/shared_records.h"
#include "host/host_model.h"
#include "tree/generic.h"

namespace {

// The module image as built (the live records are constant-initialised, so
// this copy, made before any input, sees them untouched).
const std::vector<tree_entry> built_tree(live_tree().begin(), live_tree().end());
const vmpeg_rect built_vmpeg = vmpeg_record();
const hdmi_sink_attr built_sink = sink_attr_record();

constexpr std::size_t text_max = value_size - 1;
constexpr std::size_t write_max = 512;

row_kind kind_of(const tree_entry &entry) {
  if (entry.type == ENTRY_DIR)
    return row_kind::directory;
  if (entry.write == nullptr)
    return row_kind::read_only;
  if (entry.write == default_proc_write)
    return row_kind::generic;
  if (std::strcmp(entry.name, "stb/video/videomode") == 0)
    return row_kind::video_mode;
  if (std::strcmp(entry.name, "stb/video/hdmi_hdrtype") == 0)
    return row_kind::hdr_type;
  return row_kind::device;
}

// The text a write stores: its first 512 bytes up to the first NUL, with
// `tail` after it, cut so that all fits in 511 characters.
std::string stored(const std::string &bytes, const std::string &tail) {
  std::string text = bytes.substr(0, write_max);
  text.resize(std::strlen(text.c_str()));
  if (text.size() > text_max - tail.size())
    text.resize(text_max - tail.size());
  return text + tail;
}

struct tree_count {
  int dirs = 0;
  int files = 0;
};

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

void check_log() {
  for (const std::string &line : host::log()) {
    FUZZ_CHECK(line.rfind("[ERROR] ", 0) == 0 || line.rfind("[DEBUG] ", 0) == 0,
               "a log line of another form: " + line);
  }
  host::clear_log();
}

} // namespace

void fuzz_fault(const std::string &what) {
  std::fprintf(stderr, "fuzz fault: %s\n", what.c_str());
  std::abort();
}

void tree_model::load() {
  std::copy(built_tree.begin(), built_tree.end(), live_tree().begin());
  FUZZ_CHECK(stbtree_init() == 0, "the load failed");
  loaded_ = true;
  start_rows();
}

void tree_model::restart() {
  failing_allocations_ = 0;
  host::fail_next_allocations(0);
  if (!loaded_) {
    load();
    return;
  }
  for (std::size_t i = 0; i < tree_size; ++i)
    std::memcpy(live_tree().first[i].value, built_tree[i].value, value_size);
  start_rows();
}

void tree_model::start_rows() {
  vmpeg_record() = built_vmpeg;
  sink_attr_record() = built_sink;
  rows_.clear();
  files_.clear();
  for (std::size_t i = 0; i < tree_size; ++i) {
    tree_entry &entry = live_tree().first[i];
    rows_.push_back({&entry, kind_of(entry), entry.value, {entry.value}});
    if (entry.type == ENTRY_FILE)
      files_.push_back(i);
  }
  ++generation_;
}

void tree_model::unload() {
  stbtree_exit();
  loaded_ = false;
}

void tree_model::fail_allocations(int count) {
  failing_allocations_ += count;
  host::fail_next_allocations(failing_allocations_);
}

void tree_model::keep(row_model &row, std::string text) {
  if (text != row.text)
    row.history.push_back(text);
  row.text = std::move(text);
}

void tree_model::wrote(std::size_t r, const std::string &bytes, long result, int error) {
  row_model &row = rows_[r];
  const std::string where = std::string(row.entry->name) + ": ";
  const long n = static_cast<long>(bytes.size() < write_max ? bytes.size() : write_max);
  const bool no_memory = n > 0 && row.kind != row_kind::read_only && failing_allocations_ > 0;
  if (no_memory)
    --failing_allocations_;

  FUZZ_CHECK(result == n || result == -1, where + "a write returned " + std::to_string(result));
  const bool must_refuse = n == 0 || no_memory || row.kind == row_kind::read_only;
  if (result == -1) {
    FUZZ_CHECK(error == EPERM, where + "a refused write gave errno " + std::to_string(error));
    FUZZ_CHECK(must_refuse || row.kind != row_kind::generic, where + "a generic write was refused");
    return;
  }
  FUZZ_CHECK(!must_refuse, where + "a write succeeded that must fail");
  switch (row.kind) {
  case row_kind::video_mode:
    keep(row, stored(bytes, "\n"));
    break;
  case row_kind::hdr_type:
    break;
  default:
    keep(row, stored(bytes, ""));
    break;
  }
}

void tree_model::set_value(const std::string &path, const std::string &text) {
  const int result = stbtree_set_value(path.c_str(), text.c_str());
  for (row_model &row : rows_) {
    if (path == row.entry->name) {
      FUZZ_CHECK(result == 1, "set_value missed " + path);
      keep(row, stored(text, "\n"));
      return;
    }
  }
  FUZZ_CHECK(result == 0, "set_value found a row for " + path);
}

void tree_model::check() {
  for (const row_model &row : rows_) {
    const char *value = row.entry->value;
    FUZZ_CHECK(std::memchr(value, '\0', value_size) != nullptr,
               std::string(row.entry->name) + ": the text is not terminated");
    FUZZ_CHECK(row.text == value, std::string(row.entry->name) + ": holds '" + value +
                                      "', should hold '" + row.text + "'");
  }
  const tree_count count = module_entries();
  const tree_count want = loaded_ ? tree_count{19, 83} : tree_count{0, 0};
  FUZZ_CHECK(count.dirs == want.dirs && count.files == want.files,
             "procfs holds " + std::to_string(count.dirs) + " directories and " +
                 std::to_string(count.files) + " files");
  FUZZ_CHECK(host::violation_count() == 0, "a kernel rule was broken: " + host::violations()[0]);
  FUZZ_CHECK(host::warnings().empty(), "a kernel warning: " + host::warnings()[0]);
  FUZZ_CHECK(host::unlocked_driver_calls() == 0, "a driver call outside the device lock");
  FUZZ_CHECK(host::outstanding_allocations() == 0, "a scratch buffer was not released");
  check_log();
}
