// SPDX-License-Identifier: GPL-2.0
// Stand-in vendor drivers. Freestanding: no library, no heap, no dynamic
// initialisation (the kernel never runs global constructors), so every
// object here is constinit and every helper a plain loop.
//
// What the drivers accept (anything else fails with status 1, still logged):
//   display 0 (SD) or 1 (HD) for the format calls; display 1 only for the
//   aspect and HDR output calls; a middle argument of 0 for DISP_SetFormat;
//   HDMI id 0; audio sound 0 on port 4; the window 0x00240100; the device
//   handle that GetHdmiDevice hands out; non-null record and cell pointers.
// A symbol on the failure list fails the same way and changes nothing;
// names on the list that are no driver symbol are ignored, so failures()
// lists only real symbols, in the order of functions[].
//
// Call lines: the symbol, then the non-pointer arguments in decimal, e.g.
// "DISP_SetFormat 1 0 11", "DISP_GetFormat 0". The HDMI start and stop
// lines give the device handle in hex, as it arrived
// ("DRV_HDMI_Start 0x4844000000004844" on a 64-bit kernel); one not handed
// out by GetHdmiDevice(0) makes the call fail.
// HI_DRV_WIN_SetAttr adds the record's rectangle (offsets 56..71) and
// "intact" or "changed": whether the other 76 bytes are those that
// HI_DRV_WIN_GetAttr last handed out (0 beyond a partial fill). With a null
// record the line is only the symbol and the handle.
#include "sim/vendor_sim.h"

#include "sim/call_hook.h"

