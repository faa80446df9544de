/* SPDX-License-Identifier: GPL-2.0 */
/*
 * What a write to each of the twelve device files must do, written from the
 * files' documented rules and independently of the module's handlers: taken
 * or refused, the text the file then holds, the stand-in drivers' call lines
 * and the module's log lines, in order. Plain C, for the VM tools, the host
 * tests and the fuzzer alike.
 *
 * The inputs are the written text (the first 512 bytes of the write, to the
 * first NUL), which driver functions fail or are missing, and the state that
 * the handlers read: the displays' formats, the HDR output type, the sink's
 * flags, and the window numbers last written to vmpeg/0. A taken write
 * updates that state as the drivers and the module would.
 */
#ifndef STB_DEVICE_RULES_H
#define STB_DEVICE_RULES_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* The stand-in drivers' functions, one bit each in a mask. */
enum rule_fn {
	RULE_AO_SND_SET_HDMI_MODE,
	RULE_DISP_GET_DISP_OUTPUT,
	RULE_DISP_SET_DISP_OUTPUT,
	RULE_HDMI_GET_SINK_CAPABILITY,
	RULE_DISP_SET_ASPECT_RATIO,
	RULE_GET_HDMI_DEVICE,
	RULE_HDMI_START,
	RULE_HDMI_STOP,
	RULE_DISP_GET_FORMAT,
	RULE_DISP_SET_FORMAT,
	RULE_WIN_GET_ATTR,
	RULE_WIN_SET_ATTR,
	RULE_FUNCTIONS
};

#define RULE_BIT(fn) (1u << (fn))

/* The symbol looked up, and the name a "Failed to load" line gives. */
static const char *const rule_symbols[RULE_FUNCTIONS][2] = {
	{ "AO_SND_SetHdmiMode", "HI_DRV_AO_SND_SetHdmiMode" },
	{ "DISP_GetDispOutput", "HI_DRV_DISP_GetDispOutput" },
	{ "DISP_SetDispOutput", "HI_DRV_DISP_SetDispOutput" },
	{ "HI_DRV_HDMI_GetSinkCapability", "HI_DRV_HDMI_GetSinkCapability" },
	{ "DISP_SetAspectRatio", "HI_DRV_DISP_SetAspectRatio" },
	{ "GetHdmiDevice", "HI_DRV_HDMI_GetDevice" },
	{ "DRV_HDMI_Start", "HI_DRV_HDMI_Start" },
	{ "DRV_HDMI_Stop", "HI_DRV_HDMI_Stop" },
	{ "DISP_GetFormat", "HI_DRV_DISP_GetFormat" },
	{ "DISP_SetFormat", "HI_DRV_DISP_SetFormat" },
	{ "HI_DRV_WIN_GetAttr", "HI_MPI_WIN_GetAttr" },
	{ "HI_DRV_WIN_SetAttr", "HI_MPI_WIN_SetAttr" },
};

/* The mask bit of a symbol name, 0 for any other name. */
static inline unsigned int rule_bit_of(const char *symbol, size_t length)
{
	int i;

	for (i = 0; i < RULE_FUNCTIONS; i++)
		if (strlen(rule_symbols[i][0]) == length &&
		    memcmp(rule_symbols[i][0], symbol, length) == 0)
			return RULE_BIT(i);
	return 0;
}

/* The mask of a blank-separated list of symbols (as /proc/stbsim/fail). */
static inline unsigned int rule_mask_of(const char *list)
{
	unsigned int mask = 0;
	size_t n;

	while (*list) {
		list += strspn(list, " \t\n");
		n = strcspn(list, " \t\n");
		mask |= rule_bit_of(list, n);
		list += n;
	}
	return mask;
}

struct rule_state {
	unsigned int failing; /* functions that return a failure */
	unsigned int missing; /* functions whose symbol is not found */
	uint32_t format[2]; /* current format code of display 0 (SD), 1 (HD) */
	uint32_t output; /* display 1's HDR output type */
	uint32_t sink[2]; /* the sink's flags: Dolby, HDR10 */
	uint32_t window[4]; /* vmpeg/0's left, top, width, height */
};

#define RULE_TEXT_MAX 511
#define RULE_CALLS 8
#define RULE_LINES 4

struct rule_result {
	int taken; /* the write returns its count; else -1 with EPERM */
	char text[RULE_TEXT_MAX + 1]; /* the file's text afterwards */
	int calls;
	char call[RULE_CALLS][96];
	int lines;
	char line[RULE_LINES][640];
};

static inline void rule_call(struct rule_result *r, const char *fmt, ...)
{
	va_list args;

	if (r->calls == RULE_CALLS)
		return;
	va_start(args, fmt);
	vsnprintf(r->call[r->calls++], sizeof(r->call[0]), fmt, args);
	va_end(args);
}

