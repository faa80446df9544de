// SPDX-License-Identifier: GPL-2.0
// The procfs tree: creation, lookup and removal as Linux 4.4's
// fs/proc/generic.c does them, including its warnings, and the run-down of
// open files when their entry is removed.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <set>
#include <string_view>
#include <sys/stat.h>

#include "host/internal.h"

namespace host {
namespace {

using entry_ptr = std::shared_ptr<proc_dir_entry>;

constexpr unsigned int dir_mode = S_IFDIR | 0555;
constexpr std::size_t name_max = 255;

std::mutex tree_mutex;
std::condition_variable entry_idle; // an entry's in_use dropped to 0
std::set<std::string> failing_paths;

entry_ptr make_dir(const char *name, proc_dir_entry *parent) {
  auto dir = std::make_shared<proc_dir_entry>();
  dir->name = name;
  dir->mode = dir_mode;
  dir->parent = parent;
  return dir;
}

// The kernel's own entries that the module may meet: the root and /proc/bus.
entry_ptr boot_root() {
  auto proc = make_dir("/proc", nullptr);
  proc->children.push_back(make_dir("bus", proc.get()));
  return proc;
}

entry_ptr &root_entry() {
  static entry_ptr proc = boot_root();
  return proc;
}

// proc_match: the order of a directory's rbtree and of its listing.
bool procfs_order(const std::string &a, const std::string &b) {
  if (a.size() != b.size())
    return a.size() < b.size();
  return a < b; // char_traits compares as unsigned bytes, like memcmp
}

entry_ptr child(const proc_dir_entry &dir, std::string_view name) {
  for (const auto &c : dir.children) {
    if (c->name == name)
      return c;
  }
  return nullptr;
}

std::string path_below_proc(const proc_dir_entry *dir, std::string_view leaf) {
  std::string path(leaf);
  for (; dir != nullptr && dir->parent != nullptr; dir = dir->parent)
    path = dir->name + "/" + path;
  return path;
}

std::string normalised(std::string path) {
  for (const char *prefix : {"/proc/", "proc/"}) {
    if (path.rfind(prefix, 0) == 0)
      return path.substr(std::strlen(prefix));
  }
  return path;
}

// xlate_proc_name: every component before the last names an existing entry,
// looked up from `parent` (the root when null).
proc_dir_entry *xlate(const char *name, proc_dir_entry *parent, std::string *leaf) {
  proc_dir_entry *dir = parent != nullptr ? parent : root_entry().get();
  std::string_view rest = name;
  for (auto slash = rest.find('/'); slash != rest.npos; slash = rest.find('/')) {
    entry_ptr next = child(*dir, rest.substr(0, slash));
    if (next == nullptr) {
      detail::record_warning("name '%s'\n", name);
      return nullptr;
    }
    dir = next.get();
    rest.remove_prefix(slash + 1);
  }
  *leaf = rest;
  return dir;
}

// name_to_int: a name the root keeps for process directories.
bool is_process_name(std::string_view name) {
  if (name.size() > 1 && name[0] == '0')
    return false;
  unsigned int n = 0;
  for (char c : name) {
    unsigned int digit = static_cast<unsigned char>(c) - '0';
    if (digit > 9 || n >= (~0U - 9) / 10)
      return false;
    n = n * 10 + digit;
  }
  return true;
}

// __proc_create and proc_register, in the kernel's order of checks.
proc_dir_entry *create_entry(const char *name, unsigned int mode, proc_dir_entry *parent,
                             const file_operations *fops, void *data) {
  std::lock_guard lock(tree_mutex);
  std::string leaf;
  proc_dir_entry *dir = xlate(name, parent, &leaf);
  if (dir == nullptr)
    return nullptr;
  if (leaf.empty() || leaf.size() > name_max) {
    detail::record_warning("name len %u\n", static_cast<unsigned>(leaf.size()));
    return nullptr;
  }
  if (dir == root_entry().get() && is_process_name(leaf)) {
    detail::record_warning("create '/proc/%s' by hand\n", leaf.c_str());
    return nullptr;
  }
  if (!failing_paths.empty() && failing_paths.count(path_below_proc(dir, leaf)) != 0)
    return nullptr;
  if (child(*dir, leaf) != nullptr) {
    detail::record_warning("proc_dir_entry '%s/%s' already registered\n", dir->name.c_str(),
                           leaf.c_str());
    return nullptr;
  }
  auto entry = std::make_shared<proc_dir_entry>();
  entry->name = leaf;
  entry->mode = mode;
  entry->parent = dir;
  entry->fops = fops;
  entry->data = data;
  dir->children.push_back(entry);
  return entry.get();
}

// pde_subdir_first: the kernel keeps children in an rbtree ordered by name
// length, then bytes.
const std::string &first_by_name(const proc_dir_entry &dir) {
  auto shorter = [](const entry_ptr &a, const entry_ptr &b) {
    return procfs_order(a->name, b->name);
  };
  return (*std::min_element(dir.children.begin(), dir.children.end(), shorter))->name;
}

// proc_entry_rundown: waits for calls in flight, then releases open files.
std::vector<file *> run_down(std::unique_lock<std::mutex> &lock, proc_dir_entry &entry) {
  entry.removed = true;
  entry_idle.wait(lock, [&] { return entry.in_use == 0; });
  std::vector<file *> openers = std::move(entry.openers);
  entry.openers.clear();
  for (file *f : openers)
    f->released = true;
  return openers;
}

entry_ptr take_child(proc_dir_entry &dir, const std::string &leaf) {
  auto &kids = dir.children;
  auto it = std::find_if(kids.begin(), kids.end(), [&](auto &c) { return c->name == leaf; });
  if (it == kids.end())
    return nullptr;
  entry_ptr entry = *it;
  kids.erase(it);
  return entry;
}

void remove_entry(const char *name, proc_dir_entry *parent) {
  std::unique_lock lock(tree_mutex);
  std::string leaf;
  proc_dir_entry *dir = xlate(name, parent, &leaf);
  if (dir == nullptr)
    return;
  entry_ptr entry = take_child(*dir, leaf);
  if (entry == nullptr) {
    detail::record_warning("name '%s'\n", name);
    return;
  }
  std::vector<file *> openers = run_down(lock, *entry);
  if (!entry->children.empty())
    detail::record_warning(
        "remove_proc_entry: removing non-empty directory '%s/%s', leaking at least '%s'\n",
        dir->name.c_str(), entry->name.c_str(), first_by_name(*entry).c_str());
  lock.unlock();
  for (file *f : openers)
    entry->fops->release(&entry->ino, f);
}

} // namespace

proc_dir_entry *root() {
  return root_entry().get();
}

proc_dir_entry *find(const std::string &path) {
  int error = 0;
  return detail::resolve(path, &error).get();
}

proc_dir_entry *create_file(const char *name, unsigned int mode, proc_dir_entry *parent,
                            const file_operations *fops, void *data) {
  if (S_ISDIR(mode)) {
    if ((mode & 07777) == 0)
      mode |= 0555;
  } else {
    if ((mode & S_IFMT) == 0)
      mode |= S_IFREG;
    if ((mode & 07777) == 0)
      mode |= 0444;
  }
  return create_entry(name, mode, parent, fops, data);
}

void fail_creation(const std::string &path) {
  std::lock_guard lock(tree_mutex);
  failing_paths.insert(normalised(path));
}

namespace detail {

void reset_procfs() {
  std::lock_guard lock(tree_mutex);
  // The root object stays: callers may hold it.
  proc_dir_entry &proc = *root_entry();
  proc.children.clear();
  proc.children.push_back(make_dir("bus", &proc));
  failing_paths.clear();
}

bool begin_use(proc_dir_entry *pde) {
  std::lock_guard lock(tree_mutex);
  if (pde->removed)
    return false;
  ++pde->in_use;
  return true;
}

void end_use(proc_dir_entry *pde) {
  std::lock_guard lock(tree_mutex);
  if (--pde->in_use == 0)
    entry_idle.notify_all();
}

void add_opener(proc_dir_entry *pde, file *f) {
  std::lock_guard lock(tree_mutex);
  pde->openers.push_back(f);
}

bool take_opener(file *f) {
  std::lock_guard lock(tree_mutex);
  if (f->released)
    return false;
  f->released = true;
  auto &openers = f->pde->openers;
  openers.erase(std::remove(openers.begin(), openers.end(), f), openers.end());
  return true;
}

// A path as the VFS walks it from "/", of which only /proc is modelled: "."
// stays, ".." goes up (from /proc to "/"), and a component that is followed
// by a slash, even a trailing one, must be a directory.
std::shared_ptr<proc_dir_entry> resolve(const std::string &path, int *error) {
  *error = ENOENT;
  if (path.empty() || path[0] != '/')
    return nullptr;
  std::lock_guard lock(tree_mutex);
  std::vector<entry_ptr> walk; // empty: at "/"
  std::string_view rest = std::string_view(path).substr(1);
  while (!rest.empty()) {
    if (!walk.empty() && !S_ISDIR(walk.back()->mode)) {
      *error = ENOTDIR;
      return nullptr;
    }
    auto end = std::min(rest.find('/'), rest.size());
    std::string_view name = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (name.empty() || name == ".")
      continue;
    if (name == "..") {
      if (!walk.empty())
        walk.pop_back();
      continue;
    }
    entry_ptr next =
        walk.empty() ? (name == "proc" ? root_entry() : nullptr) : child(*walk.back(), name);
    if (next == nullptr)
      return nullptr;
    walk.push_back(std::move(next));
  }
  if (walk.empty())
    return nullptr; // "/" itself
  if (path.back() == '/' && !S_ISDIR(walk.back()->mode)) {
    *error = ENOTDIR;
    return nullptr;
  }
  *error = 0;
  return walk.back();
}

std::vector<std::string> names_of(const proc_dir_entry &dir) {
  std::lock_guard lock(tree_mutex);
  std::vector<std::string> names;
  for (const auto &c : dir.children)
    names.push_back(c->name);
  std::sort(names.begin(), names.end(), procfs_order);
  return names;
}

} // namespace detail
} // namespace host

extern "C" {

struct proc_dir_entry *stb_proc_mkdir(const char *name, struct proc_dir_entry *parent) {
  return host::create_entry(name, host::dir_mode, parent, nullptr, nullptr);
}

struct proc_dir_entry *stb_proc_create_data(const char *name, unsigned int mode,
                                            struct proc_dir_entry *parent, void *data) {
  return host::create_file(name, mode, parent, &host::operations, data);
}

void stb_remove_proc_entry(const char *name, struct proc_dir_entry *parent) {
  host::remove_entry(name, parent);
}

void *stb_pde_data(const struct inode *inode) {
  return inode->pde->data;
}

void *stb_file_pde_data(const struct file *file) {
  return stb_pde_data(&file->pde->ino);
}

} // extern "C"
