// SPDX-License-Identifier: GPL-2.0
// Readers that wait for a change: the mask of poll, select and epoll, the
// waiters a store wakes, and unload with waiters still there.
#include "tests/host/module_fixture.h"

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <poll.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr int default_mask = POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM;
constexpr int changed = POLLERR | POLLPRI;
constexpr short all_events = POLLIN | POLLOUT | POLLPRI | POLLRDNORM | POLLWRNORM;

struct poll_test : module_test {
  int open(const std::string &path, int flags = O_RDWR) {
    int fd = host::open("/proc/" + path, flags);
    EXPECT_GE(fd, 0) << path;
    return fd;
  }
  // The whole mask, at once.
  static int mask(int fd) { return host::poll(fd, all_events, 0); }
  static std::string read_from_start(int fd) {
    EXPECT_EQ(host::lseek(fd, 0, SEEK_SET), 0);
    char buf[600];
    ssize_t n = host::read(fd, buf, sizeof buf);
    EXPECT_GE(n, 0);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  void load_fresh() {
    unload();
    load();
  }
  void TearDown() override {
    EXPECT_EQ(host::module_waiters(), 0u);
    module_test::TearDown();
  }
};

struct mask_case {
  const char *name;
  const char *path;
  std::function<void(const std::string &path)> act;
  bool changes;
};

void write_text(const std::string &path, const std::string &text, bool taken) {
  host::write_result r = host::write_file("/proc/" + path, text);
  EXPECT_EQ(r.result >= 0, taken) << path << " " << text;
}

const mask_case mask_cases[] = {
    {"nothing", "stb/video/policy", [](const std::string &) {}, false},
    {"a generic write by another open", "stb/video/policy",
     [](const std::string &p) { write_text(p, "letterbox", true); }, true},
    {"the same text written again", "stb/video/policy",
     [](const std::string &p) { write_text(p, "bestfit", true); }, true},
    {"stbtree_set_value", "stb/video/policy",
     [](const std::string &p) { EXPECT_EQ(stbtree_set_value(p.c_str(), "42"), 1); }, true},
    {"stbtree_set_value of another file", "stb/info/brand",
     [](const std::string &) { EXPECT_EQ(stbtree_set_value("stb/video/policy", "x"), 1); }, false},
    {"a refused write to a read-only file", "stb/info/brand",
     [](const std::string &p) { write_text(p, "other", false); }, false},
    {"a device write that keeps its text", "stb/video/videomode",
     [](const std::string &p) { write_text(p, "720p", true); }, true},
    {"a device write of an unknown mode", "stb/video/videomode",
     [](const std::string &p) { write_text(p, "999p", false); }, false},
    {"an HDR type write, which never stores", "stb/video/hdmi_hdrtype",
     [](const std::string &p) { write_text(p, "none", true); }, false},
    {"an empty write", "stb/video/policy", [](const std::string &p) { write_text(p, "", false); },
     false},
};

// The rules hold on both kernels' sequential-file reads.
TEST_F(poll_test, a_store_by_anyone_else_sets_pri_until_a_read_from_the_start) {
  for (host::kernel k : {host::kernel::linux_4_4, host::kernel::linux_6}) {
    host::set_kernel(k);
    for (const mask_case &c : mask_cases) {
      SCOPED_TRACE(c.name);
      int fd = open(c.path, O_RDONLY);
      read_from_start(fd);
      EXPECT_EQ(mask(fd), default_mask) << "just opened and read";
      c.act(c.path);
      EXPECT_EQ(mask(fd), default_mask | (c.changes ? changed : 0));
      EXPECT_EQ(host::select(fd, false, true, 0), c.changes ? 4 : 0);
      EXPECT_EQ(host::select(fd, true, false, 0), 1) << "always readable";
      read_from_start(fd);
      EXPECT_EQ(mask(fd), default_mask) << "a read from the start showed the text";
      host::close(fd);
    }
  }
}

TEST_F(poll_test, an_open_has_seen_the_text_and_each_open_file_keeps_its_own_state) {
  EXPECT_EQ(stbtree_set_value("stb/video/policy", "panscan"), 1);
  int a = open("stb/video/policy");
  int b = open("stb/video/policy");
  EXPECT_EQ(mask(a), default_mask) << "an open after the change";
  EXPECT_EQ(host::write(a, "letterbox", 9), 9);
  EXPECT_EQ(mask(a), default_mask | changed) << "its own write too: the text it showed is old";
  EXPECT_EQ(mask(b), default_mask | changed);
  EXPECT_EQ(read_from_start(b), "letterbox");
  EXPECT_EQ(mask(b), default_mask);
  EXPECT_EQ(mask(a), default_mask | changed) << "b's read is not a's";
  host::close(a);
  host::close(b);
}

// A read that runs the show (one from offset 0 on 6.x; on 4.4 one that
// finds nothing buffered) records what it showed, even a part of it; a
// read further on does not.
TEST_F(poll_test, only_the_read_that_shows_the_text_clears_the_change) {
  for (host::kernel k : {host::kernel::linux_4_4, host::kernel::linux_6}) {
    host::set_kernel(k);
    int fd = open("stb/video/policy", O_RDONLY);
    char buf[4];
    ASSERT_EQ(host::read(fd, buf, 3), 3);
    write_text("stb/video/policy", "letterbox", true);
    ASSERT_GT(host::read(fd, buf, 3), 0) << "the rest of the old text, from the buffer";
    EXPECT_EQ(mask(fd), default_mask | changed);
    ASSERT_EQ(host::pread(fd, buf, 3, 0), 3);
    EXPECT_EQ(std::string(buf, 3), "let");
    EXPECT_EQ(mask(fd), default_mask) << "three bytes of the new text were shown";
    host::close(fd);
    write_text("stb/video/policy", "bestfit", true);
  }
}

// Where the two kernels' reads differ, the mask follows what the read
// showed: a read of 0 bytes at 0 runs the show on 4.4 (and keeps its output
// for the next read), not on 6.x; and after an empty text, 4.4 returns 0 at
// offset 0 again without a show, so the change stays reported until a read
// shows the new text (after a read further on, or in a new open).
TEST_F(poll_test, a_zero_byte_read_shows_on_4_4_only) {
  for (auto [k, cleared] :
       {std::pair{host::kernel::linux_4_4, true}, std::pair{host::kernel::linux_6, false}}) {
    host::set_kernel(k);
    int fd = open("stb/video/policy", O_RDONLY);
    write_text("stb/video/policy", "panscan", true);
    char buf[1];
    EXPECT_EQ(host::read(fd, buf, 0), 0);
    EXPECT_EQ(mask(fd), default_mask | (cleared ? 0 : changed));
    host::close(fd);
  }
}

TEST_F(poll_test, after_an_empty_text_4_4_reads_nothing_and_keeps_pri) {
  for (auto [k, cleared] :
       {std::pair{host::kernel::linux_4_4, false}, std::pair{host::kernel::linux_6, true}}) {
    host::set_kernel(k);
    load_fresh();
    int fd = open("progress", O_RDONLY);
    EXPECT_EQ(read_from_start(fd), "") << "as built";
    EXPECT_EQ(stbtree_set_value("progress", "50"), 1);
    EXPECT_EQ(read_from_start(fd), cleared ? "50\n" : "");
    EXPECT_EQ(mask(fd), default_mask | (cleared ? 0 : changed));
    host::close(fd);
    fd = open("progress", O_RDONLY);
    EXPECT_EQ(read_from_start(fd), "50\n") << "a new open shows the text";
    EXPECT_EQ(mask(fd), default_mask);
    host::close(fd);
  }
}

TEST_F(poll_test, a_file_polled_after_unload_reports_the_default_mask) {
  int fd = open("stb/video/policy");
  write_text("stb/video/policy", "panscan", true);
  unload();
  EXPECT_EQ(mask(fd), default_mask) << "procfs answers without the module";
  EXPECT_EQ(host::select(fd, false, true, 0), 0);
  host::close(fd);
}

// ---- waiters

using waiter = std::function<int(int fd)>;

struct waiter_kind {
  const char *name;
  waiter wait; // the mask (or select bits) it returned with
  int woken;   // what it returns when a change woke it
};

int epoll_once(int fd, int timeout_ms) {
  int ep = host::epoll_create();
  EXPECT_EQ(host::epoll_add(ep, fd, POLLPRI), 0);
  int result = host::epoll_wait(ep, timeout_ms);
  host::epoll_close(ep);
  return result;
}

std::vector<waiter_kind> kinds(int timeout_ms) {
  return {
      {"poll", [=](int fd) { return host::poll(fd, POLLPRI, timeout_ms); }, changed},
      {"select", [=](int fd) { return host::select(fd, false, true, timeout_ms); }, 4},
      {"epoll", [=](int fd) { return epoll_once(fd, timeout_ms); }, changed},
  };
}

// Starts a waiter on its own open file and lets it block.
std::future<int> start(poll_test &t, const waiter &w, const std::string &path) {
  int fd = t.open(path, O_RDONLY);
  auto f = std::async(std::launch::async, [=] {
    int r = w(fd);
    host::close(fd);
    return r;
  });
  return f;
}

void until_waiting(std::size_t n) {
  for (int i = 0; i < 2000 && host::module_waiters() < n; ++i)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(host::module_waiters(), n);
}

TEST_F(poll_test, a_store_wakes_every_kind_of_waiter) {
  const std::vector<std::pair<const char *, std::function<void()>>> stores = {
      {"write", [] { write_text("stb/video/policy", "panscan", true); }},
      {"set_value", [] { EXPECT_EQ(stbtree_set_value("stb/video/policy", "x"), 1); }},
  };
  for (const auto &[store, act] : stores) {
    std::vector<std::future<int>> waiting;
    for (const waiter_kind &k : kinds(10000))
      waiting.push_back(start(*this, k.wait, "stb/video/policy"));
    until_waiting(3);
    act();
    const std::vector<waiter_kind> all = kinds(0);
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      ASSERT_EQ(waiting[i].wait_for(5s), std::future_status::ready) << store << " " << all[i].name;
      EXPECT_EQ(waiting[i].get(), all[i].woken) << store << " " << all[i].name;
    }
  }
}