static inline void rule_line(struct rule_result *r, const char *fmt, ...)
{
	va_list args;

	if (r->lines == RULE_LINES)
		return;
	va_start(args, fmt);
	vsnprintf(r->line[r->lines++], sizeof(r->line[0]), fmt, args);
	va_end(args);
}

/* The text a taken write leaves: cut so that it and `tail` fit. */
static inline void rule_keep(struct rule_result *r, const char *text,
			     const char *tail)
{
	size_t room = RULE_TEXT_MAX - strlen(tail);
	size_t n = strlen(text) < room ? strlen(text) : room;

	memcpy(r->text, text, n);
	strcpy(r->text + n, tail);
}

/* Whether the function is found; a missing one is logged. */
static inline int rule_found(const struct rule_state *s, struct rule_result *r,
			     const char *handler, int fn)
{
	if (!(s->missing & RULE_BIT(fn)))
		return 1;
	rule_line(r, "[ERROR] %s: Failed to load %s function.\n", handler,
		  rule_symbols[fn][1]);
	return 0;
}

static inline int rule_fails(const struct rule_state *s, int fn)
{
	return (s->failing & RULE_BIT(fn)) != 0;
}

/* ---- video/videomode */

struct rule_mode {
	const char *name;
	uint32_t hd, sd;
};

static const struct rule_mode rule_modes[] = {
	{ "ntsc", 24, 24 },    { "480p", 10, 24 },    { "480p60", 10, 24 },
	{ "pal", 11, 11 },     { "576p", 9, 11 },     { "576p50", 9, 11 },
	{ "720p", 7, 24 },     { "720p60", 7, 24 },   { "720p50", 8, 11 },
	{ "720p59", 73, 11 },  { "1080p", 0, 24 },    { "1080p60", 0, 24 },
	{ "1080p23", 76, 11 }, { "1080p24", 4, 11 },  { "1080p25", 3, 11 },
	{ "1080p29", 75, 11 }, { "1080p30", 2, 24 },  { "1080p50", 1, 11 },
	{ "1080p59", 74, 11 }, { "1080i", 5, 24 },    { "1080i60", 5, 24 },
	{ "1080i50", 6, 11 },  { "1080i59", 77, 11 }, { "2160p", 65, 24 },
	{ "2160p60", 65, 24 }, { "2160p23", 71, 11 }, { "2160p24", 61, 24 },
	{ "2160p25", 62, 11 }, { "2160p29", 72, 11 }, { "2160p30", 63, 24 },
	{ "2160p50", 64, 11 },
};

/* One display: 0 when its format is right or was set, 1 when the read
 * failed, 2 when the set failed. */
static inline int rule_display(struct rule_state *s, struct rule_result *r,
			       int display, uint32_t code)
{
	rule_call(r, "DISP_GetFormat %d", display);
	if (rule_fails(s, RULE_DISP_GET_FORMAT))
		return 1;
	if (s->format[display] == code)
		return 0;
	rule_call(r, "DISP_SetFormat %d 0 %u", display, (unsigned int)code);
	if (rule_fails(s, RULE_DISP_SET_FORMAT))
		return 2;
	s->format[display] = code;
	return 0;
}

static inline void rule_video_mode(struct rule_state *s, const char *text,
				   struct rule_result *r)
{
	static const char *const h = "video_mode_write";
	const struct rule_mode *mode = NULL;
	size_t i;
	int hd, sd;

	if (!rule_found(s, r, h, RULE_DISP_GET_FORMAT) ||
	    !rule_found(s, r, h, RULE_DISP_SET_FORMAT))
		return;
	for (i = 0; i < sizeof(rule_modes) / sizeof(rule_modes[0]); i++)
		if (strcmp(rule_modes[i].name, text) == 0)
			mode = &rule_modes[i];
	if (!mode) {
		rule_line(r, "[ERROR] %s: Unknown option '%s'.\n", h, text);
		return;
	}
	hd = rule_display(s, r, 1, mode->hd);
	if (hd) {
		rule_line(r, "[ERROR] %s: Failed to %s HD Format.\n", h,
			  hd == 1 ? "Get" : "Set");
		return;
	}
	/* The SD display is best effort: its failures do not refuse. */
	sd = rule_display(s, r, 0, mode->sd);
	if (sd)
		rule_line(r, "[ERROR] %s: Failed to %s SD Format.\n", h,
			  sd == 1 ? "Get" : "Set");
	r->taken = 1;
	rule_keep(r, text, "\n");
}

/* ---- video/aspect and video/hdmi_hdrtype */

static inline void rule_aspect(struct rule_state *s, const char *text,
			       struct rule_result *r)
{
	static const char *const h = "video_aspect_write";
	unsigned int w = 16, ht = 9;

