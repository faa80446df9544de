// SPDX-License-Identifier: GPL-2.0
#include "fuse/server.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <thread>
#include <vector>

#include "fuse/kmsg.h"
#include "fuse/seek_ioctl.h"
#include "fuse/sim_controls.h"
#include "host/host_model.h"

namespace stbfuse {
namespace {

// Entries and attributes do not change while the module is loaded; a short
// timeout still lets a client see a new server on the same directory.
constexpr double cache_seconds = 1.0;

struct open_file {
  const node *n = nullptr;
  int fd = -1;           // the host descriptor of a tree file
  std::mutex text_mutex; // two threads may read one open file at once
  std::string text;      // a control's or the log's text, from its last show
};

// Every open file, so that those still open at the end are closed: after
// the module's unload, as the kernel's are (their release has run then).
std::mutex files_mutex;
std::set<open_file *> files;

open_file *new_file(const node *n, int fd) {
  auto *f = new open_file;
  f->n = n;
  f->fd = fd;
  std::lock_guard lock(files_mutex);
  files.insert(f);
  return f;
}

void delete_file(open_file *f) {
  {
    std::lock_guard lock(files_mutex);
    files.erase(f);
  }
  if (f->fd >= 0)
    host::close(f->fd);
  delete f;
}

open_file *file_of(const fuse_file_info *fi) {
  return reinterpret_cast<open_file *>(fi->fh);
}

// ---- poll handles waiting for a change, one per open file

std::mutex polls_mutex;
std::condition_variable polls_changed;
std::map<open_file *, fuse_pollhandle *> polls;
bool woken = false;
bool notifier_stop = false;
std::thread notifier;
// The files told of the unload's wake-up that have not polled again yet
// (after_unload), under polls_mutex.
bool unloading = false;
std::set<open_file *> told_at_unload;
std::condition_variable repolled;

void keep_poll(open_file *f, fuse_pollhandle *ph) {
  std::lock_guard lock(polls_mutex);
  fuse_pollhandle *&slot = polls[f];
  if (slot != nullptr)
    fuse_pollhandle_destroy(slot);
  slot = ph;
}

// The file has polled again (or is gone): after_unload need not wait for
// it. True when the unload's wake-up had told it.
bool polled_again(open_file *f) {
  if (told_at_unload.erase(f) == 0)
    return false;
  repolled.notify_all();
  return true;
}

void drop_poll(open_file *f) {
  std::lock_guard lock(polls_mutex);
  polled_again(f);
  auto it = polls.find(f);
  if (it == polls.end())
    return;
  fuse_pollhandle_destroy(it->second);
  polls.erase(it);
}

// Runs under the module's wait-queue lock: only marks the wake-up.
void module_woke() {
  std::lock_guard lock(polls_mutex);
  woken = true;
  polls_changed.notify_one();
}

void notify_waiters() {
  std::unique_lock lock(polls_mutex);
  for (;;) {
    polls_changed.wait(lock, [] { return woken || notifier_stop; });
    if (notifier_stop)
      return;
    woken = false;
    std::map<open_file *, fuse_pollhandle *> now;
    now.swap(polls);
    if (unloading) {
      for (auto &told : now)
        told_at_unload.insert(told.first);
      repolled.notify_all();
    }
    lock.unlock();
    // Each woken client polls again, with a new handle.
    for (auto &[f, ph] : now) {
      fuse_lowlevel_notify_poll(ph);
      fuse_pollhandle_destroy(ph);
    }
    lock.lock();
  }
}

// ---- replies

void reply_entry(fuse_req_t req, const node &n) {
  fuse_entry_param e{};
  e.ino = n.ino;
  e.attr = attributes(n);
  e.attr_timeout = cache_seconds;
  e.entry_timeout = cache_seconds;
  fuse_reply_entry(req, &e);
}

void reply_text(fuse_req_t req, const std::string &text, off_t off, size_t size) {
  if (off < 0 || static_cast<std::size_t>(off) >= text.size()) {
    fuse_reply_buf(req, nullptr, 0);
    return;
  }
  const std::size_t n = std::min(size, text.size() - static_cast<std::size_t>(off));
  // A copy: once the reply is written, the client may close the file and
  // another thread free its text while this one still returns from writev
  // (ASan reads the buffers after the call).
  const std::string reply = text.substr(static_cast<std::size_t>(off), n);
  fuse_reply_buf(req, reply.data(), n);
}

std::string show(const node &n) {
  return n.what == kind::kmsg ? kmsg_text() : show_control(control(n.control));
}

// ---- operations

void lookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
  const node *dir = node_of(parent);
  const node *n = dir != nullptr ? child_of(*dir, name) : nullptr;
  if (n == nullptr) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  reply_entry(req, *n);
}

void getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
  const node *n = node_of(ino);
  if (n == nullptr) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  struct stat st = attributes(*n);
  fuse_reply_attr(req, &st, cache_seconds);
}

