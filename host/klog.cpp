// SPDX-License-Identifier: GPL-2.0
// The kernel log (printk at the default level) and the WARN messages of the
// kernel's own code, one entry per call, exactly as formatted.
#include <atomic>
#include <cstdio>

#include "host/internal.h"

namespace host {
namespace {

// printk formats into a LOG_LINE_MAX (1024 - 32) buffer.
constexpr std::size_t line_max = 1024 - 32;

std::mutex log_mutex;
std::vector<std::string> entries;
std::vector<std::string> warning_entries;
std::atomic<void (*)(const char *)> log_hook{nullptr};

std::string format(const char *fmt, va_list args) {
  char line[line_max];
  std::vsnprintf(line, sizeof line, fmt, args);
  return line;
}

void append(std::vector<std::string> &to, std::string line) {
  std::lock_guard lock(log_mutex);
  to.push_back(std::move(line));
}

} // namespace

std::vector<std::string> log() {
  std::lock_guard lock(log_mutex);
  return entries;
}

void clear_log() {
  std::lock_guard lock(log_mutex);
  entries.clear();
}

void on_log(void (*hook)(const char *entry)) {
  log_hook = hook;
}

std::vector<std::string> warnings() {
  std::lock_guard lock(log_mutex);
  return warning_entries;
}

namespace detail {

void record_warning(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string line = format(fmt, args);
  va_end(args);
  append(warning_entries, std::move(line));
}

void reset_log() {
  std::lock_guard lock(log_mutex);
  entries.clear();
  warning_entries.clear();
}

} // namespace detail
} // namespace host

extern "C" void stb_printk(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string line = host::format(fmt, args);
  va_end(args);
  auto hook = host::log_hook.load();
  if (hook == nullptr) {
    host::append(host::entries, std::move(line));
    return;
  }
  host::append(host::entries, line);
  hook(line.c_str());
}