	if (!rule_found(s, r, h, RULE_DISP_SET_ASPECT_RATIO))
		return;
	if (strncmp(text, "4:3", 3) == 0) {
		w = 4;
		ht = 3;
	} else if (strncmp(text, "221:1", 5) == 0) {
		w = 221;
		ht = 100;
	} else if (strncmp(text, "16:9", 4) != 0) {
		rule_line(r, "[ERROR] %s: Unknown option '%s'.\n", h, text);
		rule_line(r, "[ERROR] %s: set default 16:9.\n", h);
	}
	rule_call(r, "DISP_SetAspectRatio 1 %u %u", w, ht);
	if (rule_fails(s, RULE_DISP_SET_ASPECT_RATIO)) {
		rule_line(r, "[ERROR] %s: Failed to Set Aspect Ratio.\n", h);
		return;
	}
	r->taken = 1;
	rule_keep(r, text, "");
}

/* The file always reads its list of types, taken or not. */
static inline void rule_hdr_type(struct rule_state *s, const char *text,
				 struct rule_result *r)
{
	static const char *const h = "video_hdmi_hdrtype_write";
	uint32_t wanted = 0;

	if (!rule_found(s, r, h, RULE_DISP_GET_DISP_OUTPUT) ||
	    !rule_found(s, r, h, RULE_DISP_SET_DISP_OUTPUT))
		return;
	if (strcmp(text, "auto") == 0) {
		if (!rule_found(s, r, h, RULE_HDMI_GET_SINK_CAPABILITY))
			return;
		rule_call(r, "HI_DRV_HDMI_GetSinkCapability 0");
		if (rule_fails(s, RULE_HDMI_GET_SINK_CAPABILITY)) {
			rule_line(r, "[ERROR] %s: Failed to get HDMI attributes, keep current mode.\n",
				  h);
			wanted = 2;
		} else {
			wanted = s->sink[0] == 1 ? 3 : s->sink[1] == 1 ? 4 : 0;
		}
	} else if (strcmp(text, "dolby") == 0) {
		wanted = 3;
	} else if (strcmp(text, "hdr10") == 0) {
		wanted = 4;
	}
	rule_call(r, "DISP_GetDispOutput 1");
	if (rule_fails(s, RULE_DISP_GET_DISP_OUTPUT)) {
		rule_line(r, "[ERROR] %s: Failed to Get Display HDR Type %s.\n", h,
			  text);
		return;
	}
	if (s->output != wanted) {
		rule_call(r, "DISP_SetDispOutput 1 %u", (unsigned int)wanted);
		if (rule_fails(s, RULE_DISP_SET_DISP_OUTPUT)) {
			rule_line(r, "[ERROR] %s: Failed to Set Display HDR Type %s.\n",
				  h, text);
			return;
		}
		s->output = wanted;
	}
	r->taken = 1;
}

/* ---- audio/aac, ac3, digital_raw and hdmi/output */

static inline void rule_audio(struct rule_state *s, const char *text,
			      struct rule_result *r)
{
	static const char *const h = "audio_out_mode_write";
	int mode;

	if (!rule_found(s, r, h, RULE_AO_SND_SET_HDMI_MODE))
		return;
	rule_line(r, "[DEBUG] %s: option '%s'.\n", h, text);
	if (strcmp(text, "downmix") == 0) {
		mode = 0;
	} else if (strcmp(text, "passthrough") == 0) {
		mode = 1;
	} else {
		rule_line(r, "[ERROR] %s: Unknown option '%s'.\n", h, text);
		return;
	}
	rule_line(r, "[DEBUG] %s: mode '%s'.\n", h, mode ? "MODE_RAW" : "LPCM");
	rule_call(r, "AO_SND_SetHdmiMode 0 4 %d", mode);
	if (rule_fails(s, RULE_AO_SND_SET_HDMI_MODE)) {
		rule_line(r, "[ERROR] %s: Failed to Set HDMI Mode.\n", h);
		return;
	}
	r->taken = 1;
	rule_keep(r, text, "");
}

static inline void rule_hdmi_output(struct rule_state *s, const char *text,
				    struct rule_result *r)
{
	static const char *const h = "hdmi_output_write";
	/* The stand-in's device handle: 0x4844 in the top and bottom 16 bits. */
	const uintptr_t handle =
		((uintptr_t)0x4844 << (8 * sizeof(uintptr_t) - 16)) | 0x4844;
	uintptr_t device = rule_fails(s, RULE_GET_HDMI_DEVICE) ? 0 : handle;
	int fn;