// procfs takes a truncation (the shell's ">") and changes nothing; it
// keeps a change of mode, owner or times, which the client's kernel has
// let through only for whom procfs lets it (root; default_permissions).
void setattr(fuse_req_t req, fuse_ino_t ino, struct stat *to, int to_set, fuse_file_info *fi) {
  constexpr int kept = FUSE_SET_ATTR_MODE | FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID |
                       FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME;
  const node *n = node_of(ino);
  if (n != nullptr && to != nullptr && (to_set & kept) != 0)
    change_attributes(*n, *to, to_set);
  getattr(req, ino, fi);
}

void readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *) {
  const node *dir = node_of(ino);
  if (dir == nullptr || !S_ISDIR(dir->mode)) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  std::vector<std::pair<std::string, const node *>> names{{".", dir}, {"..", node_of(dir->parent)}};
  for (fuse_ino_t child : dir->children)
    names.emplace_back(node_of(child)->name, node_of(child));
  std::vector<char> buf(size);
  std::size_t used = 0;
  for (std::size_t i = static_cast<std::size_t>(off); i < names.size(); ++i) {
    struct stat st {};
    st.st_ino = names[i].second->ino;
    st.st_mode = names[i].second->mode;
    std::size_t need = fuse_add_direntry(req, buf.data() + used, size - used,
                                         names[i].first.c_str(), &st, static_cast<off_t>(i + 1));
    if (need > size - used)
      break;
    used += need;
  }
  fuse_reply_buf(req, buf.data(), used);
}

// Flags as the kernel passes them on: the access mode, O_TRUNC.
int open_tree(const node &n, int flags) {
  return host::open(n.path, flags & (O_ACCMODE | O_TRUNC));
}

void open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
  const node *n = node_of(ino);
  if (n == nullptr || S_ISDIR(n->mode)) {
    fuse_reply_err(req, n == nullptr ? ENOENT : EISDIR);
    return;
  }
  int fd = -1;
  if (n->what == kind::tree_file) {
    fd = open_tree(*n, fi->flags);
    if (fd < 0) {
      fuse_reply_err(req, errno);
      return;
    }
  }
  open_file *f = new_file(n, fd);
  fi->fh = reinterpret_cast<uint64_t>(f);
  fi->direct_io = 1;
  fi->keep_cache = 0;
  if (fuse_reply_open(req, fi) != 0) // the client went away meanwhile
    delete_file(f);
}

// The tree: the host model's read at the request's offset, so the box's
// kernel decides whether to show again (4.4: at a new offset; 6.x: at 0).
// The others show at offset 0 and serve the rest of that text.
void read(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info *fi) {
  open_file *f = file_of(fi);
  if (f->fd < 0) {
    std::string text;
    { // (the reply goes out unlocked: a release may free f right after it)
      std::lock_guard lock(f->text_mutex);
      if (off == 0)
        f->text = show(*f->n);
      text = f->text;
    }
    reply_text(req, text, off, size);
    return;
  }
  std::vector<char> buf(size);
  ssize_t n = host::pread(f->fd, buf.data(), size, off);
  if (n < 0)
    fuse_reply_err(req, errno);
  else
    fuse_reply_buf(req, buf.data(), static_cast<std::size_t>(n));
}

