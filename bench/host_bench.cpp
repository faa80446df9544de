// SPDX-License-Identifier: GPL-2.0
// host_bench PATH: one call of a path of the core through the host model,
// after one warm-up call, for instruction counts with
//   valgrind --tool=callgrind --toggle-collect=measured_PATH host_bench PATH
// (bench/host-run does that for every path). PATH is generic_write (8 bytes
// to stb/video/policy), videomode_write ("1080p50") or read (pread at 0 of
// stb/video/policy, which runs the show again). Exits non-zero when the
// path's result is wrong: the counts are of a path that works.
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_model.h"

namespace {

char buffer[4096];

int open_or_die(const char *path, int flags) {
  int fd = host::open(path, flags);
  if (fd < 0) {
    std::perror(path);
    std::exit(1);
  }
  return fd;
}

} // namespace

long generic_write(int fd) {
  return host::write(fd, "bestfit\n", 8);
}
char long_text[512];
long long_write(int fd) {
  __builtin_memset(long_text, 'x', sizeof long_text);
  return host::write(fd, long_text, sizeof long_text);
}
long videomode_write(int fd) {
  return host::write(fd, "1080p50", 7);
}
long read_at_0(int fd) {
  return host::pread(fd, buffer, sizeof buffer, 0);
}

// The measured call of each path, which callgrind's collection toggles on:
// a function of its own, not inlined and not a tail call, so that the
// warm-up call of the same path stays out of the count.
volatile long result;

extern "C" {
__attribute__((noinline)) long measured_generic_write(int fd) {
  result = generic_write(fd);
  return result;
}
__attribute__((noinline)) long measured_long_write(int fd) {
  result = long_write(fd);
  return result;
}
__attribute__((noinline)) long measured_videomode_write(int fd) {
  result = videomode_write(fd);
  return result;
}
__attribute__((noinline)) long measured_read(int fd) {
  result = read_at_0(fd);
  return result;
}
}

struct path {
  const char *name;
  const char *file;
  int flags;
  long (*call)(int fd);
  long (*measured)(int fd);
  long expected;
};

constexpr path paths[] = {
    {"generic_write", "/proc/stb/video/policy", O_WRONLY, generic_write, measured_generic_write, 8},
    {"long_write", "/proc/stb/video/policy", O_WRONLY, long_write, measured_long_write, 512},
    {"videomode_write", "/proc/stb/video/videomode", O_WRONLY, videomode_write,
     measured_videomode_write, 7},
    {"read", "/proc/stb/video/policy", O_RDONLY, read_at_0, measured_read, 7},
};

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: host_bench generic_write|videomode_write|read\n");
    return 2;
  }
  for (const path &p : paths) {
    if (std::strcmp(argv[1], p.name) != 0)
      continue;
    host::reset();
    if (stbtree_init() != 0)
      return 1;
    int fd = open_or_die(p.file, p.flags);
    long warm = p.call(fd);
    long measured = p.measured(fd);
    host::close(fd);
    stbtree_exit();
    if (warm != p.expected || measured != p.expected) {
      std::fprintf(stderr, "host_bench: %s gave %ld, not %ld\n", p.name, measured, p.expected);
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "host_bench: no path %s\n", argv[1]);
  return 2;
}
