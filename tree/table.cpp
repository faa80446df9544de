// SPDX-License-Identifier: GPL-2.0
// The tree as data. Each row names its full path below /proc; a directory
// row comes before every row beneath it. The live table is built from these
// rows at compile time, so it needs no constructor at load.
#include "tree/table.h"

#include "devices/handlers.h"
#include "tree/generic.h"
#include "tree/text.h"

namespace {

// How a row takes a write, kept beside its handler so that the checks below
// need not compare function addresses: the kernel's compiler flags keep
// those comparisons from being constant.
enum class access { none, keeps, refuses, acts };

struct tree_row {
  s32 type;
  const char *name;
  write_handler write;
  const char *text;
  access how;
};

constexpr tree_row dir(const char *path) {
  return {ENTRY_DIR, path, nullptr, "", access::none};
}

// A file that keeps whatever is written.
constexpr tree_row file(const char *path, const char *text = "") {
  return {ENTRY_FILE, path, default_proc_write, text, access::keeps};
}

// A file that refuses every write.
constexpr tree_row read_only(const char *path, const char *text) {
  return {ENTRY_FILE, path, nullptr, text, access::refuses};
}

// A file whose writes act on the hardware.
constexpr tree_row device(const char *path, write_handler write, const char *text = "") {
  return {ENTRY_FILE, path, write, text, access::acts};
}

// The three encoders have the same fourteen files; only their paths and the
// decoder number differ.
#define ENCODER_FILES(N)                                                                           \
  dir("stb/encoder/" #N), read_only("stb/encoder/" #N "/decoder", #N),                             \
      file("stb/encoder/" #N "/bitrate"), file("stb/encoder/" #N "/width"),                        \
      file("stb/encoder/" #N "/height"), file("stb/encoder/" #N "/framerate"),                     \
      file("stb/encoder/" #N "/interlaced"), file("stb/encoder/" #N "/aspectratio"),               \
      read_only("stb/encoder/" #N "/vcodec_choices", "h264\n"),                                    \
      file("stb/encoder/" #N "/vcodec", "h264"),                                                   \
      read_only("stb/encoder/" #N "/acodec_choices", "aac\n"),                                     \
      file("stb/encoder/" #N "/acodec", "aac"), file("stb/encoder/" #N "/apply"),                  \
      file("stb/encoder/" #N "/display_format"), file("stb/encoder/" #N "/profile", "baseline")

constexpr tree_row rows[] = {
    file("progress"),
    dir("stb"),

    dir("stb/audio"),
    device("stb/audio/aac", audio_out_mode_write, "downmix"),
    device("stb/audio/ac3", audio_out_mode_write, "downmix"),
    file("stb/audio/audio_delay_pcm", "0"),
    file("stb/audio/audio_delay_bitstream", "0"),
    read_only("stb/audio/aac_choices", "downmix passthrough\n"),
    read_only("stb/audio/ac3_choices", "downmix passthrough\n"),
    device("stb/audio/digital_raw", audio_out_mode_write, "downmix"),

    dir("stb/info"),
    read_only("stb/info/brand", "kelo\n"),
    read_only("stb/info/model", "kelo\n"),
    read_only("stb/info/boxtype", "tovela-m\n"),
    read_only("stb/info/chipset", "hi3798mv200\n"),

    dir("stb/video"),
    device("stb/video/aspect", video_aspect_write),
    read_only("stb/video/aspect_choices", "any 4:3 16:9 221:1\n"),
    file("stb/video/policy", "bestfit"),
    file("stb/video/policy2", "panscan"),
    file("stb/video/policy_choices", "panscan letterbox bestfit\n"),
    device("stb/video/videomode", video_mode_write, "720p\n"),
    read_only("stb/video/videomode_choices",
              "pal ntsc 480p 576p 720p50 720p59 720p 1080p23 1080p24 1080p25 1080p29 1080p30 "
              "1080p50 1080p59 1080p 1080i50 1080i59 1080i 2160p23 2160p24 2160p25 2160p29 "
              "2160p30 2160p50 2160p\n"),
    file("stb/video/videomode_preferred", "720p"),
    device("stb/video/hdmi_hdrtype", video_hdmi_hdrtype_write, "auto dolby hdr10 none\n"),

    dir("stb/avs"),
    dir("stb/avs/0"),
    file("stb/avs/0/colorformat"),
    read_only("stb/avs/0/colorformat_choices", "cvbs rgb yuv\n"),
    file("stb/avs/0/input"),
    read_only("stb/avs/0/input_choices", "encoder aux\n"),

    dir("stb/denc"),
    dir("stb/denc/0"),
    file("stb/denc/0/wss"),

    dir("stb/encoder"),
    ENCODER_FILES(0),
    ENCODER_FILES(1),
    ENCODER_FILES(2),

    dir("stb/frontend"),
    dir("stb/frontend/0"),
    file("stb/frontend/0/active_antenna_power"),
    file("stb/frontend/0/lnb_sense"),

    dir("stb/tsmux"),
    file("stb/tsmux/input0"),
    file("stb/tsmux/input1"),

    dir("stb/vmpeg"),
    dir("stb/vmpeg/0"),
    device("stb/vmpeg/0/dst_apply", vmpeg_0_dst_apply_write),
    device("stb/vmpeg/0/dst_left", vmpeg_0_dst_left_write),
    device("stb/vmpeg/0/dst_top", vmpeg_0_dst_top_write),
    device("stb/vmpeg/0/dst_width", vmpeg_0_dst_width_write),
    device("stb/vmpeg/0/dst_height", vmpeg_0_dst_height_write),
    dir("stb/vmpeg/1"),
    file("stb/vmpeg/1/dst_apply"),
    file("stb/vmpeg/1/dst_left"),
    file("stb/vmpeg/1/dst_top"),
    file("stb/vmpeg/1/dst_width"),
    file("stb/vmpeg/1/dst_height"),

    dir("stb/hdmi"),
    device("stb/hdmi/output", hdmi_output_write, "on"),
};

#undef ENCODER_FILES

// --- Compile-time checks of the table ---

constexpr usize row_count = sizeof rows / sizeof rows[0];

template <typename Predicate> constexpr usize count_rows(Predicate wanted) {
  usize n = 0;
  for (const tree_row &r : rows)
    n += wanted(r) ? 1 : 0;
  return n;
}

constexpr bool is_dir(const tree_row &r) {
  return r.type == ENTRY_DIR;
}
constexpr bool is_file(const tree_row &r) {
  return r.type == ENTRY_FILE;
}
constexpr bool is_read_only(const tree_row &r) {
  return is_file(r) && r.how == access::refuses;
}
constexpr bool is_generic(const tree_row &r) {
  return is_file(r) && r.how == access::keeps;
}
constexpr bool is_device(const tree_row &r) {
  return is_file(r) && r.how == access::acts;
}
constexpr bool at_root(const tree_row &r) {
  return last_slash(r.name) == 0;
}

constexpr bool well_formed_path(const char *p) {
  const usize n = text_length(p);
  return n > 0 && n <= name_max && p[0] != '/' && p[n - 1] != '/';
}

// Every row's parent is the root or a directory row earlier in the table.
constexpr bool parent_comes_first(usize i) {
  const usize slash = last_slash(rows[i].name);
  if (slash == 0)
    return true;
  for (usize j = 0; j < i; ++j) {
    if (is_dir(rows[j]) && same_prefix(rows[i].name, slash, rows[j].name))
      return true;
  }
  return false;
}

constexpr bool rows_are_sound() {
  for (usize i = 0; i < row_count; ++i) {
    const tree_row &r = rows[i];
    if (!is_dir(r) && !is_file(r))
      return false;
    if (!well_formed_path(r.name) || !parent_comes_first(i))
      return false;
    if (text_length(r.text) >= value_size)
      return false;
    if (is_dir(r) != (r.how == access::none))
      return false;
    for (usize j = 0; j < i; ++j) {
      if (same_text(r.name, rows[j].name))
        return false;
    }
  }
  return true;
}

constexpr bool root_holds_progress_and_stb() {
  return count_rows(at_root) == 2 && same_text(rows[0].name, "progress") &&
         same_text(rows[1].name, "stb");
}

static_assert(row_count == tree_size, "the tree has 102 rows");
static_assert(count_rows(is_dir) == 19, "19 directories");
static_assert(count_rows(is_file) == 83, "83 files");
static_assert(count_rows(is_read_only) == 19, "19 read-only files");
static_assert(count_rows(is_device) == 12, "12 files act on the hardware");
static_assert(count_rows(is_generic) == 52, "52 files keep what is written");
static_assert(rows_are_sound(), "known kinds, sound unique paths, parents first, texts fit");
static_assert(root_holds_progress_and_stb(), "the root receives progress and stb only");

// --- The live table ---

struct tree_table {
  tree_entry row[tree_size];
};

constexpr tree_entry entry_for(const tree_row &r) {
  tree_entry e{};
  e.type = r.type;
  e.name = r.name;
  e.pde = nullptr;
  e.show = is_file(r) ? default_proc_show : nullptr;
  e.write = r.write;
  for (usize i = 0; r.text[i] != '\0'; ++i)
    e.value[i] = r.text[i];
  return e;
}

constexpr tree_table build_table() {
  tree_table t{};
  for (usize i = 0; i < tree_size; ++i)
    t.row[i] = entry_for(rows[i]);
  return t;
}

} // namespace

// Written only through the rows live_tree() hands out. Private to this file,
// yet named by its own name in kallsyms and traces: a static record, not one
// in the anonymous namespace, and with its symbol given (C++ would mangle
// it).
static constinit tree_table stbTree asm("stbTree") = build_table();

static u32 change_counts[tree_size];

tree_rows live_tree() {
  return {stbTree.row, tree_size};
}

// By address, not by pointer comparison: a row of another table is not
// part of this array. A row that lies within it is one of its rows, at a
// row's start, so the division is exact.
u32 *change_count(const tree_entry &entry) {
  const uptr offset = reinterpret_cast<uptr>(&entry) - reinterpret_cast<uptr>(stbTree.row);
  if (offset >= sizeof stbTree.row)
    return nullptr;
  return &change_counts[offset / sizeof(tree_entry)];
}

// Every write runs this: the row's count found and stored in one call.
void count_change(const tree_entry &entry) {
  if (u32 *count = change_count(entry))
    __atomic_store_n(count, *count + 1, __ATOMIC_RELAXED);
}
