// SPDX-License-Identifier: GPL-2.0
// The mount's names: the module's tree as procfs holds it (progress, stb/),
// the stand-in drivers' controls (stbsim/) and the module's log (kmsg).
// Built once after the module's load: the tree does not change while the
// module is loaded.
#pragma once

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace stbfuse {

enum class kind { root, tree_dir, tree_file, sim_dir, sim_file, kmsg };

struct node {
  fuse_ino_t ino = 0;
  std::string name;
  fuse_ino_t parent = 0;
  kind what = kind::root;
  std::string path; // the host model's "/proc/..." for tree nodes
  unsigned int mode = 0;
  uid_t uid = 0;
  int control = -1; // the stbsim control's index
  std::vector<fuse_ino_t> children;
};

void build_nodes();
const node *node_of(fuse_ino_t ino);
const node *child_of(const node &dir, const char *name);
struct stat attributes(const node &n);
// A change of mode, owner or times (FUSE_SET_ATTR_* in to_set), as procfs
// makes it for root: kept, and shown by attributes() from then on.
void change_attributes(const node &n, const struct stat &to, int to_set);

} // namespace stbfuse
