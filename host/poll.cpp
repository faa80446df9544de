// SPDX-License-Identifier: GPL-2.0
// Waiting for a change: wait queues as kernel/sched/wait.c has them, poll
// and select as fs/select.c (one pass that adds an entry per file, later
// passes that add none, the entries taken off when the call returns),
// epoll as fs/eventpoll.c (an entry kept until the descriptor leaves the
// set, or unlinked by a POLLFREE wake-up), and the home's side of the
// module's wait queue, with its unload steps as the glue takes them. A store
// wakes the queue only when it has waiters (wq_has_sleeper), as the glue.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <poll.h>
#include <shared_mutex>
#include <thread>

#include "host/internal.h"

#ifndef POLLFREE
#define POLLFREE 0x4000
#endif

namespace host {

struct wait_queue;

struct wait_entry {
  // The wake function: the key is the woken mask (0 wakes every entry).
  std::function<void(wait_entry &, unsigned int key)> wake;
  // epoll's pwq->whead: null once POLLFREE unlinked the entry.
  std::atomic<wait_queue *> head{nullptr};
};

struct wait_queue {
  std::mutex lock;
  std::vector<wait_entry *> entries;
  // The list's length, written under the lock and read without it, as
  // waitqueue_active() reads the kernel's list head.
  std::atomic<std::size_t> linked{0};
  bool freed = false;                            // the module that owned it is gone
  bool going = false;                            // the glue's tree_going
  std::atomic<std::size_t> polls_while_going{0}; // and its count of woken waiters' polls
};

// poll_wait's callback, or none (the later passes).
struct poll_table {
  std::function<void(wait_queue &)> queue_proc;
};

namespace {

constexpr unsigned int default_mask = POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM;
constexpr unsigned int changed_mask = POLLERR | POLLPRI;
constexpr unsigned int every_mask =
    POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM | POLLERR | POLLPRI | POLLHUP;
// fs/select.c's sets.
constexpr unsigned int in_set = POLLRDNORM | POLLRDBAND | POLLIN | POLLHUP | POLLERR;
constexpr unsigned int ex_set = POLLPRI;

std::mutex queues_mutex;
// RCU as epoll uses it: ep_remove_wait_queue reads the queue pointer and
// takes the entry off inside a read-side section; synchronize_rcu waits for
// every section in progress.
std::shared_mutex rcu;
std::vector<std::unique_ptr<wait_queue>> queues; // every module instance's, current last
std::atomic<std::size_t> wakeups{0};

// smp_mb(): a full barrier. A read-modify-write of one shared word, so that
// of two threads that each make one between a store and a load, the later
// sees the other's store (ThreadSanitizer takes no fences).
std::atomic<unsigned int> barrier_word{0};
void smp_mb() {
  barrier_word.fetch_add(1, std::memory_order_acq_rel);
}

// The module's queue: a loaded module's, a new one after an unload.
wait_queue &module_queue() {
  std::lock_guard lock(queues_mutex);
  if (queues.empty() || queues.back()->freed)
    queues.push_back(std::make_unique<wait_queue>());
  return *queues.back();
}

bool usable(wait_queue &q, const char *what) {
  if (!q.freed)
    return true;
  detail::record_violation(std::string(what) +
                           " on the wait queue of an unloaded module (a use after free)");
  return false;
}

void add_wait_queue(wait_queue &q, wait_entry *e) {
  std::lock_guard lock(q.lock);
  if (usable(q, "add_wait_queue")) {
    q.entries.push_back(e);
    q.linked.store(q.entries.size(), std::memory_order_relaxed);
  }
}

void remove_wait_queue(wait_queue &q, wait_entry *e) {
  std::lock_guard lock(q.lock);
  if (usable(q, "remove_wait_queue")) {
    q.entries.erase(std::remove(q.entries.begin(), q.entries.end(), e), q.entries.end());
    q.linked.store(q.entries.size(), std::memory_order_relaxed);
  }
}

// __wake_up: every entry's function, under the queue's lock; an entry may
// unlink itself (POLLFREE).
void wake_up(wait_queue &q, unsigned int key) {
  std::lock_guard lock(q.lock);
  if (!usable(q, "wake_up"))
    return;
  ++wakeups;
  std::vector<wait_entry *> now = q.entries;
  for (wait_entry *e : now)
    e->wake(*e, key);
}

void unlink_locked(wait_queue &q, wait_entry *e) {
  q.entries.erase(std::remove(q.entries.begin(), q.entries.end(), e), q.entries.end());
  q.linked.store(q.entries.size(), std::memory_order_relaxed);
}

// wq_has_sleeper: the barrier, then the list without its lock.
bool wq_has_sleeper(wait_queue &q) {
  smp_mb();
  return q.linked.load(std::memory_order_relaxed) != 0;
}

bool queue_empty(wait_queue &q) {
  std::lock_guard lock(q.lock);
  return q.entries.empty();
}

// ---- poll and select: one waiter per call

struct poll_call {
  std::mutex lock;
  std::condition_variable woken;
  bool triggered = false;
  std::vector<std::unique_ptr<wait_entry>> entries;

