// SPDX-License-Identifier: GPL-2.0
// stbtable-ofstream: the box software's way of writing a file in C++, as a
// whole program: a std::ofstream of 2,000 bytes to a generic file (libstdc++
// sends output of 1 KiB or more as a writev of its empty buffer and the
// text), and one opened for appending. Rows as stbtable prints them.
#include <cstdio>
#include <fstream>
#include <string>

namespace {

const char *const policy = "/proc/stb/video/policy";

std::string text_of(const char *path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string shown;
  for (char c : text)
    shown += c == '\n' ? std::string("\\n") : std::string(1, c);
  return shown.size() > 64 ? std::to_string(text.size()) + " bytes" : shown;
}

void ofstream_row(const char *call, std::ios::openmode mode, const std::string &text) {
  std::ofstream out(policy, mode);
  bool opened = out.is_open();
  out << text;
  out.flush();
  bool flushed = out.good();
  out.close();
  std::printf("%s => is_open %d, good after flush %d, fail after close %d | text \"%s\"\n", call,
              opened, flushed, out.fail() ? 1 : 0, text_of(policy).c_str());
}

} // namespace

int main() {
  ofstream_row("std::ofstream(policy) << 2000 bytes", std::ios::out, std::string(2000, 'x'));
  ofstream_row("std::ofstream(policy) << \"letterbox\"", std::ios::out, "letterbox");
  ofstream_row("std::ofstream(policy, ios::app) << \"bestfit\"", std::ios::out | std::ios::app,
               "bestfit");
  return 0;
}
