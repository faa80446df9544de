// SPDX-License-Identifier: GPL-2.0
// The kernel's symbol table as kallsyms_lookup_name sees it: the stand-in
// drivers' functions and the module's setter by path.
#include <map>

#include "host/internal.h"
#include "sim/vendor_sim.h"

namespace host {
namespace {

std::mutex symbols_mutex;

std::map<std::string, unsigned long> boot_symbols() {
  std::map<std::string, unsigned long> table;
  for (const sim::function &f : sim::functions)
    table[f.symbol] = reinterpret_cast<unsigned long>(f.address);
  table["stbtree_set_value"] = reinterpret_cast<unsigned long>(&stbtree_set_value);
  return table;
}

std::map<std::string, unsigned long> &symbols() {
  static std::map<std::string, unsigned long> table = boot_symbols();
  return table;
}

} // namespace

void add_symbol(const std::string &name, unsigned long address) {
  std::lock_guard lock(symbols_mutex);
  symbols()[name] = address;
}

void remove_symbol(const std::string &name) {
  std::lock_guard lock(symbols_mutex);
  symbols().erase(name);
}

namespace detail {

void reset_symbols() {
  std::lock_guard lock(symbols_mutex);
  symbols() = boot_symbols();
}

} // namespace detail
} // namespace host

extern "C" unsigned long stb_lookup_name(const char *name) {
  std::lock_guard lock(host::symbols_mutex);
  auto it = host::symbols().find(name);
  return it == host::symbols().end() ? 0 : it->second;
}
