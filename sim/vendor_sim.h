// SPDX-License-Identifier: GPL-2.0
// Stand-in vendor drivers: the twelve display, HDMI, audio-output and
// video-window functions under their exact symbol names and argument orders,
// with the state they govern, a log of every call and per-function failure
// injection. Freestanding C++: the host model links it into the tests, and
// the stand-in kernel module (stbsim.ko) builds the same code.
#pragma once

#include "platform/types.h"

extern "C" {
s32 AO_SND_SetHdmiMode(u32 sound, u32 port, u32 mode);
s32 DISP_GetDispOutput(u32 display, u32 *type);
s32 DISP_SetDispOutput(u32 display, u32 type);
s32 HI_DRV_HDMI_GetSinkCapability(u32 hdmi, void *sink_attr);
s32 DISP_SetAspectRatio(u32 display, u32 width, u32 height);
uptr GetHdmiDevice(u32 hdmi);
s32 DRV_HDMI_Start(uptr device);
s32 DRV_HDMI_Stop(uptr device);
s32 DISP_GetFormat(u32 display, u32 *cell, u32 *format);
s32 DISP_SetFormat(u32 display, u32 zero, u32 format);
s32 HI_DRV_WIN_GetAttr(u32 window, void *attr);
s32 HI_DRV_WIN_SetAttr(u32 window, const void *attr);
}

namespace sim {

inline constexpr usize sink_attr_size = 2344;
inline constexpr usize sink_flag_dolby_offset = 2236;
inline constexpr usize sink_flag_hdr10_offset = 2280;
inline constexpr usize window_attr_size = 92;
inline constexpr u32 window_handle = 0x00240100;
// The device handle GetHdmiDevice(0) hands out: 0x4844 in the top and the
// bottom 16 bits, so on a 64-bit kernel (0x4844000000004844) a caller that
// keeps only one half of it is refused.
inline constexpr uptr hdmi_device_handle = (uptr{0x4844} << (8 * sizeof(uptr) - 16)) | 0x4844;

// The drivers' state. Initial: formats 0, output 0, sink flags 0 0, query
// status 0, aspect 0 0, HDMI started, audio mode 0, the whole window record
// filled.
struct driver_state {
  u32 format[2];    // current format code of display 0 (SD) and 1 (HD)
  u32 output;       // display 1's HDR output type
  u32 sink_flag[2]; // the sink's flags at 2236 and 2280
  u32 aspect[2];    // display 1's ratio: width, height
  bool hdmi_started;
  u32 audio_mode;     // HDMI audio mode
  u32 window_rect[4]; // the window's output rectangle: x, y, w, h
  // How many of the window record's first bytes HI_DRV_WIN_GetAttr fills
  // (a driver of another version may fill less); the caller's own bytes
  // stay in the rest, which SetAttr's "intact" expects to be zero.
  u32 window_filled;
};

extern driver_state drivers;

// Back to the initial state: drivers, call log and failure list.
void reset();

// The call log, oldest first, at most max_calls lines; each line is the
// symbol, then its non-pointer arguments in decimal separated by single
// spaces (see vendor_sim.cpp for the exact lines), no line feed.
inline constexpr u32 max_calls = 1000;
inline constexpr usize max_call_line = 80;
u32 call_count();
const char *call(u32 index); // index 0 is the oldest kept
void clear_calls();

// Failure injection: the whitespace-separated symbols in `list` return
// status 1 from now on (replacing any earlier list); an empty list clears.
// failures() reads the list back, symbols separated by single spaces.
void set_failures(const char *list);
const char *failures();

// A driver that fills only part of the record: HI_DRV_WIN_GetAttr writes
// only the first `bytes` of it (at most the whole 92, which reset() brings
// back). HI_DRV_WIN_SetAttr's "intact" then also means that every byte
// beyond them, but the rectangle, came back 0, as the caller cleared it.
void set_window_fill(usize bytes);
usize window_fill();

// True when `name` is one of the twelve symbols.
bool is_symbol(const char *name);

// Every function above, by symbol name, with its address taken (so a kernel
// with indirect-branch tracking keeps their entry markers).
struct function {
  const char *symbol;
  void *address;
};
inline constexpr u32 function_count = 12;
extern const function functions[function_count];

} // namespace sim
