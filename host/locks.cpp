// SPDX-License-Identifier: GPL-2.0
// The two locks, and the checks a kernel makes of the context it runs in.
// The text lock models a spinlock taken with interrupts off: nothing may
// sleep while it is held, and taking it twice on one CPU deadlocks. The
// device lock models a mutex taken killable: it sleeps, recursion deadlocks
// too, and a fatal signal ends the wait. Each mistake is recorded as a
// violation instead of hanging the test.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>

#include "host/internal.h"
#include "sim/call_hook.h"

struct host::task {
  std::atomic<bool> fatal_signal{false};
};

namespace host {
namespace {

constexpr unsigned long flags_base = 0x5A00; // the saved "interrupt state"

std::mutex text_mutex;
std::atomic<int> text_waiters{0};
// The device lock: a flag under a mutex, with a wait that wakes for a fatal
// signal (not a timed mutex, whose timed lock ThreadSanitizer cannot see).
class killable_mutex {
public:
  // False when a fatal signal for this thread ended the wait.
  bool lock(const std::atomic<bool> &fatal_signal) {
    std::unique_lock guard(state_);
    while (held_) {
      if (fatal_signal)
        return false;
      released_.wait_for(guard, signal_poll);
    }
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard guard(state_);
      held_ = false;
    }
    released_.notify_one();
  }

private:
  static constexpr std::chrono::milliseconds signal_poll{1};
  std::mutex state_;
  std::condition_variable released_;
  bool held_ = false;
};

killable_mutex device_mutex;
thread_local int text_depth = 0;
thread_local int device_depth = 0;
thread_local task this_task;

std::mutex record_mutex;
std::vector<std::string> recorded;
std::size_t unlocked_calls = 0;

void observe_driver_call(const char *line) {
  detail::might_sleep((std::string("the driver call ") + line).c_str());
  if (device_depth == 0) {
    std::lock_guard lock(record_mutex);
    ++unlocked_calls;
  }
}

// The observer is in place from the start, and again after every reset.
[[maybe_unused]] const bool observer_installed = (sim::on_call = observe_driver_call, true);

} // namespace

std::vector<std::string> violations() {
  std::lock_guard lock(record_mutex);
  return recorded;
}

std::size_t violation_count() {
  std::lock_guard lock(record_mutex);
  return recorded.size();
}

std::size_t unlocked_driver_calls() {
  std::lock_guard lock(record_mutex);
  return unlocked_calls;
}

task *current_task() {
  return &this_task;
}

void send_fatal_signal(task *t) {
  t->fatal_signal = true;
}

void clear_fatal_signal(task *t) {
  t->fatal_signal = false;
}

int text_lock_depth() {
  return text_depth;
}
int device_lock_depth() {
  return device_depth;
}
int text_lock_waiters() {
  return host::text_waiters;
}

namespace detail {

void record_violation(const std::string &what) {
  std::lock_guard lock(record_mutex);
  recorded.push_back(what);
}

void might_sleep(const char *what) {
  if (text_depth > 0)
    record_violation(std::string(what) + " under the text lock (sleeping in atomic context)");
}

// Releases what this thread still holds; other threads' holds are theirs.
void reset_locks() {
  if (text_depth > 0)
    text_mutex.unlock();
  if (device_depth > 0)
    device_mutex.unlock();
  text_depth = 0;
  device_depth = 0;
  this_task.fatal_signal = false;
  std::lock_guard lock(record_mutex);
  recorded.clear();
  unlocked_calls = 0;
  sim::on_call = observe_driver_call;
}

} // namespace detail
} // namespace host

extern "C" {

unsigned long stb_text_lock(void) {
  if (host::text_depth > 0)
    host::detail::record_violation("text lock taken again by its holder (a deadlock)");
  else {
    ++host::text_waiters;
    host::text_mutex.lock();
    --host::text_waiters;
  }
  return host::flags_base + host::text_depth++;
}

void stb_text_unlock(unsigned long flags) {
  if (host::text_depth == 0) {
    host::detail::record_violation("text unlock without holding the lock");
    return;
  }
  if (flags != host::flags_base + host::text_depth - 1)
    host::detail::record_violation("text unlock with flags its lock did not return");
  if (--host::text_depth == 0)
    host::text_mutex.unlock();
}

// mutex_lock_killable: only a task that has to wait can be stopped.
int stb_device_lock(void) {
  host::detail::might_sleep("device lock");
  if (host::device_depth > 0) {
    host::detail::record_violation("device lock taken again by its holder (a deadlock)");
  } else {
    if (!host::device_mutex.lock(host::this_task.fatal_signal))
      return -EINTR;
  }
  ++host::device_depth;
  return 0;
}

void stb_device_unlock(void) {
  if (host::device_depth == 0) {
    host::detail::record_violation("device unlock without holding the lock");
    return;
  }
  if (--host::device_depth == 0)
    host::device_mutex.unlock();
}

} // extern "C"
