// SPDX-License-Identifier: GPL-2.0
// The vendor driver functions the device handlers call. The module does not
// link against the drivers: each function is found by its symbol name on
// every write that needs it. Where a function is missing, the log names it
// by its driver-interface name, which for most differs from the symbol.
#pragma once

#include "platform/stb_platform.h"
#include "platform/types.h"
#include "tree/events.h"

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
// null (after logging which function is missing, for `handler`, and
// raising the refusal's event) when the kernel has no such symbol, its
// module is not live (still starting, or going away), or the code found
// cannot be pinned as that function.
void *find_vendor_symbol(const char *symbol, const char *message_name, const char *handler);

// In an unnamed namespace, each handler's file has its own copy of what
// follows: nothing of it is merged across objects as a COMDAT group, whose
// signatures objtool's rewrite of an object's symbols can break (a 6.1
// build without tracepoints failed to link on a group named ".text").
namespace {

// What a call's event tells beyond its plain arguments: the inputs a
// record carries, and what the function handed back through its pointers.
// Nothing, unless the handler's file that makes the call says so, in a
// specialisation before its first use.
template <const auto &function> struct call_details {
  template <typename... Args> static void inputs(event_text &, Args...) {}
  template <typename... Args> static void handed_back(event_text &, Args...) {}
};

namespace vendor_call_detail {

template <typename> struct signature_of;
template <typename Signature> struct signature_of<const vendor_function<Signature> &> {
  using type = Signature;
};

// The arguments as the stand-in drivers' call log gives them: numbers in
// decimal, handles in hex, pointers left out.
inline void describe(event_text &text, u32 value) {
  text.add_number(value);
}
inline void describe(event_text &text, uptr value) {
  text.add_hex(value);
}
inline void describe(event_text &, const void *) {}

// A status is the event's status; a handle is handed back, the status 0.
inline long status_of(event_text &, s32 status) {
  return status;
}
inline long status_of(event_text &out, uptr handle) {
  out.add_named_hex("handle", handle);
  return 0;
}

} // namespace vendor_call_detail

// A found vendor function, called as the plain function. When events were
// wanted at its lookup, its calls go through a stand-in that raises a call
// event for each (its arguments, what it handed back, its status and how
// long it took); otherwise a call is the plain indirect call, and the
// lookup paid the one test. The stand-in finds the function in a slot of
// its own: every lookup and call is made under the device lock, and a
// handler looks each function up once.
template <const auto &function,
          typename Signature = typename vendor_call_detail::signature_of<decltype(function)>::type>
class vendor_call;

template <const auto &function, typename Result, typename... Args>
class vendor_call<function, Result(Args...)> {
  using plain = Result (*)(Args...);

public:
  explicit vendor_call(void *address) : fn_(reinterpret_cast<plain>(address)) {
    if (fn_ != nullptr && events_wanted()) {
      traced_target = fn_;
      fn_ = traced;
    }
  }

  explicit operator bool() const { return fn_ != nullptr; }

  Result operator()(Args... args) const { return fn_(args...); }

private:
  __attribute__((noinline)) static Result traced(Args... args) {
    event_text in;
    (vendor_call_detail::describe(in, args), ...);
    call_details<function>::inputs(in, args...);
    const unsigned long long began = stb_clock_ns();
    const Result result = traced_target(args...);
    const unsigned long long took = stb_clock_ns() - began;
    event_text out;
    call_details<function>::handed_back(out, args...);
    const long status = vendor_call_detail::status_of(out, result);
    stb_event_vendor_call(function.symbol, in.text(), out.text(), status, took);
    return result;
  }

  static inline constinit plain traced_target = nullptr;
  plain fn_;
};

template <const auto &function> vendor_call<function> find_vendor_function(const char *handler) {
  return vendor_call<function>(find_vendor_symbol(function.symbol, function.message_name, handler));
}

} // namespace
