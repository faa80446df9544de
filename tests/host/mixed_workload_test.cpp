// SPDX-License-Identifier: GPL-2.0
// Sixteen threads at once: writers of generic files and of every device
// file, stbtree_set_value callers, a thread that makes driver functions and
// allocations fail, and readers. Every read must be one whole text that the
// file held. Every device write is refused when its rules refuse its text
// (tests/oracle/device_rules.h); once the failing thread is done, every
// other one is taken whole (but an apply, whose window may not be set yet);
// before, it may be refused. Run under ThreadSanitizer too (build/tsan), where it also shows
// any access that no lock orders.
#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/vendor_sim.h"
#include "tests/host/expected_tree.h"
#include "tests/host/module_fixture.h"
#include "tests/oracle/device_rules.h"

namespace {

constexpr int thread_count = 16;
constexpr int rounds = 300;

// The texts a writer puts, long and short, so that a torn text shows.
std::vector<std::string> generic_texts(const std::string &path) {
  return {path + "-a", std::string(300, 'b') + path, std::string(511, 'c'), "d\n"};
}

struct device_texts {
  const char *path;
  std::vector<std::string> written;
  std::vector<std::string> kept; // as the file keeps the accepted ones
};

const std::vector<device_texts> device_files = {
    {"stb/video/videomode",
     {"1080p50", "720p", "2160p24", "bogus"},
     {"1080p50\n", "720p\n", "2160p24\n"}},
    {"stb/video/aspect", {"4:3", "16:9", "any"}, {"4:3", "16:9", "any"}},
    {"stb/video/hdmi_hdrtype", {"auto", "dolby", "none"}, {}},
    {"stb/audio/aac", {"downmix", "passthrough", "x"}, {"downmix", "passthrough"}},
    {"stb/audio/ac3", {"downmix", "passthrough", "x"}, {"downmix", "passthrough"}},
    {"stb/audio/digital_raw", {"downmix", "passthrough", "x"}, {"downmix", "passthrough"}},
    {"stb/hdmi/output", {"on", "off", "x"}, {"on", "off"}},
    {"stb/vmpeg/0/dst_left", {"0", "360"}, {"0", "360"}},
    {"stb/vmpeg/0/dst_top", {"0", "288"}, {"0", "288"}},
    {"stb/vmpeg/0/dst_width", {"720", "-1"}, {"720", "-1"}},
    {"stb/vmpeg/0/dst_height", {"576", "1"}, {"576", "1"}},
    {"stb/vmpeg/0/dst_apply", {"1", "0"}, {"1", "0"}},
};

// Most writes and reads meet on a few files, so that a torn text would show.
const std::vector<std::string> hot_files = {"stb/video/policy", "stb/tsmux/input0", "progress",
                                            "stb/vmpeg/1/dst_left"};

// stbtree_set_value reaches generic and read-only rows alike.
const std::vector<std::string> set_paths = {"stb/video/policy", "stb/info/brand",
                                            "stb/tsmux/input0", "stb/encoder/1/decoder"};

const std::vector<std::string> set_texts = {"set-one", std::string(510, 's')};

struct file_texts {
  std::string path;
  std::vector<std::string> allowed; // every text the file may hold
  std::vector<std::string> written; // what writers put (generic files)
};

std::vector<file_texts> allowed_texts() {
  std::vector<file_texts> files;
  for (const expected_entry &e : expected_tree()) {
    if (e.what == kind::dir)
      continue;
    file_texts f{e.path, {e.text}, {}};
    if (e.what == kind::generic) {
      f.written = generic_texts(e.path);
      f.allowed.insert(f.allowed.end(), f.written.begin(), f.written.end());
    }
    for (const device_texts &d : device_files) {
      if (d.path == e.path)
        f.allowed.insert(f.allowed.end(), d.kept.begin(), d.kept.end());
    }
    if (std::find(set_paths.begin(), set_paths.end(), e.path) != set_paths.end()) {
      for (const std::string &t : set_texts)
        f.allowed.push_back(t + "\n");
    }
    files.push_back(f);
  }
  return files;
}

class mixed_workload : public module_test {
protected:
  const std::vector<file_texts> files = allowed_texts();
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> calm{false}; // the failer is done: nothing fails any more

