// SPDX-License-Identifier: GPL-2.0
// diff_host 4.4|6 SEED COUNT: the differential test's executor on the host
// model. Runs the same sequences as stbdiff in the VM, with the module
// loaded into the host model following the sequential read of the kernel
// generation given (that of the VM's kernel), and prints the same lines.
// Exits 1 when the model saw a kernel contract broken (a violation or a
// kernel warning).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_model.h"
#include "sim/vendor_sim.h"
#include "tests/diff/diff_run.h"

namespace {

int list_dir(const char *path, char *names, size_t size) {
  errno = 0;
  std::vector<std::string> found = host::list(path);
  if (errno != 0)
    return -1;
  size_t used = 0;
  int count = 0;
  for (const std::string &name : found) {
    if (used + name.size() + 1 > size)
      break;
    std::memcpy(names + used, name.c_str(), name.size() + 1);
    used += name.size() + 1;
    ++count;
  }
  return count;
}

int poll_now(int fd, short events) {
  return fd < 0 ? 0 : host::poll(fd, events, 0);
}

int set_value(const char *path, const char *text) {
  return stbtree_set_value(path, text);
}

void set_failures(const char *symbols) {
  sim::set_failures(symbols);
}

void set_sink(unsigned int dolby, unsigned int hdr10) {
  sim::drivers.sink_flag[0] = dolby;
  sim::drivers.sink_flag[1] = hdr10;
}

// As stbsim.ko unloaded and loaded again: the symbols go, or come back
// with the drivers in their initial state.
int set_drivers(int present) {
  if (present != 0)
    sim::reset();
  for (const sim::function &f : sim::functions) {
    if (present != 0)
      host::add_symbol(f.symbol, reinterpret_cast<unsigned long>(f.address));
    else
      host::remove_symbol(f.symbol);
  }
  return 0;
}

void driver_state(char *line, size_t size) {
  const sim::driver_state &d = sim::drivers;
  std::snprintf(line, size, "%u %u %u %u %u %u %u %s %u", d.format[0], d.format[1], d.output,
                d.sink_flag[0], d.sink_flag[1], d.aspect[0], d.aspect[1],
                d.hdmi_started ? "started" : "stopped", d.audio_mode);
}

// As /dev/kmsg shows a record: the final line feed goes, control bytes,
// bytes from DEL up and backslashes become \xNN.
std::string as_kmsg(std::string text) {
  if (!text.empty() && text.back() == '\n')
    text.pop_back();
  std::string shown;
  for (unsigned char c : text) {
    if (c < ' ' || c >= 127 || c == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

void take_log(void (*out)(const char *line)) {
  for (const std::string &entry : host::log())
    out(as_kmsg(entry).c_str());
  host::clear_log();
}

void take_calls(void (*out)(const char *line)) {
  for (u32 i = 0; i < sim::call_count(); ++i)
    out(sim::call(i));
  sim::clear_calls();
}

int open_path(const char *path, int flags) {
  return host::open(path, flags);
}

off_t seek(int fd, off_t offset, int whence) {
  return host::lseek(fd, offset, whence);
}

const diff_target model = {
    .open = open_path,
    .read = host::read,
    .write = host::write,
    .pread = host::pread,
    .pwrite = host::pwrite,
    .lseek = seek,
    .close = host::close,
    .list = list_dir,
    .poll = poll_now,
    .set_value = set_value,
    .set_failures = set_failures,
    .set_sink = set_sink,
    .set_drivers = set_drivers,
    .driver_state = driver_state,
    .take_log = take_log,
    .take_calls = take_calls,
};

} // namespace

int main(int argc, char **argv) {
  if (argc != 4 || (std::strcmp(argv[1], "4.4") != 0 && std::strcmp(argv[1], "6") != 0)) {
    std::fprintf(stderr, "usage: diff_host 4.4|6 SEED COUNT\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0); // a failure shows the operation it came in
  host::reset();
  host::set_kernel(std::strcmp(argv[1], "4.4") == 0 ? host::kernel::linux_4_4
                                                    : host::kernel::linux_6);
  if (stbtree_init() != 0)
    return 1;
  diff_run(&model, std::strtoull(argv[2], nullptr, 0), std::atoi(argv[3]));
  std::fflush(stdout);
  stbtree_exit();
  for (const std::string &v : host::violations())
    std::fprintf(stderr, "diff_host: violation: %s\n", v.c_str());
  for (const std::string &w : host::warnings())
    std::fprintf(stderr, "diff_host: kernel warning: %s", w.c_str());
  return host::violation_count() == 0 && host::warnings().empty() ? 0 : 1;
}
