// SPDX-License-Identifier: GPL-2.0
// host::reset(): the state after boot, part by part.
#include "host/internal.h"
#include "sim/vendor_sim.h"

namespace host {

void reset() {
  detail::reset_files(); // first: files hold procfs entries and records
  detail::reset_procfs();
  detail::reset_seq_files();
  detail::reset_poll();
  detail::reset_log();
  detail::reset_events();
  detail::reset_locks();
  detail::reset_symbols();
  detail::reset_allocator();
  detail::reset_user_memory();
  sim::reset();
}

} // namespace host
