// SPDX-License-Identifier: GPL-2.0
// The operation fuzzer: each input decodes into steps on a freshly booted
// host model with the module loaded (open one of the 83 files, write 0 to
// 1,100 bytes of anything, read, seek, close, read a whole file, call
// stbtree_set_value with any path and text, make a vendor function fail or
// go missing, fail allocations, change the drivers' state, unload or load),
// and the tree is checked after every step (tree_model).
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <set>
#include <string>
#include <unistd.h>

#include "host/host_model.h"
#include "sim/vendor_sim.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/tree_model.h"

namespace {

constexpr std::size_t slot_count = 4;
constexpr std::size_t write_limit = 1100;
constexpr std::size_t read_limit = 1200;

// An open descriptor and what its reads may return.
struct slot {
  int fd = -1;
  std::size_t row = 0;
  std::size_t first_text = 0; // the row's text at open, in its history
  long long pos = 0;
  bool readable = false;
  bool writable = false;
  unsigned generation = 0;
};

class run {
public:
  run(fuzz_input &in, tree_model &model) : in_(in), model_(model) {}

  void steps();

private:
  void start();
  void step();
  void open_file();
  void write_file();
  void read_file();
  void seek_file();
  void close_file();
  void read_whole();
  void set_value();
  void vendor_function();
  void driver_state();
  void unload_or_load();
  void finish();

  slot &pick_slot() { return slots_[in_.byte() % slot_count]; }
  std::size_t pick_file() { return model_.file_row(in_.byte() % model_.file_count()); }
  bool stale(const slot &s) const {
    return !model_.loaded() || s.generation != model_.generation();
  }
  void close_slot(slot &s);
  void check_slice(const slot &s, const std::string &got);
  int live_slots() const;

  fuzz_input &in_;
  tree_model &model_;
  slot slots_[slot_count];
  void driver_faults();

