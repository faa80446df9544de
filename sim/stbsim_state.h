/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The stand-in vendor drivers (sim/vendor_sim.h) seen from C: their state,
 * call log and failure list, for stbsim's procfs glue. Defined in
 * sim/stbsim_state.cpp.
 */
#ifndef STBSIM_STATE_H
#define STBSIM_STATE_H

#ifdef __cplusplus
extern "C" {
#endif

enum stbsim_field {
	STBSIM_FORMAT0, /* display 0's format code */
	STBSIM_FORMAT1, /* display 1's format code */
	STBSIM_OUTPUT, /* display 1's HDR output type */
	STBSIM_SINK_DOLBY, /* the sink's flag at 2236 */
	STBSIM_SINK_HDR10, /* the sink's flag at 2280 */
	STBSIM_ASPECT_WIDTH,
	STBSIM_ASPECT_HEIGHT,
	STBSIM_HDMI_STARTED, /* 1 started, 0 stopped */
	STBSIM_AUDIO, /* the HDMI audio mode */
};

unsigned int stbsim_get(enum stbsim_field field);
void stbsim_set(enum stbsim_field field, unsigned int value);

void stbsim_reset(void);
unsigned int stbsim_call_count(void);
const char *stbsim_call(unsigned int index);
void stbsim_clear_calls(void);
void stbsim_set_failures(const char *list);
const char *stbsim_failures(void);

/* HI_DRV_WIN_GetAttr fills only the first `bytes` of its record (at most 92). */
void stbsim_set_window_fill(unsigned int bytes);
unsigned int stbsim_window_fill(void);
/* Non-zero when `name` is one of the drivers' symbols. */
int stbsim_is_symbol(const char *name);
/*
 * `observer` is called inside every driver call, with its call-log line,
 * before the call does anything else; null for none.
 */
void stbsim_observe_calls(void (*observer)(const char *line));

#ifdef __cplusplus
}
#endif

#endif /* STBSIM_STATE_H */
