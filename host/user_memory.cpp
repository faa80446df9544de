// SPDX-License-Identifier: GPL-2.0
// copy_from_user: byte by byte up to the first faulting address, the rest
// of the destination zeroed, the number of bytes not copied returned. The
// first page (null and near-null pointers) always faults; tests can unmap
// more ranges.
#include <cstdint>
#include <cstring>

#include "host/internal.h"

namespace host {
namespace {

constexpr std::uintptr_t first_page_end = 4096;

struct range {
  std::uintptr_t begin;
  std::uintptr_t end;
};

std::mutex user_mutex;
std::vector<range> unmapped;

bool faults(std::uintptr_t address) {
  if (address < first_page_end)
    return true;
  std::lock_guard lock(user_mutex);
  for (const range &r : unmapped) {
    if (address >= r.begin && address < r.end)
      return true;
  }
  return false;
}

} // namespace

void unmap_user_range(const void *begin, std::size_t length) {
  auto start = reinterpret_cast<std::uintptr_t>(begin);
  std::lock_guard lock(user_mutex);
  unmapped.push_back({start, start + length});
}

namespace detail {

void reset_user_memory() {
  std::lock_guard lock(user_mutex);
  unmapped.clear();
}

unsigned long copy_from_user(void *to, const void *from_user, unsigned long n) {
  auto *out = static_cast<unsigned char *>(to);
  auto address = reinterpret_cast<std::uintptr_t>(from_user);
  unsigned long copied = 0;
  for (; copied < n && !faults(address + copied); ++copied)
    out[copied] = *reinterpret_cast<const unsigned char *>(address + copied);
  std::memset(out + copied, 0, n - copied);
  return n - copied;
}

} // namespace detail
} // namespace host
