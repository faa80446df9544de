// SPDX-License-Identifier: GPL-2.0
// An observer of every stand-in driver call, for homes that want to check
// the context of a call (the host model records a driver call made under the
// text lock: the real drivers may sleep). Null in the stand-in kernel module.
#pragma once

namespace sim {

// Called after each call's log line is recorded, with that line.
using call_observer = void (*)(const char *line);
extern call_observer on_call;

} // namespace sim
