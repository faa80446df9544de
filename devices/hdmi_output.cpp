// SPDX-License-Identifier: GPL-2.0
// The HDMI output switch.
#include "devices/device_write.h"
#include "devices/handlers.h"
#include "platform/stb_platform.h"
#include "tree/text.h"

namespace {

inline constexpr u32 hdmi_id = 0;

using get_device_fn = uptr(u32);
using switch_fn = s32(uptr);

// Only the start of the text counts: "on..." starts the output, "off..."
// stops it. The device handle is fetched first, whatever the text.
ssize switch_output(const device_call &call, get_device_fn *get_device, switch_fn *start,
                    switch_fn *stop) {
  const uptr device = get_device(hdmi_id);
  s32 status;
  if (begins_with(call.text(), "on")) {
    status = start(device);
  } else if (begins_with(call.text(), "off")) {
    status = stop(device);
  } else {
    stb_printk("[ERROR] %s: Unknown option '%s'.\n", call.handler, call.text());
    return write_refused;
  }
  if (status != 0)
    return write_refused;
  return call.keep_text();
}

} // namespace

// All three functions are found before the text is read.
ssize hdmi_output_write(tree_entry *entry, const char *ubuf, usize count) {
  return device_write<vendor::hdmi_get_device, vendor::hdmi_start, vendor::hdmi_stop>(
      __func__, *entry, ubuf, count, switch_output);
}
