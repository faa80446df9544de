// SPDX-License-Identifier: GPL-2.0
#include "fuse/stop.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "fuse/server.h"
#include "fuse/sim_controls.h"
#include "host/host_model.h"

namespace stbfuse {
namespace {

constexpr int stop_signals[] = {SIGTERM, SIGINT, SIGHUP};

int stop_pipe[2] = {-1, -1};
std::atomic<bool> begun{false};
std::once_flag unloaded;
pthread_t loop_thread;
std::thread stopper;
std::mutex loop_mutex;
std::condition_variable loop_ended_changed;
bool loop_ended = false;

// Async-signal-safe: only the byte that wakes the stopper.
void on_stop_signal(int sig) {
  const int saved = errno;
  const char byte = static_cast<char>(sig);
  [[maybe_unused]] ssize_t n = ::write(stop_pipe[1], &byte, 1);
  errno = saved;
}

// The loop ends at its next look at the session; the signal interrupts the
// wait it may be in (a read of /dev/fuse, or the multi-threaded loop's
// sem_wait), again until it has ended, since it may look just before.
void end_loop(fuse_session *se) {
  fuse_session_exit(se);
  std::unique_lock lock(loop_mutex);
  while (!loop_ended) {
    pthread_kill(loop_thread, SIGTERM);
    loop_ended_changed.wait_for(lock, std::chrono::milliseconds(100));
  }
}

void await_stop(fuse_session *se) {
  char sig = 0;
  pollfd in{stop_pipe[0], POLLIN, 0};
  while (::poll(&in, 1, -1) < 0 && errno == EINTR) {
  }
  if (::read(stop_pipe[0], &sig, 1) != 1 || sig == 0) // the loop ended by itself
    return;
  begun = true;
  unload_module();
  end_loop(se);
}

} // namespace

bool take_stop_signals(fuse_session *se) {
  if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return false;
  struct sigaction act {};
  act.sa_handler = on_stop_signal; // no SA_RESTART: the loop's wait ends
  sigemptyset(&act.sa_mask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : stop_signals) {
    if (sigaction(sig, &act, nullptr) != 0)
      return false;
  }
  if (sigaction(SIGPIPE, &ignore, nullptr) != 0)
    return false;
  loop_thread = pthread_self();
  loop_ended = false;
  stopper = std::thread(await_stop, se);
  return true;
}

// The handlers stay: a signal during the last steps changes nothing then.
void end_stopper() {
  {
    std::lock_guard lock(loop_mutex);
    loop_ended = true;
    loop_ended_changed.notify_all();
  }
  const char none = 0; // wakes a stopper that still waits for a signal
  [[maybe_unused]] ssize_t n = ::write(stop_pipe[1], &none, 1);
  if (stopper.joinable())
    stopper.join();
}

bool stop_begun() {
  return begun;
}

void unload_module() {
  std::call_once(unloaded, [] {
    begun = true;
    release_hold();
    before_unload();
    stbtree_exit();
    after_unload();
  });
}

} // namespace stbfuse
