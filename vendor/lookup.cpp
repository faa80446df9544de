// SPDX-License-Identifier: GPL-2.0
#include "platform/stb_platform.h"
#include "vendor/pins.h"
#include "vendor/vendor_functions.h"

// A function whose module is still starting or on its way out is as missing
// as one never loaded: calling it could run into freed memory.
void *find_vendor_symbol(const char *symbol, const char *message_name, const char *handler) {
  pin_refusal why = pin_refusal::none;
  const unsigned long address = find_pinned_function(symbol, why);
  if (address == 0) {
    stb_printk("[ERROR] %s: Failed to load %s function.\n", handler, message_name);
    return nullptr;
  }
  return reinterpret_cast<void *>(address);
}
