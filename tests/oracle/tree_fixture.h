/* SPDX-License-Identifier: GPL-2.0 */
/*
 * What user space must find under /proc after load, written out in full and
 * independently of the module's own table: every directory and file in
 * creation order, each file's initial text and how it takes a write. Plain
 * C, so that the VM tools and the host tests and fuzzers share one list.
 */
#ifndef STB_TREE_FIXTURE_H
#define STB_TREE_FIXTURE_H

#include <string.h>

/* Holds the expected tree as one constant table, which a caller either walks in order by index or
   searches by path. A row ties a path to its kind and its starting text, so a single lookup
   answers both what the entry reads at first and which sort of write handling to expect. The three
   encoder directories come from one row macro, so they can differ only in their number. Nothing
   here changes at run time, and the table describes the state right after load, not after later
   writes. */
enum fixture_kind { FIXTURE_DIR, FIXTURE_GENERIC, FIXTURE_READ_ONLY, FIXTURE_DEVICE };

struct fixture_row {
	const char *path; /* below /proc */
	/* The twelve FIXTURE_DEVICE rows are the same paths that rule_device_write accepts, so a
	   device file added or removed here needs the same change there. The kind goes with the full
	   path, not the file name: dst_left is a device file under vmpeg/0 but a generic one under
	   vmpeg/1. */
	enum fixture_kind kind;
	/* Exact bytes, including any final newline: videomode starts as "720p\n" but
	   videomode_preferred as "720p". Directories carry "" rather than NULL, so string functions
	   can take this field from any row. */
	const char *text; /* a file's initial text */
};

/* The argument must be a string literal, because the paths are built by joining adjacent literals:
   "1" gives "stb/encoder/1/decoder", whose text is also "1". One use yields 15 rows, the directory
   first, and leaves the final comma to the caller. */
#define FIXTURE_ENCODER(n)                                            \
	{ "stb/encoder/" n, FIXTURE_DIR, "" },                        \
	{ "stb/encoder/" n "/decoder", FIXTURE_READ_ONLY, n },        \
	{ "stb/encoder/" n "/bitrate", FIXTURE_GENERIC, "" },         \
	{ "stb/encoder/" n "/width", FIXTURE_GENERIC, "" },           \
	{ "stb/encoder/" n "/height", FIXTURE_GENERIC, "" },          \
	{ "stb/encoder/" n "/framerate", FIXTURE_GENERIC, "" },       \
	{ "stb/encoder/" n "/interlaced", FIXTURE_GENERIC, "" },      \
	{ "stb/encoder/" n "/aspectratio", FIXTURE_GENERIC, "" },     \
	{ "stb/encoder/" n "/vcodec_choices", FIXTURE_READ_ONLY, "h264\n" }, \
	{ "stb/encoder/" n "/vcodec", FIXTURE_GENERIC, "h264" },      \
	{ "stb/encoder/" n "/acodec_choices", FIXTURE_READ_ONLY, "aac\n" }, \
	{ "stb/encoder/" n "/acodec", FIXTURE_GENERIC, "aac" },       \
	{ "stb/encoder/" n "/apply", FIXTURE_GENERIC, "" },           \
	{ "stb/encoder/" n "/display_format", FIXTURE_GENERIC, "" },  \
	{ "stb/encoder/" n "/profile", FIXTURE_GENERIC, "baseline" }

/* Order matters: a directory's row stands before the rows of its contents. Being static, the table
   is copied into each source file that includes it, so row pointers are comparable only within one
   such file. */
