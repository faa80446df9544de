// SPDX-License-Identifier: GPL-2.0
// The records the device handlers keep between writes, each private to its
// handler's file (aspect_hdr.cpp, video_window.cpp) and used only under the
// device lock. The host tests reach them through the two functions below,
// to check them and to give each test a freshly loaded module.
#pragma once

#include "platform/types.h"

// The connected HDMI sink's capabilities, as the HDMI driver fills them. Only
// two flags are read; the rest of the layout is the driver's. Cleared before
// every query, it keeps the last answer until the next one.
inline constexpr usize sink_attr_size = 2344;
struct hdmi_sink_attr {
  alignas(4) u8 raw[sink_attr_size];
};
hdmi_sink_attr &sink_attr_record(); // stSinkAttr

// The main video window's wanted rectangle in the 720 x 576 space, each
// member the last number written to its file, as a 32-bit pattern. Zero at
// load.
struct vmpeg_rect {
  u32 left;
  u32 top;
  u32 width;
  u32 height;
};
vmpeg_rect &vmpeg_record(); // cvmpeg
