// SPDX-License-Identifier: GPL-2.0
// The pin's protocol, whole: read the module generation, look the name up,
// pin the code at the address, and look again if the generation moved; and
// the lookup of a vendor function by its handlers (find_vendor_symbol),
// which refuses, in one line and one event, what cannot be pinned. The
// homes give the parts (platform/stb_platform.h); the kernel's guarantees
// behind them are told where they are kept (kernel/pins.c,
// kernel/module_generation.c).
#include "vendor/pins.h"

#include "platform/stb_platform.h"
#include "platform/types.h"
#include "tree/events.h"
#include "vendor/vendor_functions.h"

namespace {

// Why a function could not be called.
enum class pin_refusal {
  none,
  not_found,      // the kernel has no such symbol
  not_live,       // its module is still starting or going away
  outside_module, // the address is in no module, nor the kernel's own text
  moved,          // a module came or went, and the name now gives another address
  too_many_pins,  // the handler's list of pins is full
};

// A handler looks up at most four functions; a full list refuses the next
// one rather than call it unpinned.
inline constexpr usize max_pins = 16;

constinit void *pins[max_pins] = {};
constinit usize pin_count = 0;

// Between the lookup and the pin, the module that held the function can
// have been unloaded and another loaded at the same address: the pin then
// holds the wrong module. Once pinned, a live module cannot be freed.
//
// No module event since `generation` (read before the lookup) means the
// pinned module was already formed then: a module is found by kallsyms and
// __module_address only from its formation on, and is live only after its
// COMING event; if that event had come after the first read, this read,
// which follows the pin that saw the module live, would count it. The
// module has stayed allocated since, and allocated modules never share an
// address, nor share one with the kernel's text: the address the lookup
// gave was the pinned module's own, the function the name gave.
//
// Otherwise the name is looked up again: the same address now, with the
// module pinned, is the same function in the same module, and stays so
// until the pin goes. Anything else (0 included) is refused.
bool still_the_function(const char *symbol, unsigned long address, unsigned long generation) {
  return stb_module_generation() == generation || stb_lookup_name(symbol) == address;
}

pin_refusal pin_function(const char *symbol, unsigned long address, unsigned long generation) {
  if (pin_count == max_pins)
    return pin_refusal::too_many_pins;
  void *pin = nullptr;
  const int pinned = stb_pin_symbol(address, &pin);
  if (pinned != STB_PIN_TAKEN)
    return pinned == STB_PIN_NOT_LIVE ? pin_refusal::not_live : pin_refusal::outside_module;
  // The kernel's own text never moves and holds no module's code: the name
  // gave the kernel's own function, and always will.
  if (pin == nullptr)
    return pin_refusal::none;
  if (!still_the_function(symbol, address, generation)) {
    stb_unpin_symbol(pin);
    return pin_refusal::moved;
  }
  pins[pin_count++] = pin;
  return pin_refusal::none;
}

// The address of `symbol`, looked up now, with the code there pinned as
// that function (its module live and kept loaded until
// release_vendor_pins(), or the kernel's own text); 0, with the reason in
// `why`, otherwise.
unsigned long find_pinned_function(const char *symbol, pin_refusal &why) {
  // Before the lookup: the generation is what tells, after the pin, that
  // the address is still the name's.
  const unsigned long generation = stb_module_generation();
  const unsigned long address = stb_lookup_name(symbol);
  why = address == 0 ? pin_refusal::not_found : pin_function(symbol, address, generation);
  return why == pin_refusal::none ? address : 0;
}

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

void release_vendor_pins() {
  while (pin_count > 0)
    stb_unpin_symbol(pins[--pin_count]);
}