static const struct fixture_row fixture_rows[] = {
	{ "progress", FIXTURE_GENERIC, "" },
	{ "stb", FIXTURE_DIR, "" },
	{ "stb/audio", FIXTURE_DIR, "" },
	{ "stb/audio/aac", FIXTURE_DEVICE, "downmix" },
	{ "stb/audio/ac3", FIXTURE_DEVICE, "downmix" },
	{ "stb/audio/audio_delay_pcm", FIXTURE_GENERIC, "0" },
	{ "stb/audio/audio_delay_bitstream", FIXTURE_GENERIC, "0" },
	{ "stb/audio/aac_choices", FIXTURE_READ_ONLY, "downmix passthrough\n" },
	{ "stb/audio/ac3_choices", FIXTURE_READ_ONLY, "downmix passthrough\n" },
	{ "stb/audio/digital_raw", FIXTURE_DEVICE, "downmix" },
	{ "stb/info", FIXTURE_DIR, "" },
	{ "stb/info/brand", FIXTURE_READ_ONLY, "kelo\n" },
	{ "stb/info/model", FIXTURE_READ_ONLY, "kelo\n" },
	{ "stb/info/boxtype", FIXTURE_READ_ONLY, "tovela-m\n" },
	{ "stb/info/chipset", FIXTURE_READ_ONLY, "hi3798mv200\n" },
	{ "stb/video", FIXTURE_DIR, "" },
	{ "stb/video/aspect", FIXTURE_DEVICE, "" },
	{ "stb/video/aspect_choices", FIXTURE_READ_ONLY, "any 4:3 16:9 221:1\n" },
	{ "stb/video/policy", FIXTURE_GENERIC, "bestfit" },
	{ "stb/video/policy2", FIXTURE_GENERIC, "panscan" },
	{ "stb/video/policy_choices", FIXTURE_GENERIC, "panscan letterbox bestfit\n" },
	{ "stb/video/videomode", FIXTURE_DEVICE, "720p\n" },
	{ "stb/video/videomode_choices", FIXTURE_READ_ONLY,
	  "pal ntsc 480p 576p 720p50 720p59 720p 1080p23 1080p24 1080p25 1080p29 1080p30 1080p50 "
	  "1080p59 1080p 1080i50 1080i59 1080i 2160p23 2160p24 2160p25 2160p29 2160p30 2160p50 "
	  "2160p\n" },
	{ "stb/video/videomode_preferred", FIXTURE_GENERIC, "720p" },
	{ "stb/video/hdmi_hdrtype", FIXTURE_DEVICE, "auto dolby hdr10 none\n" },
	{ "stb/avs", FIXTURE_DIR, "" },
	{ "stb/avs/0", FIXTURE_DIR, "" },
	{ "stb/avs/0/colorformat", FIXTURE_GENERIC, "" },
	{ "stb/avs/0/colorformat_choices", FIXTURE_READ_ONLY, "cvbs rgb yuv\n" },
	{ "stb/avs/0/input", FIXTURE_GENERIC, "" },
	{ "stb/avs/0/input_choices", FIXTURE_READ_ONLY, "encoder aux\n" },
	{ "stb/denc", FIXTURE_DIR, "" },
	{ "stb/denc/0", FIXTURE_DIR, "" },
	{ "stb/denc/0/wss", FIXTURE_GENERIC, "" },
	{ "stb/encoder", FIXTURE_DIR, "" },
	FIXTURE_ENCODER("0"),
	FIXTURE_ENCODER("1"),
	FIXTURE_ENCODER("2"),
	{ "stb/frontend", FIXTURE_DIR, "" },
	{ "stb/frontend/0", FIXTURE_DIR, "" },
	{ "stb/frontend/0/active_antenna_power", FIXTURE_GENERIC, "" },
	{ "stb/frontend/0/lnb_sense", FIXTURE_GENERIC, "" },
	{ "stb/tsmux", FIXTURE_DIR, "" },
	{ "stb/tsmux/input0", FIXTURE_GENERIC, "" },
	{ "stb/tsmux/input1", FIXTURE_GENERIC, "" },
	{ "stb/vmpeg", FIXTURE_DIR, "" },
	{ "stb/vmpeg/0", FIXTURE_DIR, "" },
	{ "stb/vmpeg/0/dst_apply", FIXTURE_DEVICE, "" },
	{ "stb/vmpeg/0/dst_left", FIXTURE_DEVICE, "" },
	{ "stb/vmpeg/0/dst_top", FIXTURE_DEVICE, "" },
	{ "stb/vmpeg/0/dst_width", FIXTURE_DEVICE, "" },
	{ "stb/vmpeg/0/dst_height", FIXTURE_DEVICE, "" },
	{ "stb/vmpeg/1", FIXTURE_DIR, "" },
	{ "stb/vmpeg/1/dst_apply", FIXTURE_GENERIC, "" },
	{ "stb/vmpeg/1/dst_left", FIXTURE_GENERIC, "" },
	{ "stb/vmpeg/1/dst_top", FIXTURE_GENERIC, "" },
	{ "stb/vmpeg/1/dst_width", FIXTURE_GENERIC, "" },
	{ "stb/vmpeg/1/dst_height", FIXTURE_GENERIC, "" },
	{ "stb/hdmi", FIXTURE_DIR, "" },
	{ "stb/hdmi/output", FIXTURE_DEVICE, "on" },
};

#undef FIXTURE_ENCODER

#define FIXTURE_ROWS (sizeof(fixture_rows) / sizeof(fixture_rows[0]))

/* The row with exactly that path below /proc, or NULL. */
static inline const struct fixture_row *fixture_find(const char *path)
{
	size_t i;

	/* Whole strings are compared, so "stb/vmpeg" finds the directory and not "stb/vmpeg/0", while
	   "/proc/stb" or "stb/" finds nothing. */
	for (i = 0; i < FIXTURE_ROWS; i++)
		if (strcmp(fixture_rows[i].path, path) == 0)
			return &fixture_rows[i];
	return NULL;
}

#endif /* STB_TREE_FIXTURE_H */
