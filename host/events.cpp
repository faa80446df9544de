// SPDX-License-Identifier: GPL-2.0
// The trace events, recorded as lines in the kernel's own format: a test
// reads them, and the FUSE home hands them on (fuse/main.cpp).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <time.h>

#include "host/internal.h"

extern "C" {
// Only a flag for callers: record() does not look at it, so an event sent while it is 0 is still
// stored.
int stb_events_wanted = 0;
}

namespace host {
namespace {

std::mutex events_mutex;
std::vector<std::string> lines;
std::atomic<void (*)(const char *)> event_hook{nullptr};

// Two passes: the first measures the escaped text, the second writes into a string of that size.
std::string escaped(const char *bytes, std::size_t n) {
  std::string text(stb_escaped_length(bytes, n), '\0');
  stb_escape(text.data(), bytes, n);
  return text;
}

// Formats twice, first without a buffer to learn the length n, then into the room left after
// "name: ".
template <typename... Args> void record(const char *name, const char *format, Args... args) {
  const int n = std::snprintf(nullptr, 0, format, args...);
  std::string line = std::string(name) + ": " + std::string(n > 0 ? n : 0, '\0');
  // With "stbtree_show" and n = 10 the line has 24 characters and the text starts at 14. The extra
  // byte is the terminator, which falls on the string's own.
  std::snprintf(line.data() + line.size() - n, n + 1, format, args...);
  {
    // The lock ends before the hook runs, so a hook may call events() or clear_events() without
    // deadlock.
    std::lock_guard lock(events_mutex);
    lines.push_back(line);
  }
  // Loaded once, so a hook taken away meanwhile cannot turn null between test and call. The
  // pointer it gets lasts only for the call.
  if (auto *hook = event_hook.load())
    hook(line.c_str());
}

} // namespace

void want_events(bool wanted) {
  __atomic_store_n(&stb_events_wanted, wanted ? 1 : 0, __ATOMIC_RELAXED);
}

std::vector<std::string> events() {
  std::lock_guard lock(events_mutex);
  return lines;
}

void clear_events() {
  std::lock_guard lock(events_mutex);
  lines.clear();
}

// There is one hook: a new one replaces it, null turns it off.
void on_event(void (*hook)(const char *line)) {
  event_hook = hook;
}

namespace detail {

// The hook stays installed across a reset.
void reset_events() {
  want_events(false);
  clear_events();
}

} // namespace detail
} // namespace host

extern "C" void stb_event_write(const char *path, unsigned long count, const char *bytes,
                                unsigned long n, long result) {
  // count is only printed, while n says how many bytes are escaped. The temporary string lives
  // until record() returns.
  host::record("stbtree_write", STB_EVENT_WRITE_FORMAT, path, count, result,
               host::escaped(bytes, n).c_str());
}

extern "C" void stb_event_show(const char *path, const char *text, unsigned long n) {
  host::record("stbtree_show", STB_EVENT_SHOW_FORMAT, path, host::escaped(text, n).c_str());
}

extern "C" void stb_event_set_value(const char *path, const char *text, int result) {
  host::record("stbtree_set_value", STB_EVENT_SET_VALUE_FORMAT,
               host::escaped(path, std::strlen(path)).c_str(), result,
               host::escaped(text, std::strlen(text)).c_str());
}

extern "C" void stb_event_vendor_call(const char *symbol, const char *args, const char *out,
                                      long status, unsigned long long ns) {
  host::record("stbtree_vendor_call", STB_EVENT_VENDOR_CALL_FORMAT, symbol, args, out, status, ns);
}

extern "C" void stb_event_vendor_refused(const char *symbol, const char *why) {
  host::record("stbtree_vendor_refused", STB_EVENT_VENDOR_REFUSED_FORMAT, symbol, why);
}

extern "C" unsigned long long stb_clock_ns(void) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened before multiplying, so the product is 64-bit: 2 s and 5 ns give 2000000005.
  return static_cast<unsigned long long>(now.tv_sec) * 1000000000ull +
         static_cast<unsigned long long>(now.tv_nsec);
}
