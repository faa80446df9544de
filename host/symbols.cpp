// SPDX-License-Identifier: GPL-2.0
// The kernel's symbol table as kallsyms_lookup_name sees it: the stand-in
// drivers' functions and the module's setter by path; and the modules that
// hold their code, which a pin keeps loaded and which can be going away.
#include <map>

#include "host/internal.h"
#include "sim/vendor_sim.h"

namespace host {
namespace {

std::mutex symbols_mutex;

struct symbol {
  unsigned long address;
  std::string module; // empty: built into the kernel
};

struct module_state {
  bool going = false;
  int pins = 0;
};

std::map<std::string, symbol> boot_symbols() {
  std::map<std::string, symbol> table;
  for (const sim::function &f : sim::functions)
    table[f.symbol] = {reinterpret_cast<unsigned long>(f.address), "stbsim"};
  table["stbtree_set_value"] = {reinterpret_cast<unsigned long>(&stbtree_set_value), "stbtree"};
  return table;
}

std::map<std::string, symbol> &symbols() {
  static std::map<std::string, symbol> table = boot_symbols();
  return table;
}

// Never shrinks, so a pin (a pointer to its module's state) stays valid.
std::map<std::string, module_state> modules;
std::size_t taken = 0;

// The module whose code is at `address`: that of a symbol there, else none.
module_state *owner_of(unsigned long address) {
  for (const auto &[name, s] : symbols()) {
    if (s.address == address && !s.module.empty())
      return &modules[s.module];
  }
  return nullptr;
}

} // namespace

void add_symbol(const std::string &name, unsigned long address, const std::string &module) {
  std::lock_guard lock(symbols_mutex);
  symbols()[name] = {address, module};
}

void remove_symbol(const std::string &name) {
  std::lock_guard lock(symbols_mutex);
  symbols().erase(name);
}

void set_module_going(const std::string &module, bool going) {
  std::lock_guard lock(symbols_mutex);
  modules[module].going = going;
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

namespace detail {

void reset_symbols() {
  std::lock_guard lock(symbols_mutex);
  symbols() = boot_symbols();
  for (auto &[name, m] : modules)
    m = module_state{};
  taken = 0;
}

} // namespace detail
} // namespace host

extern "C" unsigned long stb_lookup_name(const char *name) {
  std::lock_guard lock(host::symbols_mutex);
  auto it = host::symbols().find(name);
  return it == host::symbols().end() ? 0 : it->second.address;
}

// Nothing to find: the model knows every module's code.
extern "C" void stb_pin_setup(void) {}

// try_module_get on the module found by __module_address, which fails for a
// module that is going away.
extern "C" int stb_pin_symbol(unsigned long address, void **pin) {
  if (host::device_lock_depth() == 0)
    host::detail::record_violation("a vendor module pinned outside the device lock");
  std::lock_guard lock(host::symbols_mutex);
  *pin = nullptr;
  host::module_state *owner = host::owner_of(address);
  if (owner == nullptr)
    return 0;
  if (owner->going)
    return -1;
  ++owner->pins;
  ++host::taken;
  *pin = owner;
  return 0;
}

extern "C" void stb_unpin_symbol(void *pin) {
  if (pin == nullptr)
    return;
  std::lock_guard lock(host::symbols_mutex);
  auto *owner = static_cast<host::module_state *>(pin);
  if (owner->pins == 0) {
    host::detail::record_violation("a vendor module unpinned more often than pinned");
    return;
  }
  --owner->pins;
}