TEST_F(poll_test, a_refused_write_or_another_file_wakes_nobody) {
  std::vector<std::future<int>> waiting;
  for (const waiter_kind &k : kinds(300))
    waiting.push_back(start(*this, k.wait, "stb/info/brand"));
  until_waiting(3);
  const std::size_t wakeups = host::module_wakeups();
  write_text("stb/info/brand", "other", false);
  EXPECT_EQ(host::module_wakeups(), wakeups) << "no store, no wake-up";
  write_text("stb/video/policy", "panscan", true);
  for (auto &w : waiting)
    EXPECT_EQ(w.get(), 0) << "a wake-up for another file sends them back to sleep";
}

// The one queue of every file is woken only while it has an entry: a poll
// or select caller in its call, on any file, or an epoll set that holds a
// file, waiting in epoll_wait or not (its readiness comes from the wake-up).
TEST_F(poll_test, a_store_wakes_the_queue_only_while_it_has_waiters) {
  auto store = [] { write_text("stb/video/policy", "panscan", true); };
  std::size_t wakeups = host::module_wakeups();
  store();
  EXPECT_EQ(stbtree_set_value("stb/video/policy", "x"), 1);
  EXPECT_EQ(host::module_wakeups(), wakeups) << "nobody waits";

  std::future<int> waiting = start(*this, kinds(10000)[0].wait, "stb/info/brand");
  until_waiting(1);
  store();
  EXPECT_EQ(host::module_wakeups(), wakeups + 1) << "a waiter on another file";
  EXPECT_EQ(stbtree_set_value("stb/info/brand", "other"), 1);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), changed);
  wakeups = host::module_wakeups();
  store();
  EXPECT_EQ(host::module_wakeups(), wakeups) << "the waiter has left";

  int fd = open("stb/video/policy", O_RDONLY);
  int ep = host::epoll_create();
  ASSERT_EQ(host::epoll_add(ep, fd, POLLPRI), 0);
  store();
  EXPECT_EQ(host::module_wakeups(), wakeups + 1) << "an epoll set, nobody in epoll_wait";
  EXPECT_EQ(host::epoll_wait(ep, 0), changed);
  EXPECT_EQ(host::epoll_close(ep), 0);
  host::close(fd);
}

