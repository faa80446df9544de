// SPDX-License-Identifier: GPL-2.0
#include "vendor/pins.h"

#include "platform/stb_platform.h"
#include "platform/types.h"

namespace {

// A handler looks up at most four functions; a full list refuses the next
// one rather than call it unpinned.
inline constexpr usize max_pins = 16;

constinit void *pins[max_pins] = {};
constinit usize pin_count = 0;

} // namespace

bool pin_vendor_code(unsigned long address) {
  if (pin_count == max_pins)
    return false;
  void *pin = nullptr;
  if (stb_pin_symbol(address, &pin) != 0)
    return false;
  if (pin != nullptr) // null: built into the kernel, nothing to keep
    pins[pin_count++] = pin;
  return true;
}

void release_vendor_pins() {
  while (pin_count > 0)
    stb_unpin_symbol(pins[--pin_count]);
}
