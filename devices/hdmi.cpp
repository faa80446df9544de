// SPDX-License-Identifier: GPL-2.0
// How audio leaves over HDMI, and the HDMI output switch.
#include "devices/handlers.h"
#include "platform/stb_platform.h"
#include "tree/locks.h"
#include "tree/text.h"
#include "tree/write_intake.h"
#include "vendor/vendor_functions.h"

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
inline constexpr u32 hdmi_id = 0;

} // namespace

// aac, ac3 and digital_raw share one HDMI audio mode; each file keeps its own
// text.
ssize audio_out_mode_write(tree_entry *entry, const char *ubuf, usize count) {
  write_intake intake(ubuf, count);
  if (intake.failed())
    return -1;
  device_guard guard;
  if (!guard.held())
    return -1;

  auto *set_hdmi_mode = find_vendor_function(vendor::ao_set_hdmi_mode, __func__);
  if (!set_hdmi_mode)
    return -1;

  stb_printk("[DEBUG] %s: option '%s'.\n", __func__, intake.text());
  const audio_mode *mode = find_audio_mode(intake.text());
  if (!mode) {
    stb_printk("[ERROR] %s: Unknown option '%s'.\n", __func__, intake.text());
    return -1;
  }
  stb_printk("[DEBUG] %s: mode '%s'.\n", __func__, mode->label);

  if (set_hdmi_mode(sound_device, hdmi_port, mode->mode) != 0) {
    stb_printk("[ERROR] %s: Failed to Set HDMI Mode.\n", __func__);
    return -1;
  }
  return intake.update_value(*entry);
}

// Only the start of the text counts: "on..." starts the output, "off..."
// stops it. The device handle is fetched first, whatever the text.
ssize hdmi_output_write(tree_entry *entry, const char *ubuf, usize count) {
  write_intake intake(ubuf, count);
  if (intake.failed())
    return -1;
  device_guard guard;
  if (!guard.held())
    return -1;

  auto *get_device = find_vendor_function(vendor::hdmi_get_device, __func__);
  if (!get_device)
    return -1;
  auto *start = find_vendor_function(vendor::hdmi_start, __func__);
  if (!start)
    return -1;
  auto *stop = find_vendor_function(vendor::hdmi_stop, __func__);
  if (!stop)
    return -1;

  const uptr device = get_device(hdmi_id);
  s32 status;
  if (begins_with(intake.text(), "on")) {
    status = start(device);
  } else if (begins_with(intake.text(), "off")) {
    status = stop(device);
  } else {
    stb_printk("[ERROR] %s: Unknown option '%s'.\n", __func__, intake.text());
    return -1;
  }
  if (status != 0)
    return -1;
  return intake.update_value(*entry);
}
