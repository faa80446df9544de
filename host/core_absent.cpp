// Built only while the tree has no core sources yet: the core's entry points
// that the host model refers to, failing as a missing core would, so the
// model and its tests link on their own.
#include "platform/stb_platform.h"

extern "C" {

int call_proc_open(struct inode *, struct file *) {
  return -1;
}
long call_proc_write(struct file *, const char *, unsigned long, long long *) {
  return -1;
}
int stbtree_init(void) {
  return -1;
}
void stbtree_exit(void) {}
int stbtree_set_value(const char *, const char *) {
  return 0;
}

} // extern "C"