// A fatal signal for the client: the kernel then has SIGKILL pending for
// the thread (a fatal signal's default action adds it), in its status's
// SigPnd or ShdPnd. Any signal interrupts a FUSE request; only this one
// ends the module's killable wait for the device lock.
bool fatally_signalled(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(tid));
  std::FILE *status = std::fopen(path, "r");
  if (status == nullptr)
    return true; // gone already
  constexpr unsigned long long sigkill = 1ULL << (SIGKILL - 1);
  unsigned long long pending = 0;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    unsigned long long bits = 0;
    if (std::sscanf(line, "SigPnd: %llx", &bits) == 1 ||
        std::sscanf(line, "ShdPnd: %llx", &bits) == 1)
      pending |= bits;
  }
  std::fclose(status);
  return (pending & sigkill) != 0;
}

// Clients whose write was interrupted by a signal they handle, looked at
// until the write ends: FUSE sends one INTERRUPT per request, at the first
// signal of any kind, so a SIGKILL that comes after it is seen only so.
struct watched_client {
  pid_t tid;
  host::task *task; // the server thread that makes the client's write
};
constexpr auto watch_period = std::chrono::milliseconds(10);
std::mutex watch_mutex;
std::condition_variable watch_changed;
std::vector<watched_client> watched;
bool watcher_stop = false;
std::thread watcher;

