// SPDX-License-Identifier: GPL-2.0
// The write handlers that act through the vendor's drivers.
#pragma once

#include "tree/tree_entry.h"

// An exact mode name is needed; a failure on the HD display refuses the write, one on the SD
// display is only logged.
ssize video_mode_write(tree_entry *entry, const char *ubuf, usize count);

ssize video_aspect_write(tree_entry *entry, const char *ubuf, usize count);
// Success returns the length taken and leaves the entry's text alone.
ssize video_hdmi_hdrtype_write(tree_entry *entry, const char *ubuf, usize count);

// Matches the whole text, unlike hdmi_output_write, which accepts "on\n" by its prefix.
ssize audio_out_mode_write(tree_entry *entry, const char *ubuf, usize count);
ssize hdmi_output_write(tree_entry *entry, const char *ubuf, usize count);

ssize vmpeg_0_dst_left_write(tree_entry *entry, const char *ubuf, usize count);
ssize vmpeg_0_dst_top_write(tree_entry *entry, const char *ubuf, usize count);
ssize vmpeg_0_dst_width_write(tree_entry *entry, const char *ubuf, usize count);
ssize vmpeg_0_dst_height_write(tree_entry *entry, const char *ubuf, usize count);
ssize vmpeg_0_dst_apply_write(tree_entry *entry, const char *ubuf, usize count);
