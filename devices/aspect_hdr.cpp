// SPDX-License-Identifier: GPL-2.0
// The HD display's HDR output type, which for "auto" comes from what the
// connected HDMI sink supports.
#include "devices/device_write.h"
#include "devices/handlers.h"
#include "devices/shared_records.h"
#include "platform/stb_platform.h"
#include "tree/text.h"

namespace {

// Used only under the device lock.
hdmi_sink_attr stSinkAttr;

// The display driver's HDR output types.
inline constexpr u32 hdr_none = 0;
inline constexpr u32 hdr_sink_unknown = 2;
inline constexpr u32 hdr_dolby = 3;
inline constexpr u32 hdr_hdr10 = 4;

struct hdr_name {
  const char *name;
  u32 type;
};

// Any other text, "none" included, asks for no HDR; none is refused.
constexpr hdr_name hdr_names[] = {
    {"dolby", hdr_dolby},
    {"hdr10", hdr_hdr10},
};

u32 hdr_type_named(const char *text) {
  for (const hdr_name &hdr : hdr_names) {
    if (same_text(hdr.name, text))
      return hdr.type;
  }
  return hdr_none;
}

// Each flag is 1 when the sink takes that output type.
inline constexpr usize sink_dolby_flag = 2236;
inline constexpr usize sink_hdr10_flag = 2280;

u32 sink_flag(usize offset) {
  u32 flag;
  __builtin_memcpy(&flag, stSinkAttr.raw + offset, sizeof flag);
  return flag;
}

// The best type the sink takes, Dolby first; or, when the sink cannot be
// asked, the type that keeps the current mode. False when the query function
// is missing.
bool hdr_type_from_sink(const char *handler, u32 &type) {
  auto *get_sink_capability = find_vendor_function(vendor::hdmi_get_sink_capability, handler);
  if (!get_sink_capability)
    return false;

  __builtin_memset(&stSinkAttr, 0, sizeof stSinkAttr);
  if (get_sink_capability(0, &stSinkAttr) != 0) {
    stb_printk("[ERROR] %s: Failed to get HDMI attributes, keep current mode.\n", handler);
    type = hdr_sink_unknown;
  } else if (sink_flag(sink_dolby_flag) == 1) {
    type = hdr_dolby;
  } else if (sink_flag(sink_hdr10_flag) == 1) {
    type = hdr_hdr10;
  } else {
    type = hdr_none;
  }
  return true;
}

using get_output_fn = s32(u32, u32 *);
using set_output_fn = s32(u32, u32);

// The sink is asked, and its query function found, only for "auto".
ssize set_hdr_type(const device_call &call, get_output_fn *get_output, set_output_fn *set_output) {
  u32 wanted = hdr_none;
  if (same_text(call.text(), "auto")) {
    if (!hdr_type_from_sink(call.handler, wanted))
      return write_refused;
  } else {
    wanted = hdr_type_named(call.text());
  }

  u32 current = 0;
  if (get_output(hd_display, &current) != 0) {
    stb_printk("[ERROR] %s: Failed to Get Display HDR Type %s.\n", call.handler, call.text());
    return write_refused;
  }
  if (current != wanted && set_output(hd_display, wanted) != 0) {
    stb_printk("[ERROR] %s: Failed to Set Display HDR Type %s.\n", call.handler, call.text());
    return write_refused;
  }
  return call.intake.length();
}

} // namespace

hdmi_sink_attr &sink_attr_record() {
  return stSinkAttr;
}

// The file always reads the list of types: a write changes the display, not
// the text.
ssize video_hdmi_hdrtype_write(tree_entry *entry, const char *ubuf, usize count) {
  return device_write<vendor::disp_get_output, vendor::disp_set_output>(__func__, *entry, ubuf,
                                                                        count, set_hdr_type);
}
