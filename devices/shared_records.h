// SPDX-License-Identifier: GPL-2.0
// The records the device handlers share between writes. Both are used only
// under the device lock.
#pragma once

#include "platform/types.h"

// The connected HDMI sink's capabilities, as the HDMI driver fills them. Only
// two flags are read; the rest of the layout is the driver's. Cleared before
// every query, it keeps the last answer until the next one.
inline constexpr usize sink_attr_size = 2344;
struct hdmi_sink_attr {
  alignas(4) u8 raw[sink_attr_size];
};
extern hdmi_sink_attr stSinkAttr;

// The main video window's wanted rectangle in the 720 x 576 space, each
// member the last number written to its file, as a 32-bit pattern. Zero at
// load.
struct vmpeg_rect {
  u32 left;
  u32 top;
  u32 width;
  u32 height;
};
extern vmpeg_rect cvmpeg;
