// SPDX-License-Identifier: GPL-2.0
// Single-record sequential files: single_open, seq_read, seq_lseek and
// single_release as fs/seq_file.c has them, specialised to single_open's
// iterator (one record at index 0). The buffer starts at a page and doubles
// when a show overflows it, which runs the show again, as the kernel does.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/internal.h"

namespace host {
namespace {

constexpr std::size_t page_size = 4096;
void *const start_token = reinterpret_cast<void *>(1); // SEQ_START_TOKEN

std::atomic<int> live_records{0};
std::atomic<kernel> followed{kernel::linux_4_4};

seq_file *record_of(file *f, const char *operation) {
  auto *m = static_cast<seq_file *>(f->private_data);
  if (m == nullptr)
    detail::record_violation(std::string(operation) +
                             " of a file that has no sequential-file record (an oops)");
  return m;
}

bool overflowed(const seq_file &m) {
  return m.count == m.buf.size();
}

void grow(seq_file &m) {
  m.buf.assign(m.buf.size() * 2, 0);
  m.count = 0;
}

int run_show(seq_file &m) {
  if (m.buf.empty())
    m.buf.resize(page_size);
  m.count = 0;
  m.in_show = true;
  int result = m.show(&m, start_token);
  m.in_show = false;
  return result;
}

// The record into the buffer, again with a doubled buffer until it fits.
// Negative: the show's error. Otherwise m.count bytes are ready (0 for an
// empty or skipped record).
int show_record(seq_file &m) {
  for (;;) {
    int result = run_show(m);
    if (result < 0)
      return result;
    if (result > 0)
      m.count = 0;
    if (!overflowed(m) || m.count == 0)
      return 0;
    grow(m);
  }
}

// traverse(): positions the record at `offset`, showing it when offset > 0.
long traverse(seq_file &m, long long offset) {
  m.count = 0;
  m.from = 0;
  m.index = 0;
  if (offset == 0)
    return 0;
  int result = run_show(m);
  if (result < 0)
    return result;
  if (result > 0)
    m.count = 0;
  if (overflowed(m) && m.count != 0) {
    grow(m);
    return -EAGAIN;
  }
  if (static_cast<long long>(m.count) > offset) {
    m.from = static_cast<std::size_t>(offset);
    m.count -= m.from;
    return 0;
  }
  m.count = 0;
  m.index = 1; // past the one record
  return 0;
}

long traverse_to(seq_file &m, long long offset) {
  long result;
  while ((result = traverse(m, offset)) == -EAGAIN) {
  }
  return result;
}

std::size_t take_buffered(seq_file &m, char *&out, unsigned long &size, std::size_t at) {
  std::size_t n = std::min<std::size_t>(m.count, size);
  std::memcpy(out, m.buf.data() + at, n);
  m.count -= n;
  out += n;
  size -= n;
  return n;
}

long read_record(seq_file &m, char *out, unsigned long size, long long *pos) {
  if (followed == kernel::linux_6 && *pos == 0) {
    m.index = 0;
    m.count = 0;
  }
  if (*pos != m.read_pos) {
    if (long error = traverse_to(m, *pos); error != 0) {
      m.read_pos = 0;
      m.index = 0;
      m.count = 0;
      return error;
    }
    m.read_pos = *pos;
  }
  std::size_t copied = 0;
  long error = 0;
  const bool buffered = m.count != 0;
  if (buffered) {
    std::size_t n = take_buffered(m, out, size, m.from);
    m.from += n;
    copied += n;
    if (m.count == 0)
      ++m.index;
  }
  // What was asked came from the buffer (a read of 0 bytes too): done, the
  // buffer and its place kept.
  if ((!buffered || size != 0) && m.index == 0) {
    error = show_record(m);
    if (error == 0 && m.count != 0) {
      std::size_t n = take_buffered(m, out, size, 0);
      copied += n;
      m.from = n;
      m.index = m.count == 0 ? 1 : 0;
    } else if (error == 0) {
      m.index = 1; // an empty record: past it
    } else {
      m.count = 0;
    }
  }
  if (copied == 0)
    return error;
  *pos += static_cast<long long>(copied);
  m.read_pos += static_cast<long long>(copied);
  return static_cast<long>(copied);
}

} // namespace

long seq_read(struct file *f, char *buf, unsigned long count, long long *pos) {
  seq_file *m = record_of(f, "read");
  if (m == nullptr)
    return -EFAULT;
  if (followed == kernel::linux_6 && count == 0)
    return 0;
  std::lock_guard lock(m->lock);
  return read_record(*m, buf, count, pos);
}

long long seq_lseek(struct file *f, long long offset, int whence) {
  seq_file *m = record_of(f, "llseek");
  if (m == nullptr)
    return -EINVAL;
  std::lock_guard lock(m->lock);
  if (whence == SEEK_CUR)
    offset = detail::wrapping_add(offset, f->f_pos);
  else if (whence != SEEK_SET)
    return -EINVAL;
  if (offset < 0)
    return -EINVAL;
  if (offset == m->read_pos) {
    f->f_pos = offset;
    return offset;
  }
  if (long error = traverse_to(*m, offset); error != 0) {
    f->f_pos = 0;
    m->read_pos = 0;
    m->index = 0;
    m->count = 0;
    return error;
  }
  m->read_pos = offset;
  f->f_pos = offset;
  return offset;
}

int single_release(struct inode *, struct file *f) {
  if (record_of(f, "release") != nullptr)
    detail::drop_seq_file(f);
  return 0;
}

const file_operations operations = {
    .open = call_proc_open,
    .read = seq_read,
    .llseek = seq_lseek,
    .write = call_proc_write,
    .release = single_release,
    .poll = detail::home_poll,
};

void set_kernel(kernel version) {
  followed = version;
}
kernel current_kernel() {
  return followed;
}
int open_seq_files() {
  return live_records;
}

namespace detail {

void drop_seq_file(file *f) {
  auto *m = static_cast<seq_file *>(f->private_data);
  if (m == nullptr)
    return;
  f->private_data = nullptr;
  delete m;
  --live_records;
}

void reset_seq_files() {
  followed = kernel::linux_4_4;
  live_records = 0;
}

} // namespace detail
} // namespace host

extern "C" {

int stb_single_open(struct file *file, stb_show_fn show, void *data) {
  if (file->private_data != nullptr)
    host::detail::record_violation("single_open of a file that already has a record (a leak)");
  auto *m = new seq_file;
  m->show = show;
  m->private_data = data;
  file->private_data = m;
  file->positioned_write = false;
  ++host::live_records;
  return 0;
}

void *stb_seq_private(const struct seq_file *m) {
  return m->private_data;
}

struct seq_file *stb_file_seq(const struct file *file) {
  return static_cast<seq_file *>(file->private_data);
}

int stb_seq_poll_event(const struct seq_file *m) {
  return __atomic_load_n(&m->poll_event, __ATOMIC_RELAXED);
}

void stb_seq_set_poll_event(struct seq_file *m, int event) {
  __atomic_store_n(&m->poll_event, event, __ATOMIC_RELAXED);
}

// seq_write: the bytes fit only with room to spare; otherwise the record is
// marked overflowed and the read shows it again into a bigger buffer.
void stb_seq_write(struct seq_file *m, const char *bytes, unsigned long len) {
  if (!m->in_show)
    host::detail::record_violation("seq_write outside the record's show");
  if (m->count + len < m->buf.size()) {
    std::memcpy(m->buf.data() + m->count, bytes, len);
    m->count += len;
  } else {
    m->count = m->buf.size();
  }
}

} // extern "C"
