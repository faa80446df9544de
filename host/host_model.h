// SPDX-License-Identifier: GPL-2.0
// The host model: a user-space stand-in for the kernel the module runs in,
// implementing platform/stb_platform.h for the tests. It follows Linux 4.4
// (the box's kernel) where the module's behaviour depends on the kernel, and
// can switch to the 6.x sequential-file read where the two differ.
//
// Everything is process-global, like the kernel; host::reset() brings it back
// to the state after boot. All functions are safe to call from several
// threads, except that a test must not close a descriptor that another
// thread is using.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/stb_platform.h"

namespace host {

// ---- kernel objects the tests may look at

struct poll_table;

// A procfs file-operations record, shaped like the kernel's (4.4's
// file_operations; 6.x's proc_ops has the same six members).
struct file_operations {
  int (*open)(struct inode *, struct file *);
  long (*read)(struct file *, char *buf, unsigned long count, long long *pos);
  long long (*llseek)(struct file *, long long offset, int whence);
  long (*write)(struct file *, const char *ubuf, unsigned long count, long long *pos);
  int (*release)(struct inode *, struct file *);
  unsigned int (*poll)(struct file *, poll_table *);
};

// The record every file of the module is created with (stb_proc_create_data):
// open = call_proc_open, read = seq_read, llseek = seq_lseek,
// write = call_proc_write, release = single_release, poll = the home's
// poll (the module's wait queue, then call_proc_poll).
extern const file_operations operations;

// The kernel's own sequential-file operations, for tests that build their
// own file-operations record around a fake show.
long seq_read(struct file *, char *buf, unsigned long count, long long *pos);
long long seq_lseek(struct file *, long long offset, int whence);
int single_release(struct inode *, struct file *);

} // namespace host

struct inode {
  struct proc_dir_entry *pde;
};

struct proc_dir_entry {
  std::string name;
  unsigned int mode = 0; // S_IFDIR | 0555 or S_IFREG | permissions
  struct proc_dir_entry *parent = nullptr;
  std::vector<std::shared_ptr<proc_dir_entry>> children; // creation order
  void *data = nullptr;                                  // PDE_DATA
  const host::file_operations *fops = nullptr;           // null for directories
  struct inode ino {
    this
  };

  // Model bookkeeping: removal runs down open files as the kernel does.
  bool removed = false;
  int in_use = 0;
  std::vector<struct file *> openers;
};

