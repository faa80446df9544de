// SPDX-License-Identifier: GPL-2.0
// The opening every device handler shares, in the order the drivers and the
// log depend on: take the written bytes, hold the device lock (a writer
// killed while it waits is refused), then find each vendor function the
// handler needs, in the order given, stopping at the first one missing, whose
// name is logged. Only then does the handler's own part run, with the
// functions as typed callables (vendor_call):
//
//   ssize video_mode_write(tree_entry *entry, const char *ubuf, usize count) {
//     return device_write<vendor::disp_get_format, vendor::disp_set_format>(
//         __func__, *entry, ubuf, count, set_video_mode);
//   }
//
// where set_video_mode(const device_call &, get_format_fn, set_format_fn)
// parses the text and calls the driver (each function a vendor_call, which
// raises a call event when events are wanted).
#pragma once

#include "tree/locks.h"
#include "tree/tree_entry.h"
#include "tree/write_intake.h"
#include "vendor/vendor_functions.h"

// One write to a device file once the opening has succeeded: its text, the
// row it is for, and the handler's name that the log lines give.
struct device_call {
  const char *handler;
  tree_entry &entry;
  const write_intake &intake;

  const char *text() const { return intake.text(); }
  // The row keeps the written text; the write consumes all it took.
  ssize keep_text() const { return intake.update_value(entry); }
};

// Internal linkage: each handler's source has its own copies, in .text. A
// function the compiler keeps out of line would otherwise go to a section
// group (COMDAT) of its own, for which ARM's module loader registers no
// unwind table: every stack trace through it (lockdep's, the slab
// debugger's) then logged "unwind: Index not found".
namespace {
namespace device_write_detail {

// Finds the functions one by one, passing on what it has so far.
template <const auto &...functions> struct lookup;

template <> struct lookup<> {
  template <typename Part, typename... Sofar>
  static ssize then(const char *, Part part, const Sofar &...sofar) {
    return part(sofar...);
  }
};

template <const auto &first, const auto &...rest> struct lookup<first, rest...> {
  template <typename Part, typename... Sofar>
  static ssize then(const char *handler, Part part, const Sofar &...sofar) {
    const auto found = find_vendor_function<first>(handler);
    if (!found)
      return write_refused;
    return lookup<rest...>::then(handler, part, sofar..., found);
  }
};

} // namespace device_write_detail

// Finds `functions` in order for `handler`, then returns
// part(args..., pointers...); refuses at the first one missing. For a
// handler that needs functions only on some paths, after its own checks.
template <const auto &...functions, typename Part, typename... Args>
ssize with_vendor_functions(const char *handler, Part part, const Args &...args) {
  return device_write_detail::lookup<functions...>::then(handler, part, args...);
}

// The whole opening, then part(call, args..., pointers...) with the device
// lock held.
template <const auto &...functions, typename Part, typename... Args>
ssize device_write(const char *handler, tree_entry &entry, const char *ubuf, usize count, Part part,
                   const Args &...args) {
  write_intake intake(ubuf, count);
  if (intake.failed())
    return write_refused;
  device_guard guard;
  if (!guard.held())
    return write_refused;

  const device_call call{handler, entry, intake};
  return with_vendor_functions<functions...>(handler, part, call, args...);
}

} // namespace
