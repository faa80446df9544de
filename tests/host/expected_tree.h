// SPDX-License-Identifier: GPL-2.0
// What user space must find under /proc after load, written out in full and
// independently of the module's own table: every directory and file, each
// file's initial text and how it takes a write.
#pragma once

#include <string>
#include <vector>

enum class kind { dir, generic, read_only, device };

struct expected_entry {
  std::string path; // below /proc
  kind what;
  std::string text; // initial text of a file
};

inline std::vector<expected_entry> expected_tree() {
  std::vector<expected_entry> t = {
      {"progress", kind::generic, ""},
      {"stb", kind::dir, ""},
      {"stb/audio", kind::dir, ""},
      {"stb/audio/aac", kind::device, "downmix"},
      {"stb/audio/ac3", kind::device, "downmix"},
      {"stb/audio/audio_delay_pcm", kind::generic, "0"},
      {"stb/audio/audio_delay_bitstream", kind::generic, "0"},
      {"stb/audio/aac_choices", kind::read_only, "downmix passthrough\n"},
      {"stb/audio/ac3_choices", kind::read_only, "downmix passthrough\n"},
      {"stb/audio/digital_raw", kind::device, "downmix"},
      {"stb/info", kind::dir, ""},
      {"stb/info/brand", kind::read_only, "kelo\n"},
      {"stb/info/model", kind::read_only, "kelo\n"},
      {"stb/info/boxtype", kind::read_only, "tovela-m\n"},
      {"stb/info/chipset", kind::read_only, "hi3798mv200\n"},
      {"stb/video", kind::dir, ""},
      {"stb/video/aspect", kind::device, ""},
      {"stb/video/aspect_choices", kind::read_only, "any 4:3 16:9 221:1\n"},
      {"stb/video/policy", kind::generic, "bestfit"},
      {"stb/video/policy2", kind::generic, "panscan"},
      {"stb/video/policy_choices", kind::generic, "panscan letterbox bestfit\n"},
      {"stb/video/videomode", kind::device, "720p\n"},
      {"stb/video/videomode_choices", kind::read_only,
       "pal ntsc 480p 576p 720p50 720p59 720p 1080p23 1080p24 1080p25 1080p29 1080p30 1080p50 "
       "1080p59 1080p 1080i50 1080i59 1080i 2160p23 2160p24 2160p25 2160p29 2160p30 2160p50 "
       "2160p\n"},
      {"stb/video/videomode_preferred", kind::generic, "720p"},
      {"stb/video/hdmi_hdrtype", kind::device, "auto dolby hdr10 none\n"},
      {"stb/avs", kind::dir, ""},
      {"stb/avs/0", kind::dir, ""},
      {"stb/avs/0/colorformat", kind::generic, ""},
      {"stb/avs/0/colorformat_choices", kind::read_only, "cvbs rgb yuv\n"},
      {"stb/avs/0/input", kind::generic, ""},
      {"stb/avs/0/input_choices", kind::read_only, "encoder aux\n"},
      {"stb/denc", kind::dir, ""},
      {"stb/denc/0", kind::dir, ""},
      {"stb/denc/0/wss", kind::generic, ""},
      {"stb/encoder", kind::dir, ""},
  };
  for (const std::string n : {"0", "1", "2"}) {
    const std::string d = "stb/encoder/" + n;
    const std::vector<expected_entry> encoder = {
        {d, kind::dir, ""},
        {d + "/decoder", kind::read_only, n},
        {d + "/bitrate", kind::generic, ""},
        {d + "/width", kind::generic, ""},
        {d + "/height", kind::generic, ""},
        {d + "/framerate", kind::generic, ""},
        {d + "/interlaced", kind::generic, ""},
        {d + "/aspectratio", kind::generic, ""},
        {d + "/vcodec_choices", kind::read_only, "h264\n"},
        {d + "/vcodec", kind::generic, "h264"},
        {d + "/acodec_choices", kind::read_only, "aac\n"},
        {d + "/acodec", kind::generic, "aac"},
        {d + "/apply", kind::generic, ""},
        {d + "/display_format", kind::generic, ""},
        {d + "/profile", kind::generic, "baseline"},
    };
    t.insert(t.end(), encoder.begin(), encoder.end());
  }
  const std::vector<expected_entry> rest = {
      {"stb/frontend", kind::dir, ""},
      {"stb/frontend/0", kind::dir, ""},
      {"stb/frontend/0/active_antenna_power", kind::generic, ""},
      {"stb/frontend/0/lnb_sense", kind::generic, ""},
      {"stb/tsmux", kind::dir, ""},
      {"stb/tsmux/input0", kind::generic, ""},
      {"stb/tsmux/input1", kind::generic, ""},
      {"stb/vmpeg", kind::dir, ""},
      {"stb/vmpeg/0", kind::dir, ""},
      {"stb/vmpeg/0/dst_apply", kind::device, ""},
      {"stb/vmpeg/0/dst_left", kind::device, ""},
      {"stb/vmpeg/0/dst_top", kind::device, ""},
      {"stb/vmpeg/0/dst_width", kind::device, ""},
      {"stb/vmpeg/0/dst_height", kind::device, ""},
      {"stb/vmpeg/1", kind::dir, ""},
      {"stb/vmpeg/1/dst_apply", kind::generic, ""},
      {"stb/vmpeg/1/dst_left", kind::generic, ""},
      {"stb/vmpeg/1/dst_top", kind::generic, ""},
      {"stb/vmpeg/1/dst_width", kind::generic, ""},
      {"stb/vmpeg/1/dst_height", kind::generic, ""},
      {"stb/hdmi", kind::dir, ""},
      {"stb/hdmi/output", kind::device, "on"},
  };
  t.insert(t.end(), rest.begin(), rest.end());
  return t;
}
