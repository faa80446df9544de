// SPDX-License-Identifier: GPL-2.0
#include "fuse/sim_controls.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/host_model.h"
#include "platform/stb_platform.h"
#include "sim/call_hook.h"
#include "sim/stbsim_state.h"
#include "sim/vendor_sim.h"

namespace stbfuse {
namespace {

// The longest write taken: a path, a blank and a 510-character text fit.
constexpr std::size_t write_max = 1024;

// Held by show_control and write_control around each handler, so the handlers run one at a time
// and set_value_result and drivers_present need no lock of their own. hold_store takes hold_lock
// inside it: the order is state_lock, then hold_lock.
std::mutex state_lock;
// Negative until a setter has run; set_value_show gives an empty text for that.
int set_value_result = -1;

std::string number(stbsim_field field) {
  return std::to_string(stbsim_get(field)) + "\n";
}

// kstrtouint(text, 10): digits, one optional line feed, nothing else, and
// no overflow.
int parse_number(const char *text, unsigned int *value) {
  // A single leading plus is skipped before the digits begin, so "+" alone counts as no digits.
  const char *p = text[0] == '+' ? text + 1 : text;
  unsigned long long v = 0;
  const char *digits = p;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<unsigned>(*p - '0');
    // Checked after each digit, so v cannot wrap its 64 bits: "4294967295" passes, "4294967296"
    // gives -ERANGE, whatever follows.
    if (v > 0xffffffffULL)
      return -ERANGE;
  }
  if (p == digits)
    return -EINVAL;
  if (*p == '\n')
    ++p;
  // Text after the number, even a second line feed, is refused.
  if (*p != '\0')
    return -EINVAL;
  *value = static_cast<unsigned int>(v);
  return 0;
}

// The field keeps its value when the text does not parse.
int store_number(const char *text, stbsim_field field) {
  unsigned int value = 0;
  if (int err = parse_number(text, &value); err != 0)
    return err;
  stbsim_set(field, value);
  return 0;
}

std::string calls_show() {
  std::string text;
  for (unsigned int i = 0; i < stbsim_call_count(); ++i)
    text += std::string(stbsim_call(i)) + "\n";
  return text;
}

// The text is not looked at: whatever is written clears the record.
int calls_store(char *, std::size_t) {
  stbsim_clear_calls();
  return 0;
}

std::string fail_show() {
  return std::string(stbsim_failures()) + "\n";
}

int fail_store(char *text, std::size_t) {
  stbsim_set_failures(text);
  return 0;
}

std::string format0_show() {
  return number(STBSIM_FORMAT0);
}
int format0_store(char *text, std::size_t) {
  return store_number(text, STBSIM_FORMAT0);
}
std::string format1_show() {
  return number(STBSIM_FORMAT1);
}
int format1_store(char *text, std::size_t) {
  return store_number(text, STBSIM_FORMAT1);
}
std::string output_show() {
  return number(STBSIM_OUTPUT);
}
int output_store(char *text, std::size_t) {
  return store_number(text, STBSIM_OUTPUT);
}

std::string pair(stbsim_field a, stbsim_field b) {
  return std::to_string(stbsim_get(a)) + " " + std::to_string(stbsim_get(b)) + "\n";
}

std::string sink_show() {
  return pair(STBSIM_SINK_DOLBY, STBSIM_SINK_HDR10);
}

int sink_store(char *text, std::size_t) {
  unsigned int dolby = 0;
  unsigned int hdr10 = 0;
  // Both numbers are read before either is set, so a refused write leaves the pair as it was.
  if (std::sscanf(text, "%u %u", &dolby, &hdr10) != 2)
    return -EINVAL;
  stbsim_set(STBSIM_SINK_DOLBY, dolby);
  stbsim_set(STBSIM_SINK_HDR10, hdr10);
  return 0;
}

std::string aspect_show() {
  return pair(STBSIM_ASPECT_WIDTH, STBSIM_ASPECT_HEIGHT);
}

std::string hdmi_show() {
  return stbsim_get(STBSIM_HDMI_STARTED) != 0 ? "started\n" : "stopped\n";
}

std::string audio_show() {
  return number(STBSIM_AUDIO);
}

std::string set_value_show() {
  return set_value_result >= 0 ? std::to_string(set_value_result) + "\n" : "";
}

// "PATH TEXT": the first blank separates them; a final line feed is not
// part of the text.
int set_value_store(char *text, std::size_t len) {
  if (len != 0 && text[len - 1] == '\n')
    text[len - 1] = '\0';
  // Only the first blank splits: "a/b two words" gives the path "a/b" and the text "two words". A
  // blank at the end gives an empty text, which is passed on.
  char *value = std::strchr(text, ' ');
  if (value == nullptr)
    return -EINVAL;
  *value++ = '\0';
  using setter = int (*)(const char *, const char *);
  // Looked up anew at each write, since the symbol may come and go; without it the earlier result
  // stays.
  auto set_value = reinterpret_cast<setter>(stb_lookup_name("stbtree_set_value"));
  if (set_value == nullptr)
    return -ENOENT;
  // The write succeeds whatever the setter returns; its result is read back through
  // set_value_show.
  set_value_result = set_value(text, value);
  return 0;
}

// ---- the held call: a caller of the armed driver function waits, inside
// the module's write, until "release" is written (or 60 s have passed, or
// the server stops).
constexpr auto hold_limit = std::chrono::seconds(60);
constexpr std::size_t symbol_max = 32;

// Guards hold_symbol, hold_round and holding. Apart from state_lock, because hold_call runs in
// whichever thread makes the driver call.
std::mutex hold_lock;
std::condition_variable hold_wait;
char hold_symbol[symbol_max]; // "" when not armed
// A counter and not a flag, so a waiter notices its release even if a symbol is armed again before
// it wakes.
unsigned int hold_round = 0;  // a release ends the round
unsigned int holding = 0;     // callers waiting now
sim::call_observer model_observer = nullptr;
bool (*server_stopping)() = nullptr;

// The caller holds hold_lock. Disarming lets later calls pass, so an arming serves one round; the
// new round number frees each caller already waiting.
void release_locked() {
  hold_symbol[0] = '\0';
  ++hold_round;
  hold_wait.notify_all();
}

void hold_call(const char *line) {
  // The earlier observer gets the line before any wait, so it sees a call that is then held.
  if (model_observer != nullptr)
    model_observer(line);
  const std::size_t len = std::strcspn(line, " ");
  std::unique_lock lock(hold_lock);
  // The lengths must agree too, or an armed name would also catch a longer one that begins with
  // it.
  if (hold_symbol[0] == '\0' || std::strlen(hold_symbol) != len ||
      std::strncmp(line, hold_symbol, len) != 0)
    return;
  ++holding;
  const unsigned int round = hold_round;
  const auto deadline = std::chrono::steady_clock::now() + hold_limit;
  while (hold_round == round) {
    if (server_stopping != nullptr && server_stopping()) {
      release_locked();
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "stbsim: a held call of %.*s let go after 60 s\n", static_cast<int>(len),
                   line);
      // A time-out, like a stop, ends the round for all its waiters and disarms the symbol, not
      // just this caller.
      release_locked();
      break;
    }
    // Waiting gives up hold_lock, so a release can get in. The 100 ms limit is there to ask
    // server_stopping again, since its answer changes without a notification.
    hold_wait.wait_for(lock, std::chrono::milliseconds(100));
  }
  --holding;
}

