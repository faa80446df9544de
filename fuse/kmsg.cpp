// SPDX-License-Identifier: GPL-2.0
#include "fuse/kmsg.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>

#include "host/host_model.h"

namespace stbfuse {
namespace {

// Collects the host model's log entries as time-stamped records in a bounded queue, echoing each
// to stderr and an optional file. start_log() sets the clock's base and the file, then hooks
// take(), which stores; kmsg_text() adds the time prefixes only when asked. records_mutex covers
// the queue and the file's writes and closing.
struct record {
  std::chrono::steady_clock::duration at; // since the server started
  std::string text;
};

// The kernel's ring buffer keeps the latest records; so does this.
constexpr std::size_t records_max = 8192;

std::mutex records_mutex;
std::deque<record> records;
std::chrono::steady_clock::time_point started;
std::FILE *log_file = nullptr;

void take(const char *entry) {
  std::string text = entry;
  if (text.empty() || text.back() != '\n')
    text += '\n';
  host::clear_log(); // every entry comes here: the model need not keep it too
  std::lock_guard lock(records_mutex);
  // At 8192 records the oldest goes before the new one is added.
  if (records.size() == records_max)
    records.pop_front();
  records.push_back({std::chrono::steady_clock::now() - started, text});
  std::fputs(text.c_str(), stderr);
  if (log_file != nullptr) {
    std::fputs(text.c_str(), log_file);
    std::fflush(log_file);
  }
}

// "<4>[%5lu.%06lu] " before each line of the record.
std::string prefixed(const record &r) {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(r.at).count();
  char prefix[48];
  // For example, 12345678 us gives "<4>[   12.345678] ".
  std::snprintf(prefix, sizeof prefix, "<4>[%5lu.%06lu] ", static_cast<unsigned long>(us / 1000000),
                static_cast<unsigned long>(us % 1000000));
  std::string out;
  std::size_t from = 0;
  while (from < r.text.size()) {
    // Always finds one: take() ends each text with a newline.
    std::size_t end = r.text.find('\n', from);
    out += prefix + r.text.substr(from, end - from) + "\n";
    from = end + 1;
  }
  return out;
}

} // namespace

bool start_log(const char *file) {
  started = std::chrono::steady_clock::now();
  if (file != nullptr) {
    log_file = std::fopen(file, "a");
    if (log_file == nullptr)
      return false;
  }
  // Hooked last, so take() finds the start time and file set; a failed open leaves nothing hooked.
  host::on_log(take);
  return true;
}

void stop_log() {
  host::on_log(nullptr);
  std::lock_guard lock(records_mutex);
  if (log_file != nullptr)
    std::fclose(log_file);
  log_file = nullptr;
}

std::string kmsg_text() {
  std::lock_guard lock(records_mutex);
  std::string text;
  for (const record &r : records)
    text += prefixed(r);
  return text;
}

void clear_kmsg() {
  std::lock_guard lock(records_mutex);
  // The start time stays, so later stamps keep counting from start_log().
  records.clear();
}

} // namespace stbfuse
