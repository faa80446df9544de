// SPDX-License-Identifier: GPL-2.0
// The kernel's symbol table as kallsyms_lookup_name sees it: the stand-in
// drivers' functions and the module's setter by path; the modules that hold
// their code, which a pin keeps loaded and which can be starting or going
// away; and code that moves between a lookup and its pin.
#include <functional>
#include <map>
#include <utility>

#include "host/internal.h"
#include "sim/vendor_sim.h"

namespace host {
namespace {

std::mutex symbols_mutex;

// Where a symbol's code is: in a module, in the kernel's own text, or in
// neither (what is left at an address whose module was freed).
enum class place { module, kernel_text, nowhere };

struct symbol {
  unsigned long address;
  place where;
  std::string module; // for place::module
};

struct module_record {
  module_state state = module_state::live;
  int pins = 0;
};

std::map<std::string, symbol> boot_symbols() {
  std::map<std::string, symbol> table;
  for (const sim::function &f : sim::functions)
    table[f.symbol] = {reinterpret_cast<unsigned long>(f.address), place::module, "stbsim"};
  table["stbtree_set_value"] = {reinterpret_cast<unsigned long>(&stbtree_set_value), place::module,
                                "stbtree"};
  return table;
}

std::map<std::string, symbol> &symbols() {
  static std::map<std::string, symbol> table = boot_symbols();
  return table;
}

// Never shrinks, so a pin (a pointer to its module's record) stays valid.
std::map<std::string, module_record> modules;
std::size_t taken = 0;
std::size_t lookups_made = 0;

// Bumped under symbols_mutex by every change of the table or of a module.
unsigned long generation = 0;
bool watching = false;

// What stb_pin_setup finds: the kernel's own test of an address for its
// text (core_kernel_text), unless a test hides it. Until it has run, nothing
// outside a module can be told apart.
bool text_test_hidden = false;
bool text_known = false;

// One-shot hooks for the next lookup of a name: one runs at the end of that
// lookup; the other is armed by it and runs at the end of the pin after it.
struct hook {
  std::string name;
  std::function<void()> run;
};
hook lookup_hook;
hook pin_hook;
bool pin_hook_armed = false;

// The owner of the code at `address`: the place of a symbol there, its
// module's record for place::module.
std::pair<place, module_record *> owner_of(unsigned long address) {
  std::pair<place, module_record *> found{place::nowhere, nullptr};
  for (const auto &[name, s] : symbols()) {
    if (s.address != address)
      continue;
    if (s.where == place::module)
      return {place::module, &modules[s.module]};
    if (s.where == place::kernel_text)
      found.first = place::kernel_text;
  }
  return found;
}

// Takes the hook for `name`, if one waits for it; it is run outside the
// lock, so that it can change the table.
std::function<void()> take_hook(hook &h, const char *name) {
  if (!h.run || h.name != name)
    return nullptr;
  return std::exchange(h.run, nullptr);
}

void run_hook(const std::function<void()> &now) {
  if (now)
    now();
}

void put(const std::string &name, const symbol &s) {
  std::lock_guard lock(symbols_mutex);
  symbols()[name] = s;
  ++generation;
}

} // namespace

void add_symbol(const std::string &name, unsigned long address, const std::string &module) {
  put(name, {address, module.empty() ? place::kernel_text : place::module, module});
}

void add_unowned_symbol(const std::string &name, unsigned long address) {
  put(name, {address, place::nowhere, ""});
}

void remove_symbol(const std::string &name) {
  std::lock_guard lock(symbols_mutex);
  symbols().erase(name);
  ++generation;
}

void after_next_lookup(const std::string &name, std::function<void()> run) {
  std::lock_guard lock(symbols_mutex);
  lookup_hook = {name, std::move(run)};
}

void after_next_pin(const std::string &name, std::function<void()> run) {
  std::lock_guard lock(symbols_mutex);
  pin_hook = {name, std::move(run)};
  pin_hook_armed = false;
}

void set_module_state(const std::string &module, module_state state) {
  std::lock_guard lock(symbols_mutex);
  modules[module].state = state;
  ++generation;
}

void set_module_going(const std::string &module, bool going) {
  set_module_state(module, going ? module_state::going : module_state::live);
}

bool unload_module(const std::string &module) {
  std::lock_guard lock(symbols_mutex);
  module_record &record = modules[module];
  if (record.pins > 0)
    return false;
  std::erase_if(symbols(), [&](const auto &entry) {
    return entry.second.where == place::module && entry.second.module == module;
  });
  record.state = module_state::live;
  ++generation;
  return true;
}

void hide_core_kernel_text(bool hidden) {
  std::lock_guard lock(symbols_mutex);
  text_test_hidden = hidden;
}

int module_pins(const std::string &module) {
  std::lock_guard lock(symbols_mutex);
  return modules[module].pins;
}

int all_module_pins() {
  std::lock_guard lock(symbols_mutex);
  int pins = 0;
  for (const auto &[name, m] : modules)
    pins += m.pins;
  return pins;
}

std::size_t pins_taken() {
  std::lock_guard lock(symbols_mutex);
  return taken;
}

std::size_t lookups() {
  std::lock_guard lock(symbols_mutex);
  return lookups_made;
}

namespace detail {

void reset_symbols() {
  std::lock_guard lock(symbols_mutex);
  symbols() = boot_symbols();
  for (auto &[name, m] : modules)
    m = module_record{};
  taken = 0;
  lookups_made = 0;
  watching = false;
  text_test_hidden = false;
  text_known = false;
  lookup_hook = {};
  pin_hook = {};
  pin_hook_armed = false;
}

} // namespace detail
} // namespace host