std::string hold_show() {
  std::lock_guard lock(hold_lock);
  // Looked at before the armed case, because the symbol stays set while callers wait.
  if (holding != 0)
    return std::string("held ") + hold_symbol + "\n";
  if (hold_symbol[0] != '\0')
    return std::string("armed ") + hold_symbol + "\n";
  return "none\n";
}

int hold_store(char *text, std::size_t len) {
  if (len != 0 && text[len - 1] == '\n')
    text[--len] = '\0';
  std::lock_guard lock(hold_lock);
  if (std::strcmp(text, "release") == 0) {
    release_locked();
    return 0;
  }
  // An unknown symbol is refused before anything changes, so an earlier arming stays.
  if (stbsim_is_symbol(text) == 0)
    return -EINVAL;
  // Arming leaves hold_round alone: callers already waiting stay held.
  std::snprintf(hold_symbol, sizeof hold_symbol, "%s", text);
  return 0;
}

std::string win_fill_show() {
  return std::to_string(stbsim_window_fill()) + "\n";
}

int win_fill_store(char *text, std::size_t) {
  unsigned int bytes = 0;
  if (int err = parse_number(text, &bytes); err != 0)
    return err;
  // 92 is taken; 93 is refused and the fill stays as it was.
  if (bytes > 92)
    return -EINVAL;
  stbsim_set_window_fill(bytes);
  return 0;
}

