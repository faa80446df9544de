// SPDX-License-Identifier: GPL-2.0
// The path fuzzer: dirname, basename and find_proc_dir with any text, each
// checked against the rule it keeps, on a loaded module.
#include <cstdint>
#include <cstring>
#include <string>

#include "host/host_model.h"
#include "tests/fuzz/paths_shim.h"
#include "tests/fuzz/tree_model.h"

namespace {

constexpr std::size_t path_max = 99; // the longest path dirname copies

// The 19 directories of the tree, as user space sees them.
const char *const directories[] = {
    "stb",           "stb/audio",     "stb/info",     "stb/video",      "stb/avs",
    "stb/avs/0",     "stb/denc",      "stb/denc/0",   "stb/encoder",    "stb/encoder/0",
    "stb/encoder/1", "stb/encoder/2", "stb/frontend", "stb/frontend/0", "stb/tsmux",
    "stb/vmpeg",     "stb/vmpeg/0",   "stb/vmpeg/1",  "stb/hdmi",
};

bool is_directory(const std::string &p) {
  for (const char *d : directories) {
    if (p == d)
      return true;
  }
  return false;
}

// Everything before the last "/" of the first 99 characters; empty when
// there is none.
void check_dirname(const std::string &p) {
  const std::string copied = p.substr(0, path_max);
  const std::size_t slash = copied.rfind('/');
  const std::string want = slash == std::string::npos ? "" : copied.substr(0, slash);
  const char *got = core_dirname(p.c_str());
  FUZZ_CHECK(got == core_path_buffer(), "dirname does not answer in the path buffer");
  FUZZ_CHECK(want == got, "dirname of '" + p + "' is '" + got + "', not '" + want + "'");
}

// The text after the last "/", or the whole text when there is none.
void check_basename(const std::string &p) {
  const std::size_t slash = p.rfind('/');
  const char *want = p.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  FUZZ_CHECK(core_basename(p.c_str()) == want, "basename of '" + p + "'");
}

// The procfs handle of exactly that directory, else null (the root).
void check_find_proc_dir(const std::string &p) {
  proc_dir_entry *want = is_directory(p) ? host::find("/proc/" + p) : nullptr;
  FUZZ_CHECK(!is_directory(p) || want != nullptr, p + " is not in procfs");
  FUZZ_CHECK(core_find_proc_dir(p.c_str()) == want, "find_proc_dir of '" + p + "'");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  host::reset();
  FUZZ_CHECK(stbtree_init() == 0, "the load failed");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string p(reinterpret_cast<const char *>(data), size);
  p.resize(std::strlen(p.c_str())); // the text runs to the first NUL
  check_dirname(p);
  check_basename(p);
  check_find_proc_dir(p);
  return 0;
}