// rmmod with waiters in poll, select and epoll: each returns reporting a
// change (the files are going), none is left on the queue, and an epoll
// set that still holds the descriptor after unload is detached.
TEST_F(poll_test, unload_sends_every_waiter_away) {
  std::vector<std::future<int>> waiting;
  // (a timeout far beyond the 5 s each gets, so that one left asleep fails
  // the test instead of hanging it)
  for (const waiter_kind &k : kinds(30000))
    waiting.push_back(start(*this, k.wait, "stb/video/policy"));
  int fd = open("stb/video/policy", O_RDONLY);
  int ep = host::epoll_create();
  ASSERT_EQ(host::epoll_add(ep, fd, POLLPRI), 0);
  until_waiting(4);
  unload();
  const std::vector<waiter_kind> all = kinds(0);
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    ASSERT_EQ(waiting[i].wait_for(5s), std::future_status::ready) << all[i].name;
    EXPECT_EQ(waiting[i].get(), all[i].woken) << all[i].name;
  }
  EXPECT_EQ(host::module_waiters(), 0u);
  EXPECT_EQ(host::epoll_wait(ep, 0), 0) << "ready, but the file now reports no change";
  EXPECT_EQ(mask(fd), default_mask);
  EXPECT_EQ(host::epoll_close(ep), 0);
  host::close(fd);
  load();
  fd = open("stb/video/policy", O_RDONLY);
  write_text("stb/video/policy", "panscan", true);
  EXPECT_EQ(mask(fd), default_mask | changed) << "the next load's queue works";
  host::close(fd);
}

