// SPDX-License-Identifier: GPL-2.0
// The VFS facade: descriptors over procfs files, with the checks of the
// kernel's read/write/lseek paths (vfs_read, vfs_write, proc_reg_*) in
// their order, and libc's -1-and-errno results.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "host/internal.h"

namespace host {
namespace {

// Gives callers libc-like open, read, write, seek and close calls on integer descriptors over
// procfs entries. open resolves a path to an entry, wraps it in a file record and stores that in
// the descriptors map; later calls look the record up, run their checks in a fixed order and then
// call the entry's own file_operations. Read, write and seek errors travel inside as negative
// numbers and become -1 with errno at the public edge. The open, read, write, llseek and poll
// handlers run between begin_use and end_use. table_mutex guards only the map and the next number
// and is not held during a handler.
constexpr unsigned long max_rw_count = INT_MAX & ~4095UL; // MAX_RW_COUNT
// The largest whence that lseek lets through to a handler.
constexpr int seek_max = SEEK_HOLE;

std::mutex table_mutex;
std::map<int, std::shared_ptr<file>> descriptors;
// Only counts up until reset_files, so a closed number is not handed out again and a stale
// descriptor gives EBADF instead of reaching another file.
int next_descriptor = 3;

// Takes a positive error number; the -1 lets callers set errno and return in one statement.
long fail(int error) {
  errno = error;
  return -1;
}

// A kernel result: negative is an error number.
long to_libc(long result) {
  return result < 0 ? fail(static_cast<int>(-result)) : result;
}

// Returns a shared copy, so the record stays alive for the caller even if another thread closes
// the descriptor meanwhile.
std::shared_ptr<file> descriptor(int fd) {
  std::lock_guard lock(table_mutex);
  auto it = descriptors.find(fd);
  return it == descriptors.end() ? nullptr : it->second;
}

int install(std::shared_ptr<file> f) {
  std::lock_guard lock(table_mutex);
  int fd = next_descriptor++;
  descriptors[fd] = std::move(f);
  return fd;
}

bool is_dir(const file &f) {
  return S_ISDIR(f.pde->mode);
}

// An entry without operations gets an empty record, so callers test only the member they need. It
// is static because a reference to it is returned.
const file_operations &ops(const file &f) {
  static constexpr file_operations none{};
  return f.pde->fops != nullptr ? *f.pde->fops : none;
}

// proc_reg_read / proc_reg_write: -EIO once the entry is gone or without
// the operation.
template <typename Call> long while_in_use(file &f, Call call) {
  if (!detail::begin_use(f.pde.get()))
    return -EIO;
  long result = call();
  detail::end_use(f.pde.get());
  return result;
}

// rw_verify_area: a negative position, or one that the count would carry
// past the largest, is refused.
long verify_area(long long pos, std::size_t count) {
  // A count with its top bit set turns negative here. Past this test both values are at most
  // LLONG_MAX, so the unsigned sum below cannot wrap: position LLONG_MAX passes with count 0 and
  // is refused with count 1.
  if (static_cast<long long>(count) < 0 || pos < 0)
    return -EINVAL;
  if (static_cast<unsigned long long>(pos) + count > static_cast<unsigned long long>(LLONG_MAX))
    return -EINVAL;
  return 0;
}

// vfs_read, then the directory's generic_read_dir or procfs's proc_reg_read.
long read_at(file &f, void *buf, std::size_t count, long long *pos) {
  if (!f.readable)
    return -EBADF;
  if (long error = verify_area(*pos, count); error != 0)
    return error;
  // Tested after the mode and the area, so a directory read at a negative position gives EINVAL,
  // not EISDIR.
  if (is_dir(f))
    return -EISDIR;
  // Clamped only after verify_area saw the full count. With 4096-byte steps the limit is
  // 2147479552, so a larger request becomes a short one instead of an error.
  count = std::min<std::size_t>(count, max_rw_count);
  auto read = ops(f).read;
  if (read == nullptr)
    return -EIO;
  return while_in_use(f, [&] { return read(&f, static_cast<char *>(buf), count, pos); });
}

// Needs no directory test: open refuses every directory asked for with write access, so a
// directory's record is never writable and stops at EBADF.
long write_at(file &f, const void *buf, std::size_t count, long long *pos) {
  if (!f.writable)
    return -EBADF;
  if (long error = verify_area(*pos, count); error != 0)
    return error;
  count = std::min<std::size_t>(count, max_rw_count);
  auto write = ops(f).write;
  if (write == nullptr)
    return -EIO;
  auto *ubuf = static_cast<const char *>(buf);
  return while_in_use(f, [&] { return write(&f, ubuf, count, pos); });
}

// generic_file_llseek on a procfs directory: its size is 0 and procfs keeps
// the default largest offset of a file system without large files.
long long directory_llseek(file *f, long long offset, int whence) {
  constexpr long long eof = 0;
  constexpr long long max_offset = INT_MAX; // MAX_NON_LFS
  switch (whence) {
  case SEEK_END:
    offset += eof;
    break;
  case SEEK_CUR:
    // A query of the position returns before the range check and stores nothing.
    if (offset == 0)
      return f->f_pos;
    // Wraps instead of overflowing a signed value; a sum past LLONG_MAX comes out negative and is
    // refused below.
    offset = detail::wrapping_add(offset, f->f_pos);
    break;
  case SEEK_DATA:
  case SEEK_HOLE:
    // With eof 0 this holds for every offset, as a negative one becomes a huge unsigned value, so
    // both modes give ENXIO.
    if (static_cast<unsigned long long>(offset) >= eof)
      return -ENXIO;
    break;
  }
  if (offset < 0 || offset > max_offset)
    return -EINVAL;
  f->f_pos = offset;
  return offset;
}

// default_llseek for records without an llseek; procfs files have size 0.
long long default_llseek(file *f, long long offset, int whence) {
  if (whence == SEEK_CUR)
    offset = detail::wrapping_add(offset, f->f_pos);
  else if (whence != SEEK_SET && whence != SEEK_END)
    return -EINVAL;
  if (offset < 0)
    return -EINVAL;
  f->f_pos = offset;
  return offset;
}

int open_file(const std::shared_ptr<file> &f) {
  proc_dir_entry *pde = f->pde.get();
  if (!detail::begin_use(pde))
    return -ENOENT;
  const file_operations &fops = ops(*f);
  int result = fops.open != nullptr ? fops.open(&pde->ino, f.get()) : 0;
  // Recorded only after a successful open and only if there is a release; close relies on this
  // when it calls release without a null test.
  if (result == 0 && fops.release != nullptr)
    detail::add_opener(pde, f.get());
  detail::end_use(pde);
  return result;
}

// open_last_lookups and do_open with O_CREAT: the parents are walked, a
// trailing slash is refused, a missing name stays ENOENT (procfs's lookup
// gives no negative entry to create), and an existing entry is opened only
// without O_EXCL and if it is no directory.
int create_check(const std::string &path, int flags) {
  // Returns a positive error number or 0, unlike the negative results elsewhere. For "/a/b/" the
  // trimmed path is "/a/b", the parent looked up is "/a/." and the differing lengths then give
  // EISDIR. For "/b" the parent part is empty, and the added "/." makes it the root.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/')
    trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  const std::string last = trimmed.substr(slash == std::string::npos ? 0 : slash + 1);
  int error = 0;
  std::shared_ptr<proc_dir_entry> entry;
  if (last == "." || last == ".." || slash == std::string::npos) {
    entry = detail::resolve(path, &error);
  } else {
    if (detail::resolve(trimmed.substr(0, slash) + "/.", &error) == nullptr)
      return error;
    if (trimmed.size() != path.size())
      return EISDIR;
    entry = detail::resolve(trimmed, &error);
  }
  if (entry == nullptr)
    return error;
  // Comes before the directory test, so O_EXCL on an existing directory gives EEXIST.
  if ((flags & O_EXCL) != 0)
    return EEXIST;
  return S_ISDIR(entry->mode) ? EISDIR : 0;
}

} // namespace

int open(const std::string &path, int flags) {
  if ((flags & O_CREAT) != 0) {
    if (int error = create_check(path, flags); error != 0)
      return static_cast<int>(fail(error));
  }
  int error = 0;
  auto pde = detail::resolve(path, &error);
  if (pde == nullptr)
    return static_cast<int>(fail(error));
  if ((flags & O_DIRECTORY) != 0 && !S_ISDIR(pde->mode))
    return static_cast<int>(fail(ENOTDIR));
  // may_open: the access mode 3 and O_TRUNC ask for write permission too.
  int access = flags & O_ACCMODE;
  // Access mode 3 counts as writing here, yet sets neither readable nor writable below, so such a
  // descriptor opens on a file but each read or write gives EBADF.
  bool may_write = access != O_RDONLY || (flags & O_TRUNC) != 0;
  if (S_ISDIR(pde->mode) && may_write)
    return static_cast<int>(fail(EISDIR));
  auto f = std::make_shared<file>();
  f->pde = pde;
  f->readable = access == O_RDONLY || access == O_RDWR;
  f->writable = access == O_WRONLY || access == O_RDWR;
  // Directories run no open handler and record no opener; close skips them in the same way.
  if (!is_dir(*f)) {
    if (int result = open_file(f); result != 0)
      return static_cast<int>(fail(result < 0 ? -result : EINVAL));
  }
  return install(std::move(f));
}

ssize_t read(int fd, void *buf, std::size_t count) {
  auto f = descriptor(fd);
  if (f == nullptr)
    return fail(EBADF);
  // The handler moves a local copy, which is stored back only on success, so a failed read leaves
  // the position as it was.
  long long pos = f->f_pos;
  long result = read_at(*f, buf, count, &pos);
  if (result >= 0)
    f->f_pos = pos;
  return to_libc(result);
}

// pread64 and pwrite64 check the offset before the descriptor.
ssize_t pread(int fd, void *buf, std::size_t count, off_t offset) {
  if (offset < 0)
    return fail(EINVAL);
  auto f = descriptor(fd);
  if (f == nullptr)
    return fail(EBADF);
  long long pos = offset;
  return to_libc(read_at(*f, buf, count, &pos));
}

ssize_t write(int fd, const void *buf, std::size_t count) {
  auto f = descriptor(fd);
  if (f == nullptr)
    return fail(EBADF);
  long long pos = f->f_pos;
  long result = write_at(*f, buf, count, &pos);
  if (result >= 0)
    f->f_pos = pos;
  return to_libc(result);
}

ssize_t pwrite(int fd, const void *buf, std::size_t count, off_t offset) {
  if (offset < 0)
    return fail(EINVAL);
  auto f = descriptor(fd);
  if (f == nullptr)
    return fail(EBADF);
  // Precedes the checks in write_at, so a file without positioned writes gives ESPIPE even when it
  // was not opened for writing.
  if (!f->positioned_write)
    return fail(ESPIPE);
  long long pos = offset;
  return to_libc(write_at(*f, buf, count, &pos));
}

off_t lseek(int fd, off_t offset, int whence) {
  auto f = descriptor(fd);
  if (f == nullptr)
    return fail(EBADF);
  if (whence < 0 || whence > seek_max)
    return fail(EINVAL);
  if (is_dir(*f))
    return to_libc(directory_llseek(f.get(), offset, whence));
  auto llseek = ops(*f).llseek != nullptr ? ops(*f).llseek : default_llseek;
  // Stays the result when begin_use fails because the entry is gone.
  long long result = -EINVAL;
  if (detail::begin_use(f->pde.get())) {
    result = llseek(f.get(), offset, whence);
    detail::end_use(f->pde.get());
  }
  return result < 0 ? fail(static_cast<int>(-result)) : result;
}

int close(int fd) {
  std::shared_ptr<file> f;
  {
    std::lock_guard lock(table_mutex);
    auto it = descriptors.find(fd);
    if (it == descriptors.end())
      return static_cast<int>(fail(EBADF));
    // Moved out and erased under the lock, then released after it is dropped: a second close
    // already finds nothing, and the release handler may use the table without deadlocking.
    f = std::move(it->second);
    descriptors.erase(it);
  }
  if (!is_dir(*f) && detail::take_opener(f.get()))
    ops(*f).release(&f->pde->ino, f.get());
  return 0;
}

int stat(const std::string &path, file_status *status) {
  int error = 0;
  auto pde = detail::resolve(path, &error);
  if (pde == nullptr)
    return static_cast<int>(fail(error));
  status->mode = pde->mode;
  return 0;
}

// Failure is an empty vector with errno set, so the vector alone does not tell it from an empty
// directory.
std::vector<std::string> list(const std::string &path) {
  int error = 0;
  auto pde = detail::resolve(path, &error);
  if (pde == nullptr) {
    fail(error);
    return {};
  }
  if (!S_ISDIR(pde->mode)) {
    fail(ENOTDIR);
    return {};
  }
  return detail::names_of(*pde);
}

std::string read_file(const std::string &path, std::size_t chunk) {
  int fd = open(path, O_RDONLY);
  if (fd < 0)
    throw std::system_error(errno, std::generic_category(), "open " + path);
  std::string text;
  std::vector<char> buf(chunk);
  // Only a read of 0 ends the text; a short read does not. Ten bytes through a chunk of 4 arrive
  // as 4, 4, 2 and then 0.
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int error = errno;
      close(fd);
      throw std::system_error(error, std::generic_category(), "read " + path);
    }
    if (n == 0)
      break;
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

write_result write_file(const std::string &path, const std::string &bytes) {
  int fd = open(path, O_WRONLY);
  if (fd < 0)
    return {-1, errno};
  // One write call without a retry, so a short count reaches the caller as it is.
  ssize_t result = write(fd, bytes.data(), bytes.size());
  int error = result < 0 ? errno : 0;
  close(fd);
  return {result, error};
}

namespace detail {

std::shared_ptr<file> file_of(int fd) {
  return descriptor(fd);
}

unsigned int vfs_poll(file &f, poll_table *table) {
  constexpr unsigned int default_mask = POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM;
  auto poll = is_dir(f) ? nullptr : ops(f).poll;
  // The order matters: begin_use runs only when there is a handler, so each successful one is
  // matched by the end_use below.
  if (poll == nullptr || !begin_use(f.pde.get()))
    return default_mask;
  unsigned int mask = poll(&f, table);
  end_use(f.pde.get());
  return mask;
}

// Drops every descriptor without calling release (the test that opened them
// is over); their records are freed.
void reset_files() {
  std::map<int, std::shared_ptr<file>> dropped;
  {
    std::lock_guard lock(table_mutex);
    // Swapped out so that the cleanup below runs without the lock.
    dropped.swap(descriptors);
    next_descriptor = 3;
  }
  for (auto &[fd, f] : dropped) {
    // The result is ignored on purpose: the opener is forgotten and release is not called.
    take_opener(f.get());
    drop_seq_file(f.get());
  }
}

} // namespace detail
} // namespace host
