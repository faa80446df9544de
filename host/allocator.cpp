// SPDX-License-Identifier: GPL-2.0
// The scratch buffer as the kernel makes it (kmalloc(n + 1, GFP_KERNEL), a
// checked copy, the terminator) and kfree: real allocations, so that the
// sanitizers see overruns, counted, with every size asked recorded and
// injectable failures. Like kmalloc's, the memory comes uninitialised (junk
// here). A copy that faults frees the buffer again.
#include <cstdlib>
#include <cstring>
#include <set>

#include "host/internal.h"

namespace host {
namespace {

constexpr unsigned char junk = 0xA5;

std::mutex allocator_mutex;
std::set<void *> live;
std::vector<unsigned long> sizes;
int failing_next = 0;
bool failing_all = false;

// Called with the lock held: whether this request is to fail.
bool injected_failure() {
  if (failing_all)
    return true;
  if (failing_next > 0) {
    --failing_next;
    return true;
  }
  return false;
}

} // namespace

std::size_t outstanding_allocations() {
  std::lock_guard lock(allocator_mutex);
  return live.size();
}

std::vector<unsigned long> allocation_sizes() {
  std::lock_guard lock(allocator_mutex);
  return sizes;
}

void fail_next_allocations(int count) {
  std::lock_guard lock(allocator_mutex);
  failing_next = count;
}

void fail_all_allocations(bool on) {
  std::lock_guard lock(allocator_mutex);
  failing_all = on;
}

namespace detail {

void reset_allocator() {
  std::lock_guard lock(allocator_mutex);
  for (void *p : live)
    std::free(p);
  live.clear();
  sizes.clear();
  failing_next = 0;
  failing_all = false;
}

} // namespace detail
} // namespace host

extern "C" {

char *stb_scratch_from_user(const char *from_user, unsigned long n) {
  host::detail::might_sleep("kmalloc and copy_from_user");
  void *p = nullptr;
  {
    std::lock_guard lock(host::allocator_mutex);
    host::sizes.push_back(n + 1);
    if (host::injected_failure())
      return nullptr;
    p = std::malloc(n + 1);
    if (p == nullptr)
      return nullptr;
    host::live.insert(p);
  }
  std::memset(p, host::junk, n + 1);
  char *buffer = static_cast<char *>(p);
  if (host::detail::copy_from_user(buffer, from_user, n) != 0) {
    stb_scratch_free(buffer);
    return nullptr;
  }
  buffer[n] = '\0';
  return buffer;
}

// kfree never sleeps and takes a null pointer.
void stb_scratch_free(char *buffer) {
  if (buffer == nullptr)
    return;
  {
    std::lock_guard lock(host::allocator_mutex);
    if (host::live.erase(buffer) == 0) {
      host::detail::record_violation("kfree of a pointer the scratch buffer did not hand out");
      return;
    }
  }
  std::free(buffer);
}

} // extern "C"