// An epoll waiter woken by unload that comes to collect its event late, as
// one on a busy machine does: the files are still there, so it sees the
// change; once they are gone, procfs would tell it nothing.
TEST_F(poll_test, unload_waits_for_a_woken_epoll_waiter_to_collect) {
  int fd = open("stb/video/policy", O_RDONLY);
  int ep = host::epoll_create();
  ASSERT_EQ(host::epoll_add(ep, fd, POLLPRI), 0);
  auto unloading = std::async(std::launch::async, [this] { unload(); });
  // POLLFREE has unlinked the set's entry: it has been woken.
  for (int i = 0; i < 2000 && host::module_waiters() != 0; ++i)
    std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(host::epoll_wait(ep, 0), changed);
  ASSERT_EQ(unloading.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(host::epoll_wait(ep, 0), 0) << "after unload the file reports no change";
  EXPECT_EQ(host::epoll_close(ep), 0);
  host::close(fd);
  load();
}

TEST_F(poll_test, load_and_unload_with_waiters_running) {
  for (int cycle = 0; cycle < 20; ++cycle) {
    std::vector<std::future<int>> waiting;
    // A waiter that comes after the files went sleeps to its timeout.
    for (const waiter_kind &k : kinds(1000))
      waiting.push_back(start(*this, k.wait, cycle % 2 ? "progress" : "stb/video/videomode"));
    std::this_thread::sleep_for(std::chrono::microseconds(cycle * 100));
    unload();
    for (auto &w : waiting)
      ASSERT_EQ(w.wait_for(5s), std::future_status::ready) << cycle;
    load();
  }
}

} // namespace
