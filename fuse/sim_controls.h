// SPDX-License-Identifier: GPL-2.0
// The stand-in drivers' controls, as the kernel's /proc/stbsim/ has them:
// the same names, modes, texts and refusals.
#pragma once

#include <string>

namespace stbfuse {

struct sim_control {
  const char *name;
  std::string (*show)();
  // A NUL-terminated copy of the write and its length up to the NUL: 0 or
  // a negative errno. Null: read-only.
  int (*store)(char *text, std::size_t len);
};

int control_count();
const sim_control &control(int index);

// A write of a control: the kernel glue's checks, then the store; the
// count or a negative errno.
long write_control(const sim_control &c, const char *bytes, std::size_t count);
std::string show_control(const sim_control &c);

// Installs the held-call observer beside the host model's own. `stopping`
// ends a hold early when the server stops.
void install_hold(bool (*stopping)());
void release_hold();

} // namespace stbfuse
