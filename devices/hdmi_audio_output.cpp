// SPDX-License-Identifier: GPL-2.0
// What leaves over HDMI: the audio mode, and the output switch.
#include "devices/device_write.h"
#include "devices/handlers.h"
#include "platform/stb_platform.h"
#include "tree/text.h"

// ---- the HDMI audio mode

namespace {

struct audio_mode {
  const char *name;
  u32 mode;
  const char *label;
};

// The whole text must match: "downmix\n" is unknown.
constexpr audio_mode audio_modes[] = {
    {"downmix", 0, "LPCM"},
    {"passthrough", 1, "MODE_RAW"},
};

const audio_mode *find_audio_mode(const char *text) {
  for (const audio_mode &mode : audio_modes) {
    if (same_text(mode.name, text))
      return &mode;
  }
  return nullptr;
}

inline constexpr u32 sound_device = 0;
inline constexpr u32 hdmi_port = 4;

using set_hdmi_mode_fn = vendor_call<vendor::ao_set_hdmi_mode>;

ssize set_audio_mode(const device_call &call, set_hdmi_mode_fn set_hdmi_mode) {
  stb_printk("[DEBUG] %s: option '%s'.\n", call.handler, call.text());
  const audio_mode *mode = find_audio_mode(call.text());
  if (!mode) {
    stb_printk("[ERROR] %s: Unknown option '%s'.\n", call.handler, call.text());
    return write_refused;
  }
  stb_printk("[DEBUG] %s: mode '%s'.\n", call.handler, mode->label);

  if (set_hdmi_mode(sound_device, hdmi_port, mode->mode) != 0) {
    stb_printk("[ERROR] %s: Failed to Set HDMI Mode.\n", call.handler);
    return write_refused;
  }
  return call.keep_text();
}

} // namespace

// aac, ac3 and digital_raw share one HDMI audio mode; each file keeps its own
// text.
ssize audio_out_mode_write(tree_entry *entry, const char *ubuf, usize count) {
  return device_write<vendor::ao_set_hdmi_mode>(__func__, *entry, ubuf, count, set_audio_mode);
}

// ---- the HDMI output switch

namespace {

inline constexpr u32 hdmi_id = 0;

using get_device_fn = vendor_call<vendor::hdmi_get_device>;
using start_fn = vendor_call<vendor::hdmi_start>;
using stop_fn = vendor_call<vendor::hdmi_stop>;

// Only the start of the text counts: "on..." starts the output, "off..."
// stops it. The device handle is fetched first, whatever the text.
ssize switch_output(const device_call &call, get_device_fn get_device, start_fn start,
                    stop_fn stop) {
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