namespace sim {

call_observer on_call = nullptr;

namespace {

// Indices into functions[], in the header's order.
enum fn : u32 {
  fn_ao_snd_set_hdmi_mode,
  fn_disp_get_disp_output,
  fn_disp_set_disp_output,
  fn_hdmi_get_sink_capability,
  fn_disp_set_aspect_ratio,
  fn_get_hdmi_device,
  fn_hdmi_start,
  fn_hdmi_stop,
  fn_disp_get_format,
  fn_disp_set_format,
  fn_win_get_attr,
  fn_win_set_attr,
};

constexpr const char *symbols[function_count] = {
    "AO_SND_SetHdmiMode",  "DISP_GetDispOutput",
    "DISP_SetDispOutput",  "HI_DRV_HDMI_GetSinkCapability",
    "DISP_SetAspectRatio", "GetHdmiDevice",
    "DRV_HDMI_Start",      "DRV_HDMI_Stop",
    "DISP_GetFormat",      "DISP_SetFormat",
    "HI_DRV_WIN_GetAttr",  "HI_DRV_WIN_SetAttr",
};

constexpr driver_state initial_state = {
    {0, 0}, 0, {0, 0}, {0, 0}, true, 0, {0, 0, 0, 0}, window_attr_size,
};

// The cell of DISP_GetFormat that callers never read: not a format code.
constexpr u32 format_cell_value = 0xCE11;
constexpr usize window_rect_offset = 56;
constexpr usize window_rect_size = 16;

// ---- small freestanding helpers

bool same_text(const char *a, const char *b, usize b_length) {
  for (usize i = 0; i < b_length; ++i) {
    if (a[i] != b[i] || a[i] == '\0')
      return false;
  }
  return a[b_length] == '\0';
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void copy_bytes(void *to, const void *from, usize n) {
  auto *d = static_cast<u8 *>(to);
  const auto *s = static_cast<const u8 *>(from);
  for (usize i = 0; i < n; ++i)
    d[i] = s[i];
}

u32 read_u32(const void *record, usize offset) {
  u32 value = 0;
  copy_bytes(&value, static_cast<const u8 *>(record) + offset, sizeof value);
  return value;
}

void write_u32(void *record, usize offset, u32 value) {
  copy_bytes(static_cast<u8 *>(record) + offset, &value, sizeof value);
}

// ---- the call log: a ring of the last max_calls lines

struct line_builder {
  char text[max_call_line] = {};
  usize length = 0;

  void add_char(char c) {
    if (length + 1 < max_call_line)
      text[length++] = c;
  }
  void add_text(const char *s) {
    while (*s != '\0')
      add_char(*s++);
  }
  void add_number(u32 value) {
    char digits[10];
    usize count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    add_char(' ');
    while (count > 0)
      add_char(digits[--count]);
  }
  void add_hex(uptr value) {
    constexpr char hex_digits[] = "0123456789abcdef";
    char digits[2 * sizeof value];
    usize count = 0;
    do {
      digits[count++] = hex_digits[value & 0xF];
      value >>= 4;
    } while (value != 0);
    add_text(" 0x");
    while (count > 0)
      add_char(digits[--count]);
  }
};

constinit char ring[max_calls][max_call_line] = {};
constinit u32 ring_oldest = 0;
constinit u32 ring_count = 0;

void keep_line(const line_builder &line) {
  u32 slot = (ring_oldest + ring_count) % max_calls;
  if (ring_count == max_calls)
    ring_oldest = (ring_oldest + 1) % max_calls;
  else
    ++ring_count;
  copy_bytes(ring[slot], line.text, max_call_line);
  if (on_call != nullptr)
    on_call(ring[slot]);
}

template <typename... Args> void log_call(fn id, Args... args) {
  line_builder line;
  line.add_text(symbols[id]);
  (line.add_number(args), ...);
  keep_line(line);
}

void log_handle_call(fn id, uptr handle) {
  line_builder line;
  line.add_text(symbols[id]);
  line.add_hex(handle);
  keep_line(line);
}

// ---- failure injection

// A test changes the list while the module calls the drivers (the VM stress
// test toggles it all the time): each flag is read and written whole.
constinit bool failing[function_count] = {};
constinit char failure_text[function_count * 32] = {};

bool is_failing(u32 i) {
  return __atomic_load_n(&failing[i], __ATOMIC_RELAXED);
}

void set_failing(u32 i, bool on) {
  __atomic_store_n(&failing[i], on, __ATOMIC_RELAXED);
}

bool fails(fn id) {
  return is_failing(id);
}

// Marks the symbol `word` (of `length` characters) failing; other words are
// ignored, so failures() lists only real symbols.
void mark_failing(const char *word, usize length) {
  for (u32 i = 0; i < function_count; ++i) {
    if (same_text(symbols[i], word, length))
      set_failing(i, true);
  }
}

// ---- driver records

// Every byte non-zero, so a field read at a wrong offset is visibly junk.
constexpr u8 window_pattern_byte(usize i) {
  return static_cast<u8>(0x80 | ((i * 7 + 3) & 0x7F));
}
constexpr u8 sink_filler_byte(usize i) {
  return static_cast<u8>(0x40 | ((i * 13) & 0x3F));
}

struct window_record {
  u8 bytes[window_attr_size];
};

constexpr window_record window_pattern() {
  window_record record{};
  for (usize i = 0; i < window_attr_size; ++i)
    record.bytes[i] = window_pattern_byte(i);
  return record;
}

// The record as HI_DRV_WIN_GetAttr last handed it out (before any call: the
// pattern, so intactness is judged the same way).
constinit window_record handed_out = window_pattern();

// Beyond a partial fill, what the caller's cleared record holds: zeros.
void hand_out_window_record() {
  handed_out = window_pattern();
  for (usize k = 0; k < 4; ++k)
    write_u32(handed_out.bytes, window_rect_offset + 4 * k, drivers.window_rect[k]);
  for (usize i = window_fill(); i < window_attr_size; ++i)
    handed_out.bytes[i] = 0;
}

bool outside_rect(usize i) {
  return i < window_rect_offset || i >= window_rect_offset + window_rect_size;
}

bool record_intact(const u8 *record) {
  for (usize i = 0; i < window_attr_size; ++i) {
    if (outside_rect(i) && record[i] != handed_out.bytes[i])
      return false;
  }
  return true;
}

void log_set_attr(u32 window, const u8 *record) {
  line_builder line;
  line.add_text(symbols[fn_win_set_attr]);
  line.add_number(window);
  if (record != nullptr) {
    for (usize k = 0; k < 4; ++k)
      line.add_number(read_u32(record, window_rect_offset + 4 * k));
    line.add_text(record_intact(record) ? " intact" : " changed");
  }
  keep_line(line);
}

} // namespace

constinit driver_state drivers = initial_state;

const function functions[function_count] = {
    {symbols[fn_ao_snd_set_hdmi_mode], reinterpret_cast<void *>(&AO_SND_SetHdmiMode)},
    {symbols[fn_disp_get_disp_output], reinterpret_cast<void *>(&DISP_GetDispOutput)},
    {symbols[fn_disp_set_disp_output], reinterpret_cast<void *>(&DISP_SetDispOutput)},
    {symbols[fn_hdmi_get_sink_capability],
     reinterpret_cast<void *>(&HI_DRV_HDMI_GetSinkCapability)},
    {symbols[fn_disp_set_aspect_ratio], reinterpret_cast<void *>(&DISP_SetAspectRatio)},
    {symbols[fn_get_hdmi_device], reinterpret_cast<void *>(&GetHdmiDevice)},
    {symbols[fn_hdmi_start], reinterpret_cast<void *>(&DRV_HDMI_Start)},
    {symbols[fn_hdmi_stop], reinterpret_cast<void *>(&DRV_HDMI_Stop)},
    {symbols[fn_disp_get_format], reinterpret_cast<void *>(&DISP_GetFormat)},
    {symbols[fn_disp_set_format], reinterpret_cast<void *>(&DISP_SetFormat)},
    {symbols[fn_win_get_attr], reinterpret_cast<void *>(&HI_DRV_WIN_GetAttr)},
    {symbols[fn_win_set_attr], reinterpret_cast<void *>(&HI_DRV_WIN_SetAttr)},
};

void reset() {
  drivers = initial_state;
  clear_calls();
  set_failures(nullptr);
  handed_out = window_pattern();
}

// GetAttr fills only the first `bytes` of the record (at most all of it).
void set_window_fill(usize bytes) {
  drivers.window_filled = static_cast<u32>(bytes < window_attr_size ? bytes : window_attr_size);
}

usize window_fill() {
  return drivers.window_filled < window_attr_size ? drivers.window_filled : window_attr_size;
}

bool is_symbol(const char *name) {
  for (const char *symbol : symbols) {
    usize length = 0;
    while (symbol[length] != '\0')
      ++length;
    if (same_text(name, symbol, length))
      return true;
  }
  return false;
}

u32 call_count() {
  return ring_count;
}

const char *call(u32 index) {
  if (index >= ring_count)
    return "";
  return ring[(ring_oldest + index) % max_calls];
}

void clear_calls() {
  ring_oldest = 0;
  ring_count = 0;
}

void set_failures(const char *list) {
  for (u32 i = 0; i < function_count; ++i)
    set_failing(i, false);
  if (list == nullptr)
    return;
  while (*list != '\0') {
    while (is_blank(*list))
      ++list;
    usize length = 0;
    while (list[length] != '\0' && !is_blank(list[length]))
      ++length;
    if (length > 0)
      mark_failing(list, length);
    list += length;
  }
}

const char *failures() {
  usize length = 0;
  for (u32 i = 0; i < function_count; ++i) {
    if (!is_failing(i))
      continue;
    if (length > 0)
      failure_text[length++] = ' ';
    for (const char *s = symbols[i]; *s != '\0'; ++s)
      failure_text[length++] = *s;
  }
  failure_text[length] = '\0';
  return failure_text;
}

} // namespace sim

using namespace sim;

extern "C" {

s32 AO_SND_SetHdmiMode(u32 sound, u32 port, u32 mode) {
  log_call(fn_ao_snd_set_hdmi_mode, sound, port, mode);
  if (fails(fn_ao_snd_set_hdmi_mode) || sound != 0 || port != 4)
    return 1;
  drivers.audio_mode = mode;
  return 0;
}

s32 DISP_GetDispOutput(u32 display, u32 *type) {
  log_call(fn_disp_get_disp_output, display);
  if (fails(fn_disp_get_disp_output) || display != 1 || type == nullptr)
    return 1;
  *type = drivers.output;
  return 0;
}

s32 DISP_SetDispOutput(u32 display, u32 type) {
  log_call(fn_disp_set_disp_output, display, type);
  if (fails(fn_disp_set_disp_output) || display != 1)
    return 1;
  drivers.output = type;
  return 0;
}

s32 HI_DRV_HDMI_GetSinkCapability(u32 hdmi, void *sink_attr) {
  log_call(fn_hdmi_get_sink_capability, hdmi);
  if (fails(fn_hdmi_get_sink_capability) || hdmi != 0 || sink_attr == nullptr)
    return 1;
  auto *record = static_cast<u8 *>(sink_attr);
  for (usize i = 0; i < sink_attr_size; ++i)
    record[i] = sink_filler_byte(i);
  write_u32(record, sink_flag_dolby_offset, drivers.sink_flag[0]);
  write_u32(record, sink_flag_hdr10_offset, drivers.sink_flag[1]);
  return 0;
}

s32 DISP_SetAspectRatio(u32 display, u32 width, u32 height) {
  log_call(fn_disp_set_aspect_ratio, display, width, height);
  if (fails(fn_disp_set_aspect_ratio) || display != 1)
    return 1;
  drivers.aspect[0] = width;
  drivers.aspect[1] = height;
  return 0;
}

uptr GetHdmiDevice(u32 hdmi) {
  log_call(fn_get_hdmi_device, hdmi);
  if (fails(fn_get_hdmi_device) || hdmi != 0)
    return 0;
  return hdmi_device_handle;
}

s32 DRV_HDMI_Start(uptr device) {
  log_handle_call(fn_hdmi_start, device);
  if (fails(fn_hdmi_start) || device != hdmi_device_handle)
    return 1;
  drivers.hdmi_started = true;
  return 0;
}

s32 DRV_HDMI_Stop(uptr device) {
  log_handle_call(fn_hdmi_stop, device);
  if (fails(fn_hdmi_stop) || device != hdmi_device_handle)
    return 1;
  drivers.hdmi_started = false;
  return 0;
}

s32 DISP_GetFormat(u32 display, u32 *cell, u32 *format) {
  log_call(fn_disp_get_format, display);
  if (fails(fn_disp_get_format) || display > 1 || cell == nullptr || format == nullptr)
    return 1;
  *cell = format_cell_value;
  *format = drivers.format[display];
  return 0;
}

s32 DISP_SetFormat(u32 display, u32 zero, u32 format) {
  log_call(fn_disp_set_format, display, zero, format);
  if (fails(fn_disp_set_format) || display > 1 || zero != 0)
    return 1;
  drivers.format[display] = format;
  return 0;
}

s32 HI_DRV_WIN_GetAttr(u32 window, void *attr) {
  log_call(fn_win_get_attr, window);
  if (fails(fn_win_get_attr) || window != window_handle || attr == nullptr)
    return 1;
  hand_out_window_record();
  copy_bytes(attr, handed_out.bytes, window_fill());
  return 0;
}

s32 HI_DRV_WIN_SetAttr(u32 window, const void *attr) {
  const auto *record = static_cast<const u8 *>(attr);
  log_set_attr(window, record);
  if (fails(fn_win_set_attr) || window != window_handle || record == nullptr)
    return 1;
  for (usize k = 0; k < 4; ++k)
    drivers.window_rect[k] = read_u32(record, window_rect_offset + 4 * k);
  return 0;
}

} // extern "C"
