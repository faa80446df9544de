// SPDX-License-Identifier: GPL-2.0
#include "platform/stb_platform.h"
#include "tree/events.h"
#include "vendor/pins.h"
#include "vendor/vendor_functions.h"

namespace {

// The event's words for why a function could not be called.
struct refusal_word {
  pin_refusal why;
  const char *word;
};
constexpr refusal_word refusal_words[] = {
    {pin_refusal::not_found, "not_found"},           {pin_refusal::not_live, "not_live"},
    {pin_refusal::outside_module, "outside_module"}, {pin_refusal::moved, "moved"},
    {pin_refusal::too_many_pins, "too_many_pins"},
};

const char *refusal_name(pin_refusal why) {
  for (const refusal_word &w : refusal_words) {
    if (w.why == why)
      return w.word;
  }
  return "unknown";
}

} // namespace

// A function whose module is still starting or on its way out is as missing
// as one never loaded: calling it could run into freed memory.
void *find_vendor_symbol(const char *symbol, const char *message_name, const char *handler) {
  pin_refusal why = pin_refusal::none;
  const unsigned long address = find_pinned_function(symbol, why);
  if (address == 0) {
    if (events_wanted())
      stb_event_vendor_refused(symbol, refusal_name(why));
    stb_printk("[ERROR] %s: Failed to load %s function.\n", handler, message_name);
    return nullptr;
  }
  return reinterpret_cast<void *>(address);
}
