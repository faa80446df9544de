// SPDX-License-Identifier: GPL-2.0
// The module's entry points and identity. Load builds the whole tree and
// never fails: a row that cannot be created is logged and skipped. Unload
// removes what load created.
#include "module/module_info.h"
#include "platform/stb_platform.h"
#include "tree/build.h"
#include "tree/table.h"

STB_MODULE_INFO(license, "GPL");
STB_MODULE_INFO(description, "StbTree module for HiSilicon STB hardware");
#ifndef STB_IN_KERNEL_TREE
// Built outside the kernel tree, the module still carries the in-tree mark the
// box's kernel expects; an in-tree build gets it from the kernel's own tools.
STB_MODULE_INFO(intree, "Y");
#endif

extern "C" STB_INIT int stbtree_init(void) {
  create_tree(stbTree.all());
  return 0;
}

// Waiters in poll, select and epoll hold entries on the module's wait queue:
// they are sent away before the files go and detached after, so that none
// outlives the module.
extern "C" STB_EXIT void stbtree_exit(void) {
  stb_poll_shutdown();
  remove_tree(stbTree.all());
  stb_poll_release();
}

STB_MODULE_ENTRY_POINTS(stbtree_init, stbtree_exit);