  std::set<std::string> failing_;
  std::set<std::string> missing_;
  std::uint8_t first_ = 0;
};

// Every input starts from the state after boot and insmod. The first byte
// picks the kernel whose sequential-file read the model follows: 4.4 or
// 6.x, both kernels the module runs on.
void run::steps() {
  start();
  while (!in_.empty()) {
    step();
    model_.check();
    FUZZ_CHECK(host::open_seq_files() == live_slots(), "a sequential-file record leaked");
  }
  finish();
}

// Between inputs the module stays loaded (a load costs more than most
// inputs): the drivers, the symbols and the module's texts are put back.
void run::start() {
  sim::reset();
  for (const sim::function &f : sim::functions)
    host::add_symbol(f.symbol, reinterpret_cast<unsigned long>(f.address));
  first_ = in_.byte();
  host::set_kernel(first_ % 2 == 1 ? host::kernel::linux_6 : host::kernel::linux_4_4);
  model_.restart();
  model_.check();
}

// Loads and unloads cost the most; they come once in 32 steps.
void run::step() {
  switch (in_.byte() % 32) {
  case 0 ... 4:
    return open_file();
  case 5 ... 11:
    return write_file();
  case 12 ... 15:
    return read_file();
  case 16 ... 17:
    return seek_file();
  case 18 ... 19:
    return close_file();
  case 20 ... 21:
    return read_whole();
  case 22 ... 24:
    return set_value();
  case 25 ... 27:
    return vendor_function();
  case 28:
    return model_.fail_allocations(1 + in_.byte() % 2);
  case 29 ... 30:
    return driver_state();
  default:
    return unload_or_load();
  }
}

void run::open_file() {
  slot &s = pick_slot();
  close_slot(s);
  const std::size_t r = pick_file();
  static constexpr int modes[] = {O_RDONLY, O_WRONLY, O_RDWR};
  const int mode = modes[in_.byte() % 3];
  const std::string path = std::string("/proc/") + model_.row(r).path;
  const int fd = host::open(path, mode);
  if (!model_.loaded()) {
    FUZZ_CHECK(fd == -1 && errno == ENOENT, path + " opens while unloaded");
    return;
  }
  FUZZ_CHECK(fd >= 0, path + " does not open");
  s = {fd,
       r,
       model_.row(r).history.size() - 1,
       0,
       mode != O_WRONLY,
       mode != O_RDONLY,
       model_.generation()};
}

// With bit 2 of the slot byte, the write leaves the buffer's last byte out,
// so that a handler that takes a byte more than it is given shows.
void run::write_file() {
  const std::uint8_t which = in_.byte();
  slot &s = slots_[which % slot_count];
  if (s.fd < 0)
    return;
  const std::string buffer = in_.text(write_limit);
  const bool short_count = (which & 4) != 0 && !buffer.empty();
  const std::string bytes = buffer.substr(0, buffer.size() - (short_count ? 1 : 0));
  model_.before_write();
  const long result = host::write(s.fd, buffer.data(), bytes.size());
  const int error = result < 0 ? errno : 0;
  if (!s.writable) {
    FUZZ_CHECK(result == -1 && error == EBADF, "a write on a read-only descriptor");
  } else if (stale(s)) {
    FUZZ_CHECK(result == -1 && error == EIO, "a write to a removed file");
  } else {
    model_.wrote(s.row, bytes, result, error);
  }
}

// Whatever an open reader gets is a piece of one whole text that the file
// held since it was opened, at the reader's position.
void run::check_slice(const slot &s, const std::string &got) {
  const auto &history = model_.row(s.row).history;
  const auto at = static_cast<std::size_t>(s.pos);
  for (std::size_t i = s.first_text; i < history.size(); ++i) {
    const std::string &text = history[i];
    if (got.empty() ? text.size() <= at
                    : text.size() >= at + got.size() && text.compare(at, got.size(), got) == 0)
      return;
  }
  fuzz_fault(model_.row(s.row).path + ": a read at " + std::to_string(at) + " gave '" + got +
             "', a piece of no text the file held");
}

void run::read_file() {
  slot &s = pick_slot();
  if (s.fd < 0)
    return;
  const std::size_t asked = in_.u16() % read_limit;
  std::string buf(asked, '\0');
  const long result = host::read(s.fd, buf.data(), buf.size());
  const int error = result < 0 ? errno : 0;
  if (!s.readable) {
    FUZZ_CHECK(result == -1 && error == EBADF, "a read on a write-only descriptor");
    return;
  }
  if (stale(s)) {
    FUZZ_CHECK(result == -1 && error == EIO, "a read of a removed file");
    return;
  }
  FUZZ_CHECK(result >= 0 && static_cast<std::size_t>(result) <= buf.size(),
             "a read returned " + std::to_string(result));
  buf.resize(static_cast<std::size_t>(result));
  if (asked > 0)
    check_slice(s, buf);
  s.pos += result;
}

void run::seek_file() {
  slot &s = pick_slot();
  if (s.fd < 0)
    return;
  const long long offset = static_cast<std::int16_t>(in_.u16());
  static constexpr int whences[] = {SEEK_SET, SEEK_CUR, SEEK_END, 7};
  const int whence = whences[in_.byte() % 4];
  const off_t result = host::lseek(s.fd, offset, whence);
  if (stale(s)) {
    FUZZ_CHECK(result == -1, "a seek in a removed file succeeded");
    return;
  }
  // The sequential file's seek: from the start or from here, never before 0.
  const long long target = whence == SEEK_CUR ? s.pos + offset : offset;
  if ((whence == SEEK_SET || whence == SEEK_CUR) && target >= 0) {
    FUZZ_CHECK(result == target,
               "a seek to " + std::to_string(target) + " gave " + std::to_string(result));
    s.pos = target;
  } else {
    FUZZ_CHECK(result == -1 && errno == EINVAL, "a seek that must fail succeeded");
  }
}

void run::close_file() {
  close_slot(pick_slot());
}

void run::close_slot(slot &s) {
  if (s.fd < 0)
    return;
  FUZZ_CHECK(host::close(s.fd) == 0, "close failed");
  s = {};
}

void run::read_whole() {
  const std::size_t r = pick_file();
  const std::size_t chunk = 1 + in_.byte();
  const std::string path = std::string("/proc/") + model_.row(r).path;
  const int fd = host::open(path, O_RDONLY);
  if (!model_.loaded()) {
    FUZZ_CHECK(fd == -1, path + " opens while unloaded");
    return;
  }
  std::string text;
  std::string buf(chunk, '\0');
  long n;
  while ((n = host::read(fd, buf.data(), chunk)) > 0)
    text.append(buf.data(), static_cast<std::size_t>(n));
  FUZZ_CHECK(n == 0, path + ": a read failed");
  host::close(fd);
  FUZZ_CHECK(text == model_.row(r).text,
             path + ": read '" + text + "', holds '" + model_.row(r).text + "'");
}

// Any path: a row's own, one a byte longer or shorter, or any bytes.
void run::set_value() {
  if (!model_.loaded())
    return;
  const std::uint8_t how = in_.byte();
  std::string path;
  if (how % 2 == 0) {
    path = model_.row(in_.byte() % model_.row_count()).path;
    if (how % 8 == 2)
      path += static_cast<char>(in_.byte());
    else if (how % 8 == 4)
      path.pop_back();
  } else {
    path = in_.bytes(how % 128);
  }
  const std::string text = in_.text(write_limit);
  model_.set_value(path.c_str(), text.c_str());
}

// A vendor function starts failing, goes missing, or comes back whole.
void run::vendor_function() {
  const sim::function &f = sim::functions[in_.byte() % sim::function_count];
  switch (in_.byte() % 3) {
  case 0:
    failing_.insert(f.symbol);
    break;
  case 1:
    missing_.insert(f.symbol);
    host::remove_symbol(f.symbol);
    break;
  default:
    failing_.erase(f.symbol);
    missing_.erase(f.symbol);
    host::add_symbol(f.symbol, reinterpret_cast<unsigned long>(f.address));
    break;
  }
  driver_faults();
}

void run::driver_faults() {
  std::string failing;
  for (const std::string &symbol : failing_)
    failing += symbol + " ";
  std::string missing;
  for (const std::string &symbol : missing_)
    missing += symbol + " ";
  sim::set_failures(failing.c_str());
  model_.set_driver_faults(rule_mask_of(failing.c_str()), rule_mask_of(missing.c_str()));
}

// The displays' formats, the HDR output type, the sink's flags and, with
// them, how much of the window record the driver fills (the value's high
// four bits: none, all; else 6 bytes each).
void run::driver_state() {
  const std::uint8_t value = in_.byte();
  switch (in_.byte() % 4) {
  case 0:
    sim::drivers.format[0] = value;
    break;
  case 1:
    sim::drivers.format[1] = value;
    break;
  case 2:
    sim::drivers.output = value % 6;
    break;
  default:
    sim::drivers.sink_flag[0] = value & 3;
    sim::drivers.sink_flag[1] = value >> 2 & 3;
    sim::drivers.window_filled = value >> 4 == 0 ? sim::window_attr_size : (value >> 4) * 6u;
    break;
  }
}

void run::unload_or_load() {
  if (model_.loaded())
    model_.unload();
  else
    model_.load();
}

int run::live_slots() const {
  int live = 0;
  for (const slot &s : slots_)
    live += s.fd >= 0 && !stale(s) ? 1 : 0;
  return live;
}

// The input's files are closed; a module it left unloaded is loaded afresh
// by the next input's start.
// Each step reads back the files it wrote and the ones after them; one
// input in 16 (by its first byte) reads back every file at its end too.
void run::finish() {
  for (slot &s : slots_)
    close_slot(s);
  model_.check(first_ < 16);
  FUZZ_CHECK(host::open_seq_files() == 0, "a sequential-file record outlived its file");
}

tree_model &model() {
  static tree_model loaded_once;
  return loaded_once;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  host::reset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz_input in(data, size);
  run(in, model()).steps();
  return 0;
}