namespace host {

// Which kernel's sequential-file read to follow. They differ in one point:
// on 6.x a read at position 0 always runs the show again (4.4 serves what it
// has, so after an empty output it returns 0 without a new show), and a read
// of zero bytes returns 0 at once.
enum class kernel { linux_4_4, linux_6 };
void set_kernel(kernel version);
kernel current_kernel();

// Back to the state after boot: procfs holds only /proc/bus, every open file
// is dropped, logs, warnings and violations are empty, symbols are the
// defaults, faults and counters are cleared, 4.4 read semantics, sim::reset().
void reset();

// ---- procfs

proc_dir_entry *root();
// The entry at "/proc/..." (or "/proc" for the root), null if none.
proc_dir_entry *find(const std::string &path);
// proc_create_data with a file-operations record of the test's own.
proc_dir_entry *create_file(const char *name, unsigned int mode, proc_dir_entry *parent,
                            const file_operations *fops, void *data);
// Makes the creation of the entry at `path` (below /proc, e.g. "stb/video"
// or "/proc/stb/video") return null, as an allocation failure would (no
// warning). Stays until reset().
void fail_creation(const std::string &path);
// Sequential-file records allocated by single_open and not yet released.
int open_seq_files();

// ---- kernel log

// One entry per stb_printk call, exactly as formatted (line feed included;
// cut at 991 characters as printk does).
std::vector<std::string> log();
void clear_log();
// Calls `hook` with each entry as stb_printk makes it, after it is in the
// log (outside the log's lock); null for none. Stays across reset().
void on_log(void (*hook)(const char *entry));
// ---- trace events (docs/interface.md)

// Each event raised while events are wanted, as "NAME: FIELDS", the fields
// as the kernel's trace prints them (ftrace's own task, CPU and time
// columns left out). Not wanted after reset(); want_events(false) keeps
// what was recorded.
void want_events(bool wanted);
std::vector<std::string> events();
void clear_events();
// Calls `hook` with each event line as it is recorded (outside the
// events' lock); null for none. Stays across reset().
void on_event(void (*hook)(const char *line));

// The kernel's WARN messages (a duplicate or missing procfs name, removal of
// a non-empty directory), each exactly as the kernel formats it.
std::vector<std::string> warnings();

// ---- contract violations: what would be a bug in a kernel

// Sleeping (the scratch buffer's kmalloc and copy, the device lock, a driver call)
// while holding the text lock; taking a lock this thread already holds;
// unlocking one it does not hold or with the wrong flags; freeing an unknown
// pointer; reading or releasing a file that has no sequential-file record;
// writing to a sequential-file record outside its show. Each is one line.
std::vector<std::string> violations();
std::size_t violation_count();
// Driver calls made while this thread did not hold the device lock.
std::size_t unlocked_driver_calls();
// This thread's hold depth of the two locks (0 when not held).
int text_lock_depth();
int device_lock_depth();
// Threads waiting for the text lock now: a test that holds it knows by this
// that another thread has reached it.
int text_lock_waiters();

// ---- tasks and fatal signals. Every thread is a task; a fatal signal sent
// to one stays pending until reset() runs on that thread. As in the kernel,
// it ends a killable wait (the device lock, while another task holds it)
// with -EINTR; a free lock is still taken.

struct task;
task *current_task();
void send_fatal_signal(task *t);
// Takes a pending fatal signal back: a thread of the user-space home serves
// one client's request after another's.
void clear_fatal_signal(task *t);

// ---- symbols (stb_lookup_name); defaults: sim::functions, in the module
// "stbsim", and "stbtree_set_value", in "stbtree"

// `module` holds the symbol's code; empty: built into the kernel.
void add_symbol(const std::string &name, unsigned long address, const std::string &module = "");
// A symbol whose code is in no module and not in the kernel's own text:
// what a lookup gives for a module freed since.
void add_unowned_symbol(const std::string &name, unsigned long address);
void remove_symbol(const std::string &name);

// Code that changes under a handler, once, at the next lookup of `name`:
// `run` runs when that stb_lookup_name has found its answer, before it
// returns (between the lookup and its pin); or in the stb_pin_symbol after
// that lookup, once the pin is taken or refused (between the pin and what
// follows it). One of each waits at a time; none after reset().
void after_next_lookup(const std::string &name, std::function<void()> run);
void after_next_pin(const std::string &name, std::function<void()> run);

// Calls of stb_lookup_name since reset().
std::size_t lookups();

// ---- modules (stb_pin_symbol, stb_unpin_symbol): a pin keeps a module
// loaded; only a live module can be pinned, not one whose init still runs
// (coming) nor one going away. A module is live until a test says
// otherwise. A pin or an unpin outside the device lock, and an unpin of what
// is not pinned, are violations.
enum class module_state { coming, live, going };
void set_module_state(const std::string &module, module_state state);
void set_module_going(const std::string &module, bool going); // going, or live
// rmmod: false while the module is pinned; else its symbols go (their
// addresses are then in no module) and its next load starts live.
bool unload_module(const std::string &module);
int module_pins(const std::string &module); // held now
int all_module_pins();                      // held now, of every module
std::size_t pins_taken();                   // since reset
// The module generation (stb_module_generation) counts module events: every
// change of a module's state, every unload, and every symbol added, moved or
// removed (in the kernel a symbol comes and goes only with its module). The
// hooks above thus make the next read differ. Watched from the module's
// load to its unload; outside that, every read gives a new value.

// ---- the load's pin setup (stb_pin_setup). Hidden, the kernel's own test
// of an address for its text (core_kernel_text) cannot be found by the next
// load: it logs one line, and from then on every address outside a module is
// refused. Before the first load after reset(), nothing outside a module is
// told apart either.
void hide_core_kernel_text(bool hidden);

// ---- the scratch buffer's allocator (stb_scratch_from_user / stb_scratch_free)

std::size_t outstanding_allocations();
std::vector<unsigned long> allocation_sizes(); // every size asked, in order
void fail_next_allocations(int count);         // the next `count` return null
void fail_all_allocations(bool on);

// ---- user memory (the scratch buffer's copy). The first page always faults.

void unmap_user_range(const void *begin, std::size_t length);

// ---- the VFS facade: libc-like, -1 and errno on failure

// Paths are absolute and walked as the VFS does ("." and ".." included).
// Flags: the access mode (3 asks for read and write permission and gives
// neither), and O_CREAT, O_EXCL, O_DIRECTORY and O_TRUNC as the VFS checks
// them on procfs; the others change nothing here.
int open(const std::string &path, int flags);
ssize_t read(int fd, void *buf, std::size_t count);
ssize_t write(int fd, const void *buf, std::size_t count);
ssize_t pread(int fd, void *buf, std::size_t count, off_t offset);
// Refused with ESPIPE on the module's files: a sequential-file open clears
// the positioned write (FMODE_PWRITE), on 4.4 and 6.x alike.
ssize_t pwrite(int fd, const void *buf, std::size_t count, off_t offset);
off_t lseek(int fd, off_t offset, int whence);
int close(int fd);

struct file_status {
  unsigned int mode; // type and permission bits
};
int stat(const std::string &path, file_status *status);
// Names in the directory in procfs's order (by length, then bytes), as a
// listing gives them; empty with errno on failure.
std::vector<std::string> list(const std::string &path);

// The whole text through one open, read in `chunk`-byte reads until 0.
// Throws std::system_error when the open or a read fails.
std::string read_file(const std::string &path, std::size_t chunk = 4096);

// One open (O_WRONLY) and one write call, no retry of a short write.
struct write_result {
  long result; // the write's return, or -1 when the open failed
  int error;   // errno of the failing call, else 0
};
write_result write_file(const std::string &path, const std::string &bytes);

// ---- waiting for a change: poll, select and epoll on one descriptor, as
// fs/select.c and fs/eventpoll.c do them over procfs's proc_reg_poll (the
// default mask, without calling the file's poll, once its entry is being
// removed). Masks are <poll.h>'s bits, the kernel's own. The module's wait
// queue is the home's; it goes with the module at the end of stbtree_exit,
// and a waiter that still touches it afterwards is a violation.

// poll(2) on one descriptor: revents, 0 at the timeout (ms; negative waits
// for ever), -1 and errno.
int poll(int fd, short events, int timeout_ms);
// select(2) on one descriptor in the read and/or exception set: bit 1 when
// it is readable, bit 4 when it is in the exception set, 0 at the timeout.
int select(int fd, bool read_set, bool except_set, int timeout_ms);
// epoll on one descriptor per set: create, add (EPOLL_CTL_ADD, level
// triggered), wait (the revents of the descriptor, 0 at the timeout), close.
int epoll_create();
int epoll_add(int ep, int fd, unsigned int events);
int epoll_wait(int ep, int timeout_ms);
int epoll_close(int ep);
// Entries on the module's wait queue now; wake-ups sent to it since reset.
std::size_t module_waiters();
std::size_t module_wakeups();
// A lasting waiter of the module's own, as an epoll entry is: it joins the
// module's wait queue now, and `hook` runs at every wake-up of that queue
// (under the queue's lock: it must not sleep, poll or take the text lock)
// until on_module_wakeup(nullptr) takes it off, or unload's POLLFREE unlinks
// it. The user-space home tells its clients of a change by this. Counted by
// module_waiters(); take it off before stbtree_exit, which otherwise waits
// a second for it to poll again.
void on_module_wakeup(void (*hook)(void));

} // namespace host
