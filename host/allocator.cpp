// SPDX-License-Identifier: GPL-2.0
// vmalloc/vfree: real allocations (so the sanitizers see overruns), counted,
// with every size asked recorded and injectable failures. Like vmalloc, the
// memory comes uninitialised (filled with junk here) and a size of 0 fails.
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

void *stb_vmalloc(unsigned long size) {
  host::detail::might_sleep("vmalloc");
  std::lock_guard lock(host::allocator_mutex);
  host::sizes.push_back(size);
  if (host::injected_failure() || size == 0)
    return nullptr;
  void *p = std::malloc(size);
  if (p == nullptr)
    return nullptr;
  std::memset(p, host::junk, size);
  host::live.insert(p);
  return p;
}

// vfree may sleep (6.x checks might_sleep even for a null pointer).
void stb_vfree(void *p) {
  host::detail::might_sleep("vfree");
  if (p == nullptr)
    return;
  {
    std::lock_guard lock(host::allocator_mutex);
    if (host::live.erase(p) == 0) {
      host::detail::record_violation("vfree of a pointer vmalloc did not hand out");
      return;
    }
  }
  std::free(p);
}

} // extern "C"
