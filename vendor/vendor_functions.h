// SPDX-License-Identifier: GPL-2.0
// The vendor driver functions the device handlers call. The module does not
// link against the drivers: each function is found by its symbol name on
// every write that needs it. Where a function is missing, the log names it
// by its driver-interface name, which for most differs from the symbol.
#pragma once

#include "platform/types.h"

template <typename Signature> struct vendor_function {
  const char *symbol;
  const char *message_name;
};

// Display 1 is the HD output, display 0 the SD output.
inline constexpr u32 sd_display = 0;
inline constexpr u32 hd_display = 1;

namespace vendor {

// (sound 0, port 4, mode) -> status
inline constexpr vendor_function<s32(u32, u32, u32)> ao_set_hdmi_mode{"AO_SND_SetHdmiMode",
                                                                      "HI_DRV_AO_SND_SetHdmiMode"};
// (display, &output type) -> status
inline constexpr vendor_function<s32(u32, u32 *)> disp_get_output{"DISP_GetDispOutput",
                                                                  "HI_DRV_DISP_GetDispOutput"};
// (display, output type) -> status
inline constexpr vendor_function<s32(u32, u32)> disp_set_output{"DISP_SetDispOutput",
                                                                "HI_DRV_DISP_SetDispOutput"};
// (hdmi 0, &stSinkAttr) -> status
inline constexpr vendor_function<s32(u32, void *)> hdmi_get_sink_capability{
    "HI_DRV_HDMI_GetSinkCapability", "HI_DRV_HDMI_GetSinkCapability"};
// (display, ratio width, ratio height) -> status
inline constexpr vendor_function<s32(u32, u32, u32)> disp_set_aspect_ratio{
    "DISP_SetAspectRatio", "HI_DRV_DISP_SetAspectRatio"};
// (hdmi 0) -> device handle, passed on whole and never tested. It is as wide
// as a pointer, for a driver that hands out its device's address: on a 64-bit
// kernel a 32-bit handle would lose the upper half.
inline constexpr vendor_function<uptr(u32)> hdmi_get_device{"GetHdmiDevice",
                                                            "HI_DRV_HDMI_GetDevice"};
// (device handle) -> status
inline constexpr vendor_function<s32(uptr)> hdmi_start{"DRV_HDMI_Start", "HI_DRV_HDMI_Start"};
inline constexpr vendor_function<s32(uptr)> hdmi_stop{"DRV_HDMI_Stop", "HI_DRV_HDMI_Stop"};
// (display, &unused cell, &format code) -> status
inline constexpr vendor_function<s32(u32, u32 *, u32 *)> disp_get_format{"DISP_GetFormat",
                                                                         "HI_DRV_DISP_GetFormat"};
// (display, 0, format code) -> status
inline constexpr vendor_function<s32(u32, u32, u32)> disp_set_format{"DISP_SetFormat",
                                                                     "HI_DRV_DISP_SetFormat"};
// (window, &92-byte attribute record) -> status
inline constexpr vendor_function<s32(u32, void *)> win_get_attr{"HI_DRV_WIN_GetAttr",
                                                                "HI_MPI_WIN_GetAttr"};
inline constexpr vendor_function<s32(u32, const void *)> win_set_attr{"HI_DRV_WIN_SetAttr",
                                                                      "HI_MPI_WIN_SetAttr"};

} // namespace vendor

// The function's address, looked up now, with the module that holds it
// pinned until the device lock is let go (so only ever called under it);
// null (after logging which function is missing, for `handler`) when the
// kernel has no such symbol, its module is not live (still starting, or
// going away), or the code found cannot be pinned as that function.
void *find_vendor_symbol(const char *symbol, const char *message_name, const char *handler);

template <typename Signature>
Signature *find_vendor_function(const vendor_function<Signature> &function, const char *handler) {
  return reinterpret_cast<Signature *>(
      find_vendor_symbol(function.symbol, function.message_name, handler));
}
