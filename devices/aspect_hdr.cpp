// SPDX-License-Identifier: GPL-2.0
// The HD display's aspect ratio, and its HDR output type, which for "auto"
// comes from what the connected HDMI sink supports.
#include "devices/device_write.h"
#include "devices/handlers.h"
#include "devices/shared_records.h"
#include "platform/stb_platform.h"
#include "tree/text.h"

// ---- the aspect ratio

namespace {

struct aspect_ratio {
  const char *prefix;
  u32 width;
  u32 height;
};

// Only the start of the text counts, so "16:9\n" is 16:9.
constexpr aspect_ratio aspect_ratios[] = {
    {"4:3", 4, 3},
    {"16:9", 16, 9},
    {"221:1", 221, 100},
};
constexpr aspect_ratio default_aspect = {"16:9", 16, 9};

const aspect_ratio *find_aspect(const char *text) {
  for (const aspect_ratio &ratio : aspect_ratios) {
    if (begins_with(text, ratio.prefix))
      return &ratio;
  }
  return nullptr;
}

using set_aspect_ratio_fn = vendor_call<vendor::disp_set_aspect_ratio>;

// The file keeps the written text even when it names no ratio; the display
// then runs at 16:9.
ssize set_aspect(const device_call &call, set_aspect_ratio_fn set_aspect_ratio) {
  const aspect_ratio *ratio = find_aspect(call.text());
  if (!ratio) {
    stb_printk("[ERROR] %s: Unknown option '%s'.\n", call.handler, call.text());
    stb_printk("[ERROR] %s: set default 16:9.\n", call.handler);
    ratio = &default_aspect;
  }

  if (set_aspect_ratio(hd_display, ratio->width, ratio->height) != 0) {
    stb_printk("[ERROR] %s: Failed to Set Aspect Ratio.\n", call.handler);
    return write_refused;
  }
  return call.keep_text();
}

} // namespace

ssize video_aspect_write(tree_entry *entry, const char *ubuf, usize count) {
  return device_write<vendor::disp_set_aspect_ratio>(__func__, *entry, ubuf, count, set_aspect);
}

// ---- the HDR output type

// Used only under the device lock. Private to this file, yet named by its
// own name in kallsyms and traces: a static record, not one in the
// anonymous namespace, and with its symbol given (C++ would mangle it).
static hdmi_sink_attr stSinkAttr asm("stSinkAttr");

namespace {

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

// What the drivers answered, for the events: the sink's two flags, and the
// display's output type.
template <> struct call_details<vendor::hdmi_get_sink_capability> {
  static void inputs(event_text &, u32, void *) {}
  static void handed_back(event_text &out, u32, void *) {
    out.add_named("dolby", sink_flag(sink_dolby_flag));
    out.add_named("hdr10", sink_flag(sink_hdr10_flag));
  }
};

template <> struct call_details<vendor::disp_get_output> {
  static void inputs(event_text &, u32, u32 *) {}
  static void handed_back(event_text &out, u32, const u32 *type) { out.add_named("type", *type); }
};
// The best type the sink takes, Dolby first; or, when the sink cannot be
// asked, the type that keeps the current mode. False when the query function
// is missing.
bool hdr_type_from_sink(const char *handler, u32 &type) {
  const auto get_sink_capability = find_vendor_function<vendor::hdmi_get_sink_capability>(handler);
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

using get_output_fn = vendor_call<vendor::disp_get_output>;
using set_output_fn = vendor_call<vendor::disp_set_output>;

// The sink is asked, and its query function found, only for "auto".
ssize set_hdr_type(const device_call &call, get_output_fn get_output, set_output_fn set_output) {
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
