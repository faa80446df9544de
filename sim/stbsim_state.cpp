// SPDX-License-Identifier: GPL-2.0
// The stand-in drivers' state behind a C interface (sim/stbsim_state.h),
// for stbsim's procfs glue, which cannot include C++ headers.
#include "sim/stbsim_state.h"
#include "sim/call_hook.h"
#include "sim/vendor_sim.h"

namespace {

// Gives stbsim_get and stbsim_set one shared mapping from field to u32 cell, null where there is
// none.
u32 *field_cell(stbsim_field field) {
  sim::driver_state &d = sim::drivers;
  switch (field) {
  case STBSIM_FORMAT0:
    return &d.format[0];
  case STBSIM_FORMAT1:
    return &d.format[1];
  case STBSIM_OUTPUT:
    return &d.output;
  case STBSIM_SINK_DOLBY:
    return &d.sink_flag[0];
  case STBSIM_SINK_HDR10:
    return &d.sink_flag[1];
  case STBSIM_ASPECT_WIDTH:
    return &d.aspect[0];
  case STBSIM_ASPECT_HEIGHT:
    return &d.aspect[1];
  case STBSIM_AUDIO:
    return &d.audio_mode;
  // Kept as true or false, not in a u32 cell, so both callers handle it before they come here.
  case STBSIM_HDMI_STARTED:
    break;
  }
  return nullptr;
}

} // namespace

extern "C" unsigned int stbsim_get(stbsim_field field) {
  if (field == STBSIM_HDMI_STARTED)
    return sim::drivers.hdmi_started ? 1 : 0;
  const u32 *cell = field_cell(field);
  return cell ? *cell : 0;
}

extern "C" void stbsim_set(stbsim_field field, unsigned int value) {
  if (field == STBSIM_HDMI_STARTED) {
    // Any non-zero value counts as started: a 2 written here reads back as 1.
    sim::drivers.hdmi_started = value != 0;
    return;
  }
  if (u32 *cell = field_cell(field))
    *cell = value;
}

extern "C" void stbsim_reset(void) {
  // Also empties the call log and the failure list and restores the full window fill, but leaves
  // the observer in place.
  sim::reset();
}
extern "C" unsigned int stbsim_call_count(void) {
  return sim::call_count();
}
extern "C" const char *stbsim_call(unsigned int index) {
  // Index 0 is the oldest line kept. The pointer leads into the log's ring, so a later driver call
  // can overwrite its text once the ring is full.
  return sim::call(index);
}
extern "C" void stbsim_clear_calls(void) {
  sim::clear_calls();
}
extern "C" void stbsim_set_failures(const char *list) {
  sim::set_failures(list);
}
extern "C" const char *stbsim_failures(void) {
  // The text sits in one static buffer that the next call rebuilds.
  return sim::failures();
}
extern "C" void stbsim_set_window_fill(unsigned int bytes) {
  sim::set_window_fill(bytes);
}
extern "C" unsigned int stbsim_window_fill(void) {
  return static_cast<unsigned int>(sim::window_fill());
}
extern "C" int stbsim_is_symbol(const char *name) {
  return sim::is_symbol(name) ? 1 : 0;
}
extern "C" void stbsim_observe_calls(void (*observer)(const char *line)) {
  // Holds a single observer: a new one replaces the last.
  sim::on_call = observer;
}
