// SPDX-License-Identifier: GPL-2.0
#include "fuse/nodes.h"

#include <ctime>
#include <map>
#include <mutex>
#include <unistd.h>

#include "fuse/sim_controls.h"
#include "host/host_model.h"

namespace stbfuse {
namespace {

std::vector<node> nodes; // index ino - 1
std::time_t started = 0;

// What chmod, chown and utime changed (procfs keeps a change of root's
// until the module's unload), by inode; the rest of a node never changes.
struct changes {
  unsigned int mode;
  uid_t uid;
  gid_t gid;
  timespec atime, mtime, ctime;
};
std::mutex changes_mutex;
std::map<fuse_ino_t, changes> changed;

fuse_ino_t add(node n) {
  n.ino = nodes.size() + 1;
  nodes.push_back(std::move(n));
  const fuse_ino_t ino = nodes.back().ino;
  if (ino != FUSE_ROOT_ID)
    nodes[nodes.back().parent - 1].children.push_back(ino);
  return ino;
}

// The host model's entries below `path`, in procfs's order.
void add_tree(fuse_ino_t parent, const std::string &path) {
  for (const std::string &name : host::list(path)) {
    const std::string child = path + "/" + name;
    host::file_status status{};
    if (host::stat(child, &status) != 0)
      continue;
    const bool dir = S_ISDIR(status.mode);
    fuse_ino_t ino = add(
        {0, name, parent, dir ? kind::tree_dir : kind::tree_file, child, status.mode, 0, -1, {}});
    if (dir)
      add_tree(ino, child);
  }
}

} // namespace

void build_nodes() {
  nodes.clear();
  started = std::time(nullptr);
  add({0, "", FUSE_ROOT_ID, kind::root, "", S_IFDIR | 0555, getuid(), -1, {}});
  for (const char *top : {"progress", "stb"}) {
    const std::string path = std::string("/proc/") + top;
    host::file_status status{};
    if (host::stat(path, &status) != 0)
      continue; // the module could not create it: it logged why
    const bool dir = S_ISDIR(status.mode);
    fuse_ino_t ino = add({0,
                          top,
                          FUSE_ROOT_ID,
                          dir ? kind::tree_dir : kind::tree_file,
                          path,
                          status.mode,
                          0,
                          -1,
                          {}});
    if (dir)
      add_tree(ino, path);
  }
  // The stand-in's controls and the log belong to whoever runs the server,
  // so that a normal user can inject failures and clear the log.
  fuse_ino_t sim =
      add({0, "stbsim", FUSE_ROOT_ID, kind::sim_dir, "", S_IFDIR | 0555, getuid(), -1, {}});
  for (int i = 0; i < control_count(); ++i) {
    const unsigned int permissions = control(i).store != nullptr ? 0644 : 0444;
    add({0, control(i).name, sim, kind::sim_file, "", S_IFREG | permissions, getuid(), i, {}});
  }
  add({0, "kmsg", FUSE_ROOT_ID, kind::kmsg, "", S_IFREG | 0644, getuid(), -1, {}});
}

const node *node_of(fuse_ino_t ino) {
  return ino >= 1 && ino <= nodes.size() ? &nodes[ino - 1] : nullptr;
}

const node *child_of(const node &dir, const char *name) {
  for (fuse_ino_t ino : dir.children) {
    if (nodes[ino - 1].name == name)
      return &nodes[ino - 1];
  }
  return nullptr;
}

// procfs's attributes: size 0, a directory's links are 2 and one per
// subdirectory, every time the server's start.
struct stat attributes(const node &n) {
  struct stat st {};
  st.st_ino = n.ino;
  st.st_mode = n.mode;
  st.st_uid = n.uid;
  st.st_gid = n.uid == 0 ? 0 : getgid();
  st.st_nlink = 1;
  if (S_ISDIR(n.mode)) {
    st.st_nlink = 2;
    for (fuse_ino_t child : n.children)
      st.st_nlink += S_ISDIR(nodes[child - 1].mode) ? 1 : 0;
  }
  st.st_blksize = 1024;
  st.st_atime = st.st_mtime = st.st_ctime = started;
  std::lock_guard lock(changes_mutex);
  auto c = changed.find(n.ino);
  if (c != changed.end()) {
    st.st_mode = c->second.mode;
    st.st_uid = c->second.uid;
    st.st_gid = c->second.gid;
    st.st_atim = c->second.atime;
    st.st_mtim = c->second.mtime;
    st.st_ctim = c->second.ctime;
  }
  return st;
}

void change_attributes(const node &n, const struct stat &to, int to_set) {
  struct stat now = attributes(n);
  timespec clock{};
  clock_gettime(CLOCK_REALTIME, &clock);
  changes c{now.st_mode, now.st_uid, now.st_gid, now.st_atim, now.st_mtim, clock};
  if ((to_set & FUSE_SET_ATTR_MODE) != 0)
    c.mode = (now.st_mode & S_IFMT) | (to.st_mode & 07777);
  if ((to_set & FUSE_SET_ATTR_UID) != 0)
    c.uid = to.st_uid;
  if ((to_set & FUSE_SET_ATTR_GID) != 0)
    c.gid = to.st_gid;
  if ((to_set & FUSE_SET_ATTR_ATIME) != 0)
    c.atime = (to_set & FUSE_SET_ATTR_ATIME_NOW) != 0 ? clock : to.st_atim;
  if ((to_set & FUSE_SET_ATTR_MTIME) != 0)
    c.mtime = (to_set & FUSE_SET_ATTR_MTIME_NOW) != 0 ? clock : to.st_mtim;
  std::lock_guard lock(changes_mutex);
  changed[n.ino] = c;
}

} // namespace stbfuse