extern "C" unsigned long stb_lookup_name(const char *name) {
  unsigned long address = 0;
  std::function<void()> then;
  {
    std::lock_guard lock(host::symbols_mutex);
    ++host::lookups_made;
    auto it = host::symbols().find(name);
    if (it != host::symbols().end())
      address = it->second.address;
    then = host::take_hook(host::lookup_hook, name);
    if (host::pin_hook.run && host::pin_hook.name == name)
      host::pin_hook_armed = true;
  }
  host::run_hook(then);
  return address;
}

extern "C" void stb_watch_modules(void) {
  std::lock_guard lock(host::symbols_mutex);
  host::watching = true;
}

extern "C" void stb_unwatch_modules(void) {
  std::lock_guard lock(host::symbols_mutex);
  host::watching = false;
}

extern "C" unsigned long stb_module_generation(void) {
  std::lock_guard lock(host::symbols_mutex);
  return host::watching ? host::generation : ++host::generation;
}

// The glue looks up core_kernel_text here; the model has it unless a test
// hid it, and then says so in the glue's line.
extern "C" void stb_pin_setup(void) {
  bool known;
  {
    std::lock_guard lock(host::symbols_mutex);
    known = host::text_known = !host::text_test_hidden;
  }
  if (!known)
    stb_printk("[ERROR] %s: %s not found: refusing %s\n", __func__, "core_kernel_text",
               "vendor functions outside a module (the kernel's own text cannot be told)");
}

namespace {

// __module_address, the module's state and try_module_get in one section:
// only a live module is pinned; code outside every module is taken unpinned
// only where it is the kernel's own text and the load could tell.
int pin_owner(unsigned long address, void **pin) {
  std::lock_guard lock(host::symbols_mutex);
  *pin = nullptr;
  auto [where, owner] = host::owner_of(address);
  if (where == host::place::kernel_text)
    return host::text_known ? STB_PIN_TAKEN : STB_PIN_OUTSIDE;
  if (where == host::place::nowhere)
    return STB_PIN_OUTSIDE;
  if (owner->state != host::module_state::live)
    return STB_PIN_NOT_LIVE;
  ++owner->pins;
  ++host::taken;
  *pin = owner;
  return STB_PIN_TAKEN;
}

} // namespace

extern "C" int stb_pin_symbol(unsigned long address, void **pin) {
  if (host::device_lock_depth() == 0)
    host::detail::record_violation("a vendor module pinned outside the device lock");
  const int result = pin_owner(address, pin);
  std::function<void()> then;
  {
    std::lock_guard lock(host::symbols_mutex);
    if (std::exchange(host::pin_hook_armed, false))
      then = std::exchange(host::pin_hook.run, nullptr);
  }
  host::run_hook(then);
  return result;
}

extern "C" void stb_unpin_symbol(void *pin) {
  if (pin == nullptr)
    return;
  if (host::device_lock_depth() == 0)
    host::detail::record_violation("a vendor module unpinned outside the device lock");
  std::lock_guard lock(host::symbols_mutex);
  auto *owner = static_cast<host::module_record *>(pin);
  if (owner->pins == 0) {
    host::detail::record_violation("a vendor module unpinned more often than pinned");
    return;
  }
  --owner->pins;
}