// The stand-in drivers loaded (1) or not (0), as `rmmod stbsim` and
// `insmod stbsim.ko` make them for the kernel: their symbols go, or come
// back with the drivers in their initial state. Only the FUSE home has
// it (the differential test's drivers away and back).
bool drivers_present = true;

std::string drivers_show() {
  return drivers_present ? "1\n" : "0\n";
}

int drivers_store(char *text, std::size_t) {
  unsigned int present = 0;
  // A parse error keeps its own code; a number above 1, such as "2", gives -EINVAL.
  if (int err = parse_number(text, &present); err != 0 || present > 1)
    return err != 0 ? err : -EINVAL;
  // Reset comes before the symbols return, so a lookup that finds one finds drivers already in
  // their initial state.
  if (present != 0)
    sim::reset();
  for (const sim::function &f : sim::functions) {
    if (present != 0)
      host::add_symbol(f.symbol, reinterpret_cast<unsigned long>(f.address));
    else
      host::remove_symbol(f.symbol);
  }
  drivers_present = present != 0;
  return 0;
}

// The position here is the index control() takes. A null store makes write_control answer -EPERM.
const sim_control controls[] = {
    {"calls", calls_show, calls_store},       {"fail", fail_show, fail_store},
    {"format0", format0_show, format0_store}, {"format1", format1_show, format1_store},
    {"output", output_show, output_store},    {"sink", sink_show, sink_store},
    {"aspect", aspect_show, nullptr},         {"hdmi", hdmi_show, nullptr},
    {"audio", audio_show, nullptr},           {"set_value", set_value_show, set_value_store},
    {"hold", hold_show, hold_store},          {"win_fill", win_fill_show, win_fill_store},
    {"drivers", drivers_show, drivers_store},
};

} // namespace

int control_count() {
  return static_cast<int>(sizeof controls / sizeof controls[0]);
}

// The index is not checked: it must be from 0 to control_count() - 1.
const sim_control &control(int index) {
  return controls[index];
}

std::string show_control(const sim_control &c) {
  std::lock_guard lock(state_lock);
  return c.show();
}

long write_control(const sim_control &c, const char *bytes, std::size_t count) {
  if (c.store == nullptr)
    return -EPERM;
  if (count > write_max)
    return -EINVAL;
  // A copy of its own, since the stores cut the text in place.
  std::string text(bytes, count);
  std::lock_guard lock(state_lock);
  // The length stops at the first NUL but the full count is returned: five bytes "1", NUL, "abc"
  // reach the store as length 1 and return 5.
  int err = c.store(text.data(), std::strlen(text.c_str()));
  return err != 0 ? err : static_cast<long>(count);
}

void install_hold(bool (*stopping)()) {
  server_stopping = stopping;
  // On a second install the hook is already hold_call; saving that as model_observer would make it
  // call itself without end.
  if (sim::on_call != hold_call)
    model_observer = sim::on_call;
  sim::on_call = hold_call;
}

// unload_module calls this before stbtree_exit, so a caller held inside the module can go on.
void release_hold() {
  std::lock_guard lock(hold_lock);
  release_locked();
}

} // namespace stbfuse