  // __pollwait: an entry that wakes the call when the key meets `filter`.
  poll_table table(unsigned int filter) {
    return {[this, filter](wait_queue &q) {
      auto e = std::make_unique<wait_entry>();
      e->head = &q;
      e->wake = [this, filter](wait_entry &, unsigned int key) {
        if (key != 0 && (key & filter) == 0)
          return;
        std::lock_guard l(lock);
        triggered = true;
        woken.notify_all();
      };
      add_wait_queue(q, e.get());
      entries.push_back(std::move(e));
    }};
  }

  // poll_schedule_timeout: false when the time ran out.
  bool sleep(std::chrono::steady_clock::time_point deadline, bool forever) {
    std::unique_lock l(lock);
    if (forever)
      woken.wait(l, [&] { return triggered; });
    else if (!woken.wait_until(l, deadline, [&] { return triggered; }))
      return false;
    triggered = false;
    return true;
  }

  // poll_freewait.
  ~poll_call() {
    for (auto &e : entries)
      remove_wait_queue(*e->head.load(), e.get());
  }
};

// do_poll / do_select for one file: `filter` are the bits the caller takes.
int wait_on(int fd, unsigned int events, unsigned int wake_filter, int timeout_ms) {
  std::shared_ptr<file> f = detail::file_of(fd);
  if (f == nullptr) {
    errno = EBADF;
    return -1;
  }
  const bool forever = timeout_ms < 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  poll_call call;
  poll_table first = call.table(wake_filter);
  poll_table *table = timeout_ms == 0 ? nullptr : &first;
  bool timed_out = timeout_ms == 0;
  for (;;) {
    unsigned int mask = detail::vfs_poll(*f, table) & events;
    table = nullptr;
    if (mask != 0 || timed_out)
      return static_cast<int>(mask);
    if (!call.sleep(deadline, forever))
      timed_out = true;
  }
}

// ---- epoll

struct epoll_set {
  std::mutex lock;
  std::condition_variable ready_changed;
  std::shared_ptr<file> target;
  unsigned int events = 0;
  bool ready = false;
  std::unique_ptr<wait_entry> entry; // null until added

  // ep_poll_callback: ready when the key meets the events; a POLLFREE key
  // unlinks the entry (called under the queue's lock) and forgets the queue.
  void callback(wait_entry &e, unsigned int key) {
    {
      std::lock_guard l(lock);
      if (key == 0 || (key & events) != 0) {
        ready = true;
        ready_changed.notify_all();
      }
    }
    if ((key & POLLFREE) != 0) {
      unlink_locked(*e.head.load(), &e);
      e.head.store(nullptr, std::memory_order_release);
    }
  }

