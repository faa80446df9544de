// SPDX-License-Identifier: GPL-2.0
// Placement of the main video window. User space writes the rectangle's
// left, top, width and height in the 720 x 576 space, one file each, then
// "1" to dst_apply, which scales it to the window's 1280 x 720 space.
#include "devices/device_write.h"
#include "devices/handlers.h"
#include "devices/shared_records.h"
#include "platform/stb_platform.h"

enum vmpeg_selector { VMPEG_LEFT, VMPEG_TOP, VMPEG_WIDTH, VMPEG_HEIGHT, VMPEG_APPLY };

// Used only under the device lock. Private to this file, yet named by its
// own name in kallsyms and traces: a static record, not one in the
// anonymous namespace, and with its symbol given (C++ would mangle it).
static vmpeg_rect cvmpeg asm("cvmpeg");

namespace {

constexpr u32 vmpeg_rect::*members[] = {
    &vmpeg_rect::left,
    &vmpeg_rect::top,
    &vmpeg_rect::width,
    &vmpeg_rect::height,
};
static_assert(sizeof members / sizeof members[0] == VMPEG_APPLY, "one member per number file");

// The one window that is placed.
inline constexpr u32 main_window = 0x00240100;

// The driver's window attributes: 92 bytes, of which only the output
// rectangle is changed; every other byte goes back as the driver gave it.
inline constexpr usize window_attr_size = 92;
inline constexpr usize output_rect_offset = 56;
struct window_attr {
  alignas(4) u8 raw[window_attr_size];
};

struct window_rect {
  u32 x;
  u32 y;
  u32 w;
  u32 h;
};
static_assert(output_rect_offset + sizeof(window_rect) <= window_attr_size);

// Scaled in unsigned 32-bit arithmetic, each product taken modulo 2^32 and
// each quotient rounded down, so the results stay far below 2^31.
window_rect scaled(const vmpeg_rect &r) {
  return {
      r.left * 1280u / 720u,
      r.top * 720u / 576u,
      r.width * 1280u / 720u,
      r.height * 720u / 576u,
  };
}

// The leading decimal number, as a 32-bit pattern, as the box's kernel
// (with its 32-bit long) reads it: "-1" is all ones, "abc" and " 7" are 0.
u32 leading_number(const char *text) {
  return static_cast<u32>(stb_simple_strtol(text, nullptr, 10));
}

window_rect rect_in(const void *record) {
  window_rect rect;
  __builtin_memcpy(&rect, static_cast<const u8 *>(record) + output_rect_offset, sizeof rect);
  return rect;
}

// The events show the rectangle the driver gave, and the one set (after the
// window, as the stand-in drivers' call log has it).
template <> struct call_details<vendor::win_get_attr> {
  static void inputs(event_text &, u32, void *) {}
  static void handed_back(event_text &out, u32, void *record) {
    const window_rect rect = rect_in(record);
    out.add_named("x", rect.x);
    out.add_named("y", rect.y);
    out.add_named("w", rect.w);
    out.add_named("h", rect.h);
  }
};

template <> struct call_details<vendor::win_set_attr> {
  static void inputs(event_text &in, u32, const void *record) {
    const window_rect rect = rect_in(record);
    in.add_number(rect.x);
    in.add_number(rect.y);
    in.add_number(rect.w);
    in.add_number(rect.h);
  }
  static void handed_back(event_text &, u32, const void *) {}
};
using get_attr_fn = vendor_call<vendor::win_get_attr>;
using set_attr_fn = vendor_call<vendor::win_set_attr>;

// An apply with a value other than 1 still reads the attributes, and with a
// rectangle that scales to nothing it sets nothing; both succeed.
ssize place_window(const device_call &call, u32 value, get_attr_fn get_attr, set_attr_fn set_attr) {
  // Cleared first: a driver that fills less than the whole record must not
  // be handed stack bytes back by the SetAttr below.
  window_attr attr{};
  if (get_attr(main_window, &attr) != 0) {
    stb_printk("[ERROR] %s: Failed to Get Window Attribute.\n", call.handler);
    return write_refused;
  }
  if (value != 1)
    return call.keep_text();

  const window_rect rect = scaled(cvmpeg);
  if (rect.w == 0 || rect.h == 0)
    return call.keep_text();

  __builtin_memcpy(attr.raw + output_rect_offset, &rect, sizeof rect);
  if (set_attr(main_window, &attr) != 0) {
    stb_printk("[ERROR] %s: Failed to Set Window Attribute (%d, %d, %d, %d).\n", call.handler,
               static_cast<s32>(rect.x), static_cast<s32>(rect.y), static_cast<s32>(rect.w),
               static_cast<s32>(rect.h));
    return write_refused;
  }
  return call.keep_text();
}

// An apply needs a width and a height first; only then are the window
// functions found.
ssize apply(const device_call &call, u32 value) {
  if (cvmpeg.width == 0 || cvmpeg.height == 0)
    return write_refused;
  return with_vendor_functions<vendor::win_get_attr, vendor::win_set_attr>(
      call.handler, place_window, call, value);
}

// The four numbers never touch the hardware and accept any text.
ssize take_write(const device_call &call, vmpeg_selector selector) {
  const u32 value = leading_number(call.text());
  if (selector == VMPEG_APPLY)
    return apply(call, value);
  cvmpeg.*members[selector] = value;
  return call.keep_text();
}

ssize vmpeg_0_write(tree_entry *entry, vmpeg_selector selector, const char *ubuf, usize count) {
  return device_write(__func__, *entry, ubuf, count, take_write, selector);
}

} // namespace

vmpeg_rect &vmpeg_record() {
  return cvmpeg;
}

ssize vmpeg_0_dst_left_write(tree_entry *entry, const char *ubuf, usize count) {
  return vmpeg_0_write(entry, VMPEG_LEFT, ubuf, count);
}

ssize vmpeg_0_dst_top_write(tree_entry *entry, const char *ubuf, usize count) {
  return vmpeg_0_write(entry, VMPEG_TOP, ubuf, count);
}

ssize vmpeg_0_dst_width_write(tree_entry *entry, const char *ubuf, usize count) {
  return vmpeg_0_write(entry, VMPEG_WIDTH, ubuf, count);
}

ssize vmpeg_0_dst_height_write(tree_entry *entry, const char *ubuf, usize count) {
  return vmpeg_0_write(entry, VMPEG_HEIGHT, ubuf, count);
}

ssize vmpeg_0_dst_apply_write(tree_entry *entry, const char *ubuf, usize count) {
  return vmpeg_0_write(entry, VMPEG_APPLY, ubuf, count);
}
