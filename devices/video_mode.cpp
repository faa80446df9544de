// SPDX-License-Identifier: GPL-2.0
// The output format of the HD display and, to match it, of the SD display.
// The file keeps the last accepted mode name with a line feed.
#include "devices/device_write.h"
#include "devices/handlers.h"
#include "platform/stb_platform.h"
#include "tree/text.h"

namespace {

// The SD display follows with the PAL or the NTSC format.
inline constexpr u32 sd_pal = 11;
inline constexpr u32 sd_ntsc = 24;

struct video_mode {
  const char *name;
  u32 hd_code;
  u32 sd_code;
};

// The display driver's format codes, passed on unchanged. The pairs are not
// regular ("1080p24" pairs with PAL, "2160p24" with NTSC).
constexpr video_mode modes[] = {
    {"ntsc", 24, sd_ntsc},    {"480p", 10, sd_ntsc},   {"480p60", 10, sd_ntsc},
    {"pal", 11, sd_pal},      {"576p", 9, sd_pal},     {"576p50", 9, sd_pal},
    {"720p", 7, sd_ntsc},     {"720p60", 7, sd_ntsc},  {"720p50", 8, sd_pal},
    {"720p59", 73, sd_pal},   {"1080p", 0, sd_ntsc},   {"1080p60", 0, sd_ntsc},
    {"1080p23", 76, sd_pal},  {"1080p24", 4, sd_pal},  {"1080p25", 3, sd_pal},
    {"1080p29", 75, sd_pal},  {"1080p30", 2, sd_ntsc}, {"1080p50", 1, sd_pal},
    {"1080p59", 74, sd_pal},  {"1080i", 5, sd_ntsc},   {"1080i60", 5, sd_ntsc},
    {"1080i50", 6, sd_pal},   {"1080i59", 77, sd_pal}, {"2160p", 65, sd_ntsc},
    {"2160p60", 65, sd_ntsc}, {"2160p23", 71, sd_pal}, {"2160p24", 61, sd_ntsc},
    {"2160p25", 62, sd_pal},  {"2160p29", 72, sd_pal}, {"2160p30", 63, sd_ntsc},
    {"2160p50", 64, sd_pal},
};
static_assert(sizeof modes / sizeof modes[0] == 31, "31 mode names");

// The whole text must be a mode name: "1080p50\n" is not "1080p50".
const video_mode *find_mode(const char *text) {
  for (const video_mode &mode : modes) {
    if (same_text(mode.name, text))
      return &mode;
  }
  return nullptr;
}

// The two cells DISP_GetFormat filled, for its event.
template <> struct call_details<vendor::disp_get_format> {
  static void inputs(event_text &, u32, u32 *, u32 *) {}
  static void handed_back(event_text &out, u32, const u32 *cell, const u32 *format) {
    out.add_named("cell", *cell);
    out.add_named("format", *format);
  }
};
using get_format_fn = vendor_call<vendor::disp_get_format>;
using set_format_fn = vendor_call<vendor::disp_set_format>;

enum class format_result { done, get_failed, set_failed };

// The two cells DISP_GetFormat fills: one never read, then the current
// format code. Both displays are read into the same pair.
struct format_cells {
  u32 unused;
  u32 current;
};

// Sets the display's format only when its current one differs.
format_result match_format(get_format_fn get_format, set_format_fn set_format, format_cells &cells,
                           u32 display, u32 code) {
  if (get_format(display, &cells.unused, &cells.current) != 0)
    return format_result::get_failed;
  if (cells.current != code && set_format(display, 0, code) != 0)
    return format_result::set_failed;
  return format_result::done;
}

ssize set_video_mode(const device_call &call, get_format_fn get_format, set_format_fn set_format) {
  const video_mode *mode = find_mode(call.text());
  if (!mode) {
    stb_printk("[ERROR] %s: Unknown option '%s'.\n", call.handler, call.text());
    return write_refused;
  }

  format_cells cells = {0, 0};
  switch (match_format(get_format, set_format, cells, hd_display, mode->hd_code)) {
  case format_result::get_failed:
    stb_printk("[ERROR] %s: Failed to Get HD Format.\n", call.handler);
    return write_refused;
  case format_result::set_failed:
    stb_printk("[ERROR] %s: Failed to Set HD Format.\n", call.handler);
    return write_refused;
  case format_result::done:
    break;
  }

  // The SD display is best effort: its failures are logged, and the HD
  // display keeps its new format either way.
  switch (match_format(get_format, set_format, cells, sd_display, mode->sd_code)) {
  case format_result::get_failed:
    stb_printk("[ERROR] %s: Failed to Get SD Format.\n", call.handler);
    break;
  case format_result::set_failed:
    stb_printk("[ERROR] %s: Failed to Set SD Format.\n", call.handler);
    break;
  case format_result::done:
    break;
  }

  return call.intake.update_value_with_line_feed(call.entry);
}

} // namespace

// Both functions are found before the text is read.
ssize video_mode_write(tree_entry *entry, const char *ubuf, usize count) {
  return device_write<vendor::disp_get_format, vendor::disp_set_format>(__func__, *entry, ubuf,
                                                                        count, set_video_mode);
}
