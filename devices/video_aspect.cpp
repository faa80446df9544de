// SPDX-License-Identifier: GPL-2.0
// The HD display's aspect ratio.
#include "devices/device_write.h"
#include "devices/handlers.h"
#include "platform/stb_platform.h"
#include "tree/text.h"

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

using set_aspect_ratio_fn = s32(u32, u32, u32);

// The file keeps the written text even when it names no ratio; the display
// then runs at 16:9.
ssize set_aspect(const device_call &call, set_aspect_ratio_fn *set_aspect_ratio) {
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
