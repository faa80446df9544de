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

bool pin_vendor_function(const char *symbol, unsigned long address) {
  if (pin_count == max_pins)
    return false;
  void *pin = nullptr;
  if (stb_pin_symbol(address, &pin) != 0)
    return false;
  // Between the lookup and the pin, the module that held the function can
  // have been unloaded and another loaded at the same address: the pin then
  // holds the wrong module. A pinned module cannot be freed, so if the name
  // still gives the same address now, it is the same function in the same
  // module, and stays so until the pin goes. Anything else (0 included) is
  // refused.
  if (stb_lookup_name(symbol) != address) {
    stb_unpin_symbol(pin);
    return false;
  }
  if (pin != nullptr) // null: built into the kernel, nothing to keep
    pins[pin_count++] = pin;
  return true;
}

void release_vendor_pins() {
  while (pin_count > 0)
    stb_unpin_symbol(pins[--pin_count]);
}