	if (!rule_found(s, r, h, RULE_GET_HDMI_DEVICE) ||
	    !rule_found(s, r, h, RULE_HDMI_START) ||
	    !rule_found(s, r, h, RULE_HDMI_STOP))
		return;
	rule_call(r, "GetHdmiDevice 0");
	if (strncmp(text, "on", 2) == 0) {
		fn = RULE_HDMI_START;
	} else if (strncmp(text, "off", 3) == 0) {
		fn = RULE_HDMI_STOP;
	} else {
		rule_line(r, "[ERROR] %s: Unknown option '%s'.\n", h, text);
		return;
	}
	rule_call(r, "%s 0x%llx", rule_symbols[fn][0],
		  (unsigned long long)device);
	/* A failed start or stop is refused without a line. */
	if (!device || rule_fails(s, fn))
		return;
	r->taken = 1;
	rule_keep(r, text, "");
}

/* ---- vmpeg/0 */

/* The leading decimal number as the kernel's simple_strtol reads it, kept
 * as a 32-bit pattern: no blank or plus skipped, digits wrap. */
static inline uint32_t rule_number(const char *text)
{
	int negative = *text == '-';
	uint64_t value = 0;

	if (negative)
		text++;
	while (*text >= '0' && *text <= '9')
		value = value * 10 + (uint64_t)(*text++ - '0');
	return (uint32_t)(negative ? 0 - value : value);
}

static inline void rule_window(struct rule_state *s, int member,
			       const char *text, struct rule_result *r)
{
	s->window[member] = rule_number(text);
	r->taken = 1;
	rule_keep(r, text, "");
}

static inline void rule_apply(struct rule_state *s, const char *text,
			      struct rule_result *r)
{
	static const char *const h = "vmpeg_0_write";
	const uint32_t *n = s->window;
	uint32_t x = n[0] * 1280u / 720u, y = n[1] * 720u / 576u;
	uint32_t w = n[2] * 1280u / 720u, ht = n[3] * 720u / 576u;

	/* Nothing to place yet: refused without a line or a call. */
	if (n[2] == 0 || n[3] == 0)
		return;
	if (!rule_found(s, r, h, RULE_WIN_GET_ATTR) ||
	    !rule_found(s, r, h, RULE_WIN_SET_ATTR))
		return;
	rule_call(r, "HI_DRV_WIN_GetAttr 2359552");
	if (rule_fails(s, RULE_WIN_GET_ATTR)) {
		rule_line(r, "[ERROR] %s: Failed to Get Window Attribute.\n", h);
		return;
	}
	if (rule_number(text) == 1 && w != 0 && ht != 0) {
		/* Every byte but the rectangle goes back as the driver gave it. */
		rule_call(r, "HI_DRV_WIN_SetAttr 2359552 %u %u %u %u intact",
			  (unsigned int)x, (unsigned int)y, (unsigned int)w,
			  (unsigned int)ht);
		if (rule_fails(s, RULE_WIN_SET_ATTR)) {
			rule_line(r, "[ERROR] %s: Failed to Set Window Attribute (%d, %d, %d, %d).\n",
				  h, (int)x, (int)y, (int)w, (int)ht);
			return;
		}
	}
	r->taken = 1;
	rule_keep(r, text, "");
}

/*
 * A write of `text` to the device file `path` (below /proc), whose text is
 * `before`: fills `r`. Returns 0 when `path` is no device file.
 */
static inline int rule_device_write(struct rule_state *s, const char *path,
				    const char *text, const char *before,
				    struct rule_result *r)
{
	static const char *const windows[] = {
		"stb/vmpeg/0/dst_left", "stb/vmpeg/0/dst_top",
		"stb/vmpeg/0/dst_width", "stb/vmpeg/0/dst_height",
	};
	int i;

	memset(r, 0, sizeof(*r));
	memcpy(r->text, before, strnlen(before, RULE_TEXT_MAX));
	if (strcmp(path, "stb/video/videomode") == 0)
		rule_video_mode(s, text, r);
	else if (strcmp(path, "stb/video/aspect") == 0)
		rule_aspect(s, text, r);
	else if (strcmp(path, "stb/video/hdmi_hdrtype") == 0)
		rule_hdr_type(s, text, r);
	else if (strcmp(path, "stb/audio/aac") == 0 ||
		 strcmp(path, "stb/audio/ac3") == 0 ||
		 strcmp(path, "stb/audio/digital_raw") == 0)
		rule_audio(s, text, r);
	else if (strcmp(path, "stb/hdmi/output") == 0)
		rule_hdmi_output(s, text, r);
	else if (strcmp(path, "stb/vmpeg/0/dst_apply") == 0)
		rule_apply(s, text, r);
	else {
		for (i = 0; i < 4; i++)
			if (strcmp(path, windows[i]) == 0)
				break;
		if (i == 4)
			return 0;
		rule_window(s, i, text, r);
	}
	return 1;
}

#endif /* STB_DEVICE_RULES_H */
