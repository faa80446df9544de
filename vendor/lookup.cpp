// SPDX-License-Identifier: GPL-2.0
#include "platform/stb_platform.h"
#include "vendor/pins.h"
#include "vendor/vendor_functions.h"

// A function whose module is still starting or on its way out is as missing
// as one never loaded: calling it could run into freed memory.
void *find_vendor_symbol(const char *symbol, const char *message_name, const char *handler) {
  const unsigned long generation = stb_module_generation();
  const unsigned long address = stb_lookup_name(symbol);
  if (address == 0 || !pin_vendor_function(symbol, address, generation)) {
    stb_printk("[ERROR] %s: Failed to load %s function.\n", handler, message_name);
    return nullptr;
  }
  return reinterpret_cast<void *>(address);
}