  void check_read(const file_texts &f) {
    const std::string text = read(f.path);
    ++reads;
    if (std::find(f.allowed.begin(), f.allowed.end(), text) == f.allowed.end()) {
      ++torn;
      ADD_FAILURE() << f.path << " read '" << text.substr(0, 80) << "' (" << text.size()
                    << " bytes), a text it never held";
    }
  }

  const file_texts &file(const std::string &path) const {
    return *std::find_if(files.begin(), files.end(),
                         [&](const file_texts &f) { return f.path == path; });
  }

  // A write to a generic file fails only when its allocation was made to.
  void generic_writer(std::minstd_rand &rng) {
    const file_texts &f =
        rng() % 4 == 0 ? files[rng() % files.size()] : file(hot_files[rng() % hot_files.size()]);
    if (!f.written.empty()) {
      const std::string &text = f.written[rng() % f.written.size()];
      const host::write_result r = write(f.path, text);
      EXPECT_TRUE(r == written(static_cast<long>(text.size())) || r == refused()) << f.path;
    }
    check_read(file(hot_files[rng() % hot_files.size()]));
  }

  // What the rules say of `text` with nothing failing (the displays' state
  // unknown, so every set call counts as made; the window set).
  static bool taken_by_rules(const std::string &path, const std::string &text) {
    rule_state s = {0, 0, {~0u, ~0u}, ~0u, {0, 0}, {1, 1, 1, 1}};
    rule_result r;
    rule_device_write(&s, path.c_str(), text.c_str(), "", &r);
    return r.taken != 0;
  }

  void device_writer(std::minstd_rand &rng) {
    const device_texts &d = device_files[rng() % device_files.size()];
    const std::string &text = d.written[rng() % d.written.size()];
    const bool clean = calm;
    const host::write_result r = write(d.path, text);
    const host::write_result taken = written(static_cast<long>(text.size()));
    if (!taken_by_rules(d.path, text))
      EXPECT_EQ(r, refused()) << d.path << " '" << text << "'";
    else if (clean && std::string(d.path) != "stb/vmpeg/0/dst_apply")
      EXPECT_EQ(r, taken) << d.path << " '" << text << "' with nothing failing";
    else
      EXPECT_TRUE(r == taken || r == refused()) << d.path << " '" << text << "': " << r;
    check_read(file(d.path));
  }

  void setter(std::minstd_rand &rng) {
    const std::string &path = set_paths[rng() % set_paths.size()];
    EXPECT_EQ(stbtree_set_value(path.c_str(), set_texts[rng() % set_texts.size()].c_str()), 1);
  }

  // Driver functions fail or go missing and come back; allocations fail.
  void failer(std::minstd_rand &rng) {
    static const char *const lists[] = {"", "DISP_SetFormat", "DISP_GetFormat HI_DRV_WIN_SetAttr",
                                        "AO_SND_SetHdmiMode DRV_HDMI_Stop"};
    sim::set_failures(lists[rng() % 4]);
    const sim::function &f = sim::functions[rng() % sim::function_count];
    host::remove_symbol(f.symbol);
    std::this_thread::yield();
    host::add_symbol(f.symbol, reinterpret_cast<unsigned long>(f.address));
    if (rng() % 4 == 0)
      host::fail_next_allocations(1);
  }

  void failer_done() {
    sim::set_failures("");
    host::fail_next_allocations(0);
    calm = true;
  }

  void reader() {
    for (const file_texts &f : files)
      check_read(f);
  }
};

TEST_F(mixed_workload, sixteen_threads_read_only_whole_texts) {
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([this, t] {
      std::minstd_rand rng(static_cast<unsigned>(t + 1));
      for (int i = 0; i < rounds; ++i) {
        if (t < 6)
          generic_writer(rng);
        else if (t < 12)
          device_writer(rng);
        else if (t < 14)
          setter(rng);
        else if (t == 14)
          failer(rng);
        else if (i % 10 == 0)
          reader();
      }
      if (t == 14)
        failer_done();
    });
  }
  for (std::thread &t : threads)
    t.join();
  sim::set_failures("");
  reader();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

} // namespace