void watch_clients() {
  std::unique_lock lock(watch_mutex);
  while (!watcher_stop) {
    if (watched.empty())
      watch_changed.wait(lock);
    else
      watch_changed.wait_for(lock, watch_period);
    for (auto it = watched.begin(); it != watched.end();) {
      if (fatally_signalled(it->tid)) {
        host::send_fatal_signal(it->task);
        it = watched.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void unwatch(host::task *task) {
  std::lock_guard lock(watch_mutex);
  std::erase_if(watched, [task](const watched_client &c) { return c.task == task; });
}

// libfuse calls it (under the request's lock) when the client's kernel
// interrupts the request.
void interrupted(fuse_req_t req, void *task) {
  auto *t = static_cast<host::task *>(task);
  const pid_t tid = fuse_req_ctx(req)->pid;
  if (fatally_signalled(tid)) {
    host::send_fatal_signal(t);
    return;
  }
  std::lock_guard lock(watch_mutex);
  watched.push_back({tid, t});
  watch_changed.notify_one();
}

// The module's write on this thread, killable as the client's own write
// is in the kernel: a client killed while the write waits for the device
// lock ends it, and the write is not made.
long tree_write(fuse_req_t req, int fd, const char *buf, size_t size) {
  host::task *self = host::current_task();
  host::clear_fatal_signal(self); // a signal for the last client served
  fuse_req_interrupt_func(req, interrupted, self);
  long result = host::write(fd, buf, size);
  const int error = errno;
  fuse_req_interrupt_func(req, nullptr, nullptr); // (no call after it returns)
  unwatch(self);
  host::clear_fatal_signal(self);
  return result < 0 ? -error : result;
}

// One write of an open file: the count taken or a negative errno. A null
// buffer is one the client could not read: the tree's write copies from
// the model's first page, which faults, as the module's copy does.
long write_file(fuse_req_t req, open_file *f, const char *buf, size_t size) {
  if (f->fd >= 0)
    return tree_write(req, f->fd, buf, size);
  if (buf == nullptr)
    return -EFAULT;
  if (f->n->what == kind::kmsg) {
    clear_kmsg();
    return static_cast<long>(size);
  }
  return write_control(control(f->n->control), buf, size);
}

// The position plays no part in any write.
void write(fuse_req_t req, fuse_ino_t, const char *buf, size_t size, off_t, fuse_file_info *fi) {
  long result = write_file(req, file_of(fi), buf, size);
  if (result < 0)
    fuse_reply_err(req, static_cast<int>(-result));
  else
    fuse_reply_write(req, static_cast<std::size_t>(result));
}

void release(fuse_req_t req, fuse_ino_t, fuse_file_info *fi) {
  open_file *f = file_of(fi);
  drop_poll(f);
  delete_file(f);
  fuse_reply_err(req, 0);
}

// The module's answer now; a client that will wait leaves its handle,
// kept before the answer is taken, so a change after it is told.
void poll(fuse_req_t req, fuse_ino_t, fuse_file_info *fi, fuse_pollhandle *ph) {
  open_file *f = file_of(fi);
  bool woken_by_unload = false;
  {
    std::lock_guard lock(polls_mutex);
    woken_by_unload = polled_again(f);
  }
  if (f->fd < 0) {
    if (ph != nullptr)
      fuse_pollhandle_destroy(ph);
    fuse_reply_poll(req, POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM);
    return;
  }
  if (ph != nullptr)
    keep_poll(f, ph);
  constexpr short every = POLLIN | POLLPRI | POLLOUT | POLLRDNORM | POLLWRNORM;
  int mask = host::poll(f->fd, every, 0);
  // A waiter the unload woke polls once more while the kernel's tree is
  // going, and sees the change: also one whose poll came after the
  // module's exit had ended (the model's wait counts the server's one
  // waiter, not its clients).
  if (woken_by_unload)
    mask = (mask < 0 ? POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM : mask) | POLLPRI | POLLERR;
  if (mask < 0)
    fuse_reply_err(req, errno);
  else
    fuse_reply_poll(req, static_cast<unsigned>(mask));
}

// 6.x's iov_iter_advance passes the empty pieces after a piece taken
// whole; 4.4's stops at the next piece, empty or not.
bool vfs_steps_over_empty_pieces = false;

// The preload's write (fuse/seek_ioctl.h): the module's write of the
// bytes given, at most the 512 it takes of any write.
void write_by_ioctl(fuse_req_t req, open_file *f, const void *in, size_t in_size, size_t out_size) {
  static_assert(offsetof(stbfuse_write, data) == STBFUSE_WRITE_ANSWER);
  stbfuse_write w;
  if (in_size < sizeof w || out_size < STBFUSE_WRITE_ANSWER) {
    fuse_reply_err(req, ENOTTY);
    return;
  }
  std::memcpy(&w, in, sizeof w);
  if (w.count > STBFUSE_WRITE_MAX) {
    fuse_reply_err(req, EINVAL);
    return;
  }
  const char *bytes = (w.flags & STBFUSE_UNREADABLE) != 0 ? nullptr : w.data;
  const bool stepped_over =
      w.count == 0 && (w.flags & STBFUSE_AFTER_WHOLE_PIECE) != 0 && vfs_steps_over_empty_pieces;
  const long result = stepped_over ? 0 : write_file(req, f, bytes, w.count);
  w.error = result < 0 ? static_cast<int32_t>(-result) : 0;
  w.result = result < 0 ? -1 : result;
  fuse_reply_ioctl(req, 0, &w, STBFUSE_WRITE_ANSWER);
}

// The preload's seek and empty read (fuse/seek_ioctl.h): the host model's
// on the open file. A file of the stand-in's controls takes the position
// given.
void seek_by_ioctl(fuse_req_t req, open_file *f, unsigned int cmd, const void *in, size_t in_size,
                   size_t out_size) {
  stbfuse_seek s{};
  if (in_size < sizeof s || out_size < sizeof s) {
    fuse_reply_err(req, ENOTTY);
    return;
  }
  std::memcpy(&s, in, sizeof s);
  if (f->fd < 0) {
    s.result = s.offset;
  } else if (cmd == STBFUSE_READ0) {
    char none = 0;
    ssize_t r = host::pread(f->fd, &none, 0, static_cast<off_t>(s.offset));
    s.error = r < 0 ? errno : 0;
    s.result = r;
  } else {
    off_t r = host::lseek(f->fd, static_cast<off_t>(s.offset), s.whence);
    s.error = r < 0 ? errno : 0;
    s.result = r;
  }
  fuse_reply_ioctl(req, 0, &s, sizeof s);
}

void ioctl(fuse_req_t req, fuse_ino_t, unsigned int cmd, void *, fuse_file_info *fi, unsigned,
           const void *in, size_t in_size, size_t out_size) {
  open_file *f = fi != nullptr && fi->fh != 0 ? file_of(fi) : nullptr;
  if (f != nullptr && cmd == STBFUSE_WRITE)
    write_by_ioctl(req, f, in, in_size, out_size);
  else if (f != nullptr && (cmd == STBFUSE_SEEK || cmd == STBFUSE_READ0))
    seek_by_ioctl(req, f, cmd, in, in_size, out_size);
  else
    fuse_reply_err(req, ENOTTY);
}

// procfs gives no negative entry to create in, and removes nothing.
void no_entry(fuse_req_t req) {
  fuse_reply_err(req, ENOENT);
}
void mknod(fuse_req_t req, fuse_ino_t, const char *, mode_t, dev_t) {
  no_entry(req);
}
void mkdir(fuse_req_t req, fuse_ino_t, const char *, mode_t) {
  no_entry(req);
}
void create(fuse_req_t req, fuse_ino_t, const char *, mode_t, fuse_file_info *) {
  no_entry(req);
}
void symlink(fuse_req_t req, const char *, fuse_ino_t, const char *) {
  no_entry(req);
}
void unlink(fuse_req_t req, fuse_ino_t, const char *) {
  fuse_reply_err(req, EPERM);
}
void rename(fuse_req_t req, fuse_ino_t, const char *, fuse_ino_t, const char *, unsigned int) {
  fuse_reply_err(req, EPERM);
}

// The module takes at most 512 bytes of a write, and its answer depends only
// on those and on whether there were more. The writes that reach the server
// through FUSE (glibc's stdio writes by its internal write, which no preload
// sees) each carried 128 KiB, so a 10 MiB fwrite, taken 512 bytes at a time,
// copied 2.5 GiB; two pages are enough. Not one: libfuse makes a request hold
// at most max_write's pages, and a write that straddles a page boundary is
// then cut in two requests (a 528-byte write became two module writes). With
// two pages a write of up to 4097 bytes arrives whole, and a longer one's
// first request holds more than 512 bytes, whose answer is the module's.
void init(void *, fuse_conn_info *conn) {
  conn->max_write = 8192;
}

fuse_lowlevel_ops make_operations() {
  fuse_lowlevel_ops ops{};
  ops.init = init;
  ops.lookup = lookup;
  ops.getattr = getattr;
  ops.setattr = setattr;
  ops.readdir = readdir;
  ops.open = open;
  ops.read = read;
  ops.write = write;
  ops.release = release;
  ops.poll = poll;
  ops.ioctl = ioctl;
  ops.mknod = mknod;
  ops.mkdir = mkdir;
  ops.create = create;
  ops.symlink = symlink;
  ops.unlink = unlink;
  ops.rmdir = unlink;
  ops.rename = rename;
  return ops;
}

} // namespace

const fuse_lowlevel_ops operations = make_operations();

void follow_kernel(bool linux_6) {
  vfs_steps_over_empty_pieces = linux_6;
}

void start_notifier() {
  notifier_stop = false;
  notifier = std::thread(notify_waiters);
  watcher_stop = false;
  watcher = std::thread(watch_clients);
  host::on_module_wakeup(module_woke);
}

// The unload waits up to a second for every waiter on the module's queue
// to poll once more; the server's waiter stands for its clients' kept
// handles, so it stays on only when a client may wait. (Not under
// polls_mutex: a wake-up takes the queue's lock, then that one.)
void before_unload() {
  bool waiting = false;
  {
    std::lock_guard lock(polls_mutex);
    waiting = !polls.empty();
    unloading = true;
  }
  if (!waiting)
    host::on_module_wakeup(nullptr);
}

// The kernel's rmmod lets every waiter it woke poll once more before the
// tree goes (and answers it POLLPRI | POLLERR): the mount serves until each
// client told of the unload's wake-up has polled again, at most a second.
// Unmounted sooner, a client that had not yet run saw only FUSE's POLLERR.
void after_unload() {
  std::unique_lock lock(polls_mutex);
  repolled.wait_for(lock, std::chrono::seconds(1), [] { return !woken && told_at_unload.empty(); });
}

void close_files() {
  std::set<open_file *> left;
  {
    std::lock_guard lock(files_mutex);
    left.swap(files);
  }
  for (open_file *f : left) {
    if (f->fd >= 0)
      host::close(f->fd);
    delete f;
  }
}

void stop_notifier() {
  host::on_module_wakeup(nullptr);
  {
    std::lock_guard lock(polls_mutex);
    notifier_stop = true;
    polls_changed.notify_one();
  }
  notifier.join();
  {
    std::lock_guard lock(watch_mutex);
    watcher_stop = true;
    watch_changed.notify_one();
  }
  watcher.join();
  std::lock_guard lock(polls_mutex);
  for (auto &[f, ph] : polls)
    fuse_pollhandle_destroy(ph);
  polls.clear();
}

} // namespace stbfuse