  // ep_remove_wait_queue.
  void detach() {
    if (entry) {
      std::shared_lock read_side(rcu);
      if (wait_queue *q = entry->head.load(std::memory_order_acquire))
        remove_wait_queue(*q, entry.get());
    }
    entry.reset();
  }
};

std::mutex sets_mutex;
std::map<int, std::shared_ptr<epoll_set>> sets;
int next_set = 1000;

std::shared_ptr<epoll_set> set_of(int ep) {
  std::lock_guard lock(sets_mutex);
  auto it = sets.find(ep);
  return it == sets.end() ? nullptr : it->second;
}

} // namespace

int poll(int fd, short events, int timeout_ms) {
  const unsigned int filter = static_cast<unsigned short>(events) | POLLERR | POLLHUP;
  return wait_on(fd, filter, filter, timeout_ms);
}

int select(int fd, bool read_set, bool except_set, int timeout_ms) {
  const unsigned int key = (read_set ? in_set : 0) | (except_set ? ex_set : 0);
  int mask = wait_on(fd, key, key, timeout_ms);
  if (mask <= 0)
    return mask;
  return ((read_set && (mask & in_set) != 0) ? 1 : 0) |
         ((except_set && (mask & ex_set) != 0) ? 4 : 0);
}

int epoll_create() {
  std::lock_guard lock(sets_mutex);
  int ep = next_set++;
  sets[ep] = std::make_shared<epoll_set>();
  return ep;
}

// ep_insert: the first poll adds the entry; ready when it already reports.
int epoll_add(int ep, int fd, unsigned int events) {
  auto set = set_of(ep);
  auto f = detail::file_of(fd);
  if (set == nullptr || f == nullptr) {
    errno = EBADF;
    return -1;
  }
  set->target = f;
  set->events = events | POLLERR | POLLHUP;
  set->entry = std::make_unique<wait_entry>();
  poll_table table{[&](wait_queue &q) {
    set->entry->head = &q;
    set->entry->wake = [s = set.get()](wait_entry &e, unsigned int key) { s->callback(e, key); };
    add_wait_queue(q, set->entry.get());
  }};
  unsigned int mask = detail::vfs_poll(*f, &table) & set->events;
  std::lock_guard l(set->lock);
  set->ready = mask != 0;
  return 0;
}

// ep_poll with level triggering: a ready descriptor is polled again (no
// entry added); it reports when that poll meets its events.
int epoll_wait(int ep, int timeout_ms) {
  auto set = set_of(ep);
  if (set == nullptr || set->target == nullptr) {
    errno = EBADF;
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    bool ready;
    {
      std::lock_guard l(set->lock);
      ready = set->ready;
      set->ready = false;
    }
    if (ready) {
      unsigned int mask = detail::vfs_poll(*set->target, nullptr) & set->events;
      if (mask != 0) {
        std::lock_guard l(set->lock);
        set->ready = true;
        return static_cast<int>(mask);
      }
    }
    std::unique_lock l(set->lock);
    auto is_ready = [&] { return set->ready; };
    if (timeout_ms == 0)
      return 0;
    if (timeout_ms < 0)
      set->ready_changed.wait(l, is_ready);
    else if (!set->ready_changed.wait_until(l, deadline, is_ready))
      return 0;
  }
}

// Closing the set's last descriptor: ep_free takes every entry off.
int epoll_close(int ep) {
  std::shared_ptr<epoll_set> set;
  {
    std::lock_guard lock(sets_mutex);
    auto it = sets.find(ep);
    if (it == sets.end()) {
      errno = EBADF;
      return -1;
    }
    set = it->second;
    sets.erase(it);
  }
  set->detach();
  return 0;
}

std::size_t module_waiters() {
  wait_queue &q = module_queue();
  std::lock_guard lock(q.lock);
  return q.entries.size();
}

std::size_t module_wakeups() {
  return wakeups;
}

namespace {

// The lasting waiter of on_module_wakeup and the queue it is on (null when
// off, or once POLLFREE unlinked it).
std::mutex watcher_mutex;
wait_entry watcher;
std::atomic<void (*)(void)> watcher_hook{nullptr};

void watcher_wake(wait_entry &e, unsigned int key) {
  if (auto hook = watcher_hook.load())
    hook();
  if ((key & POLLFREE) != 0) {
    unlink_locked(*e.head.load(), &e);
    e.head.store(nullptr);
  }
}

} // namespace

void on_module_wakeup(void (*hook)(void)) {
  std::lock_guard lock(watcher_mutex);
  if (wait_queue *q = watcher.head.exchange(nullptr))
    remove_wait_queue(*q, &watcher);
  watcher_hook = hook;
  if (hook == nullptr)
    return;
  wait_queue &q = module_queue();
  watcher.wake = watcher_wake;
  watcher.head = &q;
  add_wait_queue(q, &watcher);
}

namespace detail {

// The glue's stb_poll.
unsigned int home_poll(file *f, poll_table *table) {
  wait_queue &q = module_queue();
  const bool registers = table != nullptr && table->queue_proc;
  if (registers)
    table->queue_proc(q);
  smp_mb(); // pairs with wq_has_sleeper's: the store sees us or we see its count
  unsigned int mask = default_mask;
  if (__atomic_load_n(&q.going, __ATOMIC_ACQUIRE)) {
    if (!registers)
      ++q.polls_while_going;
    return mask | changed_mask;
  }
  if (call_proc_poll(f) != 0)
    mask |= changed_mask;
  return mask;
}

void reset_poll() {
  watcher.head = nullptr; // its queue goes below
  {
    std::lock_guard lock(sets_mutex);
    sets.clear();
  }
  std::lock_guard lock(queues_mutex);
  queues.clear();
  wakeups = 0;
}

} // namespace detail
} // namespace host

extern "C" {

void stb_poll_wake(void) {
  host::wait_queue &q = host::module_queue();
  if (host::wq_has_sleeper(q))
    host::wake_up(q, host::changed_mask);
}

namespace {

// The glue waits for ever; the model gives up after 5 s with a violation,
// so that a waiter that would keep unload waiting fails a test instead of
// hanging it.
void send_waiters_away(host::wait_queue &q) {
  for (int tries = 0; tries < 5000; ++tries) {
    host::wake_up(q, host::every_mask | POLLFREE);
    if (host::queue_empty(q))
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  host::detail::record_violation("unload waits for ever: waiters stay on the module's wait queue");
}

} // namespace

// As the glue: the files stay until each woken waiter has polled once more
// (epoll's collects its event so), for at most a second.
void stb_poll_shutdown(void) {
  host::wait_queue &q = host::module_queue();
  __atomic_store_n(&q.going, true, __ATOMIC_RELEASE);
  const std::size_t waiters = host::module_waiters();
  host::wake_up(q, host::every_mask | POLLFREE);
  for (int ms = 0; ms < 1000 && q.polls_while_going < waiters; ++ms)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  send_waiters_away(q);
}

// After this the module's memory is gone: the queue is marked freed, and
// any later use of it is recorded as a violation.
void stb_poll_release(void) {
  host::wait_queue &q = host::module_queue();
  send_waiters_away(q);
  { std::unique_lock synchronize_rcu(host::rcu); }
  std::lock_guard lock(q.lock);
  q.freed = true;
}

} // extern "C"
