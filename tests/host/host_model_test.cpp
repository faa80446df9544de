// SPDX-License-Identifier: GPL-2.0
// The host model itself: where the module's behaviour depends on the kernel,
// the model must behave as the kernel does. A fake show and fake private
// data stand in for the core.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/host_model.h"
#include "sim/vendor_sim.h"

namespace {

// ---- a fake file: its text, the show's result and how often it ran

struct fake_text {
  // The show reads this text each time it runs, so a test changes it between reads to tell
  // buffered output from a new show.
  std::string text;
  int result = 0;
  int shows = 0;
};

// Writes the text before it returns the result, so a failing show leaves partial output behind,
// which the reader must not be given.
int fake_show(seq_file *m, void *) {
  auto *t = static_cast<fake_text *>(stb_seq_private(m));
  ++t->shows;
  stb_seq_write(m, t->text.data(), t->text.size());
  return t->result;
}

// Carries the data given to create_file over to the show: it comes from the inode here and is
// found again as the sequential file's private data.
int fake_open(inode *node, file *f) {
  return stb_single_open(f, fake_show, stb_pde_data(node));
}

// What the last write call got.
struct write_call {
  // The defaults show whether the handler ran: a first write hands over position 0, which differs
  // from -1, and a count still 0 after a write of 1 byte means the call never got here.
  const char *ubuf = nullptr;
  unsigned long count = 0;
  long long pos = -1;
  long result = 0;
} last_write;

// Neither reads the buffer nor moves the position; it returns what the test put into
// last_write.result beforehand.
long fake_write(file *, const char *ubuf, unsigned long count, long long *pos) {
  last_write.ubuf = ubuf;
  last_write.count = count;
  last_write.pos = *pos;
  return last_write.result;
}

// The members are set by position, so their order must follow the declaration of file_operations.
const host::file_operations fake_ops = {
    fake_open, host::seq_read, host::seq_lseek, fake_write, host::single_release, nullptr,
};

// Each test starts from the model's boot state and drives it directly, with the fake file in place
// of the module's own entries.
class host_model : public ::testing::Test {
protected:
  // last_write is a global of this file that host::reset knows nothing of, so it is cleared
  // separately.
  void SetUp() override {
    host::reset();
    last_write = {};
  }
  // Entries and open files hold pointers to a fake_text that is local to the test body, so none
  // may be left for the next test.
  void TearDown() override { host::reset(); }

  int open_fake(fake_text &t, int flags = O_RDONLY) {
    // The entry is created just once, as registering the name again would fail; a later call opens
    // the existing one, perhaps with other flags.
    if (host::find("/proc/fake") == nullptr)
      host::create_file("fake", 0666, nullptr, &fake_ops, &t);
    return host::open("/proc/fake", flags);
  }

  // Returns the bytes actually read, so a short read gives a shorter string. An error fails the
  // test here and gives an empty string.
  static std::string read_some(int fd, std::size_t n) {
    std::string buf(n, '\0');
    ssize_t got = host::read(fd, buf.data(), n);
    EXPECT_GE(got, 0) << std::strerror(errno);
    buf.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return buf;
  }

  // For tests whose calls are all allowed: the model recorded neither a broken locking or memory
  // rule nor a kernel warning.
  static void expect_clean() {
    EXPECT_EQ(host::violation_count(), 0u);
    EXPECT_TRUE(host::warnings().empty());
  }
};

// ---- sequential read

TEST_F(host_model, kept_open_reader_sees_the_text_of_its_first_read) {
  fake_text t{"hello\n"};
  int fd = open_fake(t);
  // The first read runs the show and buffers all 6 bytes, although it asks for 2.
  EXPECT_EQ(read_some(fd, 2), "he");
  t.text = "changed";
  EXPECT_EQ(read_some(fd, 100), "llo\n");
  EXPECT_EQ(read_some(fd, 100), "");
  // Reading on at the end must stay at the end; a new show here would hand out "changed".
  EXPECT_EQ(read_some(fd, 100), "");
  EXPECT_EQ(t.shows, 1);
  EXPECT_EQ(host::close(fd), 0);
  // A new open has a buffer of its own and so shows the current text.
  EXPECT_EQ(host::read_file("/proc/fake"), "changed");
  EXPECT_EQ(host::open_seq_files(), 0);
  expect_clean();
}

// A read of 0 bytes in the middle of a record: 4.4 leaves the buffer and
// its place alone; 6.x returns before touching anything. Either way the
// next read goes on where the last one stopped, without a new show.
TEST_F(host_model, a_read_of_nothing_keeps_the_readers_place) {
  for (host::kernel version : {host::kernel::linux_4_4, host::kernel::linux_6}) {
    host::set_kernel(version);
    fake_text t{"bestfit"};
    int fd = open_fake(t);
    EXPECT_EQ(read_some(fd, 3), "bes");
    t.text = "changed";
    // The text has changed by now, so a reader that lost its place or its buffer would give
    // letters of "changed" in the next read.
    EXPECT_EQ(read_some(fd, 0), "");
    EXPECT_EQ(read_some(fd, 3), "tfi");
    EXPECT_EQ(t.shows, 1);
    EXPECT_EQ(host::close(fd), 0);
  }
  expect_clean();
}

TEST_F(host_model, seek_to_start_or_elsewhere_shows_again_but_not_to_the_read_position) {
  fake_text t{"abcdef"};
  int fd = open_fake(t);
  EXPECT_EQ(read_some(fd, 3), "abc");
  // 3 is where the first read stopped, so nothing moves and the old buffer goes on to serve "def"
  // after the text has changed.
  EXPECT_EQ(host::lseek(fd, 3, SEEK_SET), 3);
  EXPECT_EQ(t.shows, 1) << "a seek to the read position keeps the buffer";
  t.text = "ABCDEF";
  EXPECT_EQ(read_some(fd, 100), "def");
  EXPECT_EQ(host::lseek(fd, 0, SEEK_SET), 0);
  EXPECT_EQ(read_some(fd, 100), "ABCDEF");
  t.text = "123456";
  // The position is 6 after the whole text was read, and 6 - 4 = 2, so the read starts at the
  // third character.
  EXPECT_EQ(host::lseek(fd, -4, SEEK_CUR), 2);
  EXPECT_EQ(read_some(fd, 100), "3456");
  // One show for the first read, one for the return to 0 and one for the move to 2.
  EXPECT_EQ(t.shows, 3);
  host::close(fd);
}

TEST_F(host_model, pread_at_another_position_shows_again) {
  fake_text t{"first"};
  int fd = open_fake(t);
  EXPECT_EQ(read_some(fd, 100), "first");
  t.text = "second";
  char buf[16] = {};
  // The earlier read left the read position at 5, so offset 0 is another position and brings a new
  // show.
  EXPECT_EQ(host::pread(fd, buf, sizeof buf, 0), 6);
  EXPECT_STREQ(buf, "second");
  // Offset 10 lies beyond the 6 bytes of "second", which is an end of file and no error.
  EXPECT_EQ(host::pread(fd, buf, sizeof buf, 10), 0);
  host::close(fd);
}

TEST_F(host_model, seek_checks_whence_and_offset) {
  fake_text t{"x"};
  int fd = open_fake(t);
  // A sequential file knows no end to seek from, and the two other cases would give position -1,
  // as the file stands at 0.
  for (auto [offset, whence] : {std::pair{0, SEEK_END}, {-1, SEEK_SET}, {-1, SEEK_CUR}}) {
    errno = 0;
    EXPECT_EQ(host::lseek(fd, offset, whence), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  // From position 0 the sum would be just LLONG_MAX; starting at 1 makes it overflow.
  ASSERT_EQ(host::lseek(fd, 1, SEEK_SET), 1);
  EXPECT_EQ(host::lseek(fd, LLONG_MAX, SEEK_CUR), -1) << "the sum wraps to a negative offset";
  EXPECT_EQ(errno, EINVAL);
  host::close(fd);
}

TEST_F(host_model, failing_show_is_the_read_error_and_is_retried) {
  // The show writes "partial" and then returns -1, which is -EPERM; the read must give the error
  // and none of the text.
  fake_text t{"partial", -1};
  int fd = open_fake(t);
  char buf[16];
  EXPECT_EQ(host::read(fd, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EPERM);
  // The same descriptor is used again: the failure is not remembered, and the next read runs the
  // show afresh.
  t.result = 0;
  EXPECT_EQ(read_some(fd, 16), "partial");
  host::close(fd);
}

TEST_F(host_model, output_beyond_a_page_is_shown_again_into_a_bigger_buffer) {
  // 5000 bytes do not fit a first buffer of one 4096-byte page, so that show is thrown away and
  // repeated into a larger one.
  fake_text t{std::string(5000, 'z')};
  host::create_file("fake", 0666, nullptr, &fake_ops, &t);
  EXPECT_EQ(host::read_file("/proc/fake", 1000), t.text);
  // The reads of 1000 bytes after the first are served from the buffer and add no shows.
  EXPECT_EQ(t.shows, 2);
}

// An empty output: 4.4 serves its end from the buffer state, 6.x shows again
// at position 0.
TEST_F(host_model, reread_after_an_empty_output_depends_on_the_kernel) {
  for (auto [version, expected] :
       {std::pair{host::kernel::linux_4_4, ""}, std::pair{host::kernel::linux_6, "now"}}) {
    // Drops the entry and descriptor of the round before, so that open_fake registers this round's
    // text.
    host::reset();
    host::set_kernel(version);
    fake_text t{""};
    int fd = open_fake(t);
    EXPECT_EQ(read_some(fd, 10), "");
    t.text = "now";
    // The position is still 0 after an empty output, which is why the two kernels can differ here.
    EXPECT_EQ(read_some(fd, 10), expected);
    host::close(fd);
  }
}

// ---- procfs tree

TEST_F(host_model, boot_tree_holds_bus_and_entries_get_kernel_modes) {
  EXPECT_EQ(host::list("/proc"), std::vector<std::string>{"bus"});
  int data = 0;
  proc_dir_entry *dir = stb_proc_mkdir("stb", nullptr);
  ASSERT_NE(dir, nullptr);
  proc_dir_entry *b = stb_proc_create_data("b", 0666, dir, &data);
  // Created without permission bits and without data, as the counterpart to "b", which has both.
  proc_dir_entry *a = stb_proc_create_data("a", 0, dir, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(a, nullptr);
  stb_proc_create_data("aa", 0, dir, nullptr);
  // A single byte above the ASCII range: it must sort after "b", which holds only if bytes are
  // compared as unsigned. Its length of 1 puts it before "aa".
  stb_proc_create_data("\xe9", 0, dir, nullptr);
  EXPECT_EQ(dir->mode, S_IFDIR | 0555u);
  EXPECT_EQ(b->mode, S_IFREG | 0666u);
  EXPECT_EQ(a->mode, S_IFREG | 0444u) << "no permission bits: read-only";
  EXPECT_EQ(b->fops, &host::operations);
  EXPECT_EQ(b->data, &data);
  EXPECT_EQ(b->parent, dir);
  EXPECT_EQ(host::list("/proc/stb"), (std::vector<std::string>{"a", "b", "\xe9", "aa"}))
      << "procfs lists by name length, then bytes, not in creation order";
  host::file_status st{};
  ASSERT_EQ(host::stat("/proc/stb/b", &st), 0);
  EXPECT_EQ(st.mode, S_IFREG | 0666u);
  expect_clean();
}

TEST_F(host_model, slash_in_a_name_resolves_below_the_parent) {
  proc_dir_entry *stb = stb_proc_mkdir("stb", nullptr);
  stb_proc_mkdir("video", stb);
  // With a null parent the path starts at /proc, so this lands in the "bus" directory that exists
  // from boot.
  proc_dir_entry *in_bus = stb_proc_create_data("bus/x", 0666, nullptr, nullptr);
  proc_dir_entry *deep = stb_proc_create_data("video/aspect", 0666, stb, nullptr);
  ASSERT_NE(in_bus, nullptr);
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(host::find("/proc/bus/x"), in_bus);
  // The entry keeps the last component as its name, not the path it was created with.
  EXPECT_EQ(in_bus->name, "x");
  EXPECT_EQ(host::find("/proc/stb/video/aspect"), deep);
  stb_remove_proc_entry("bus/x", nullptr);
  EXPECT_EQ(host::find("/proc/bus/x"), nullptr);
  expect_clean();
}

TEST_F(host_model, missing_parent_and_duplicates_fail_with_the_kernels_warning) {
  proc_dir_entry *stb = stb_proc_mkdir("stb", nullptr);
  stb_proc_create_data("x", 0666, stb, nullptr);
  EXPECT_EQ(stb_proc_create_data("nodir/x", 0666, nullptr, nullptr), nullptr);
  EXPECT_EQ(stb_proc_mkdir("stb", nullptr), nullptr);
  EXPECT_EQ(stb_proc_create_data("x", 0666, stb, nullptr), nullptr);
  // Names made of digits alone are kept for processes in the root of procfs, so this one is
  // refused although nothing has it yet.
  EXPECT_EQ(stb_proc_create_data("42", 0666, nullptr, nullptr), nullptr);
  EXPECT_EQ(host::warnings(), (std::vector<std::string>{
                                  "name 'nodir/x'\n",
                                  "proc_dir_entry '/proc/stb' already registered\n",
                                  "proc_dir_entry 'stb/x' already registered\n",
                                  "create '/proc/42' by hand\n",
                              }));
  // The four failed creations left nothing behind, and the first "stb" is still there.
  EXPECT_EQ(host::list("/proc"), (std::vector<std::string>{"bus", "stb"}));
}

TEST_F(host_model, injected_creation_failure_hits_only_that_path) {
  // The path is given below /proc and names one place in the tree, not every entry called "video".
  host::fail_creation("stb/video");
  proc_dir_entry *stb = stb_proc_mkdir("stb", nullptr);
  // An injected failure returns null without a warning, as the clean check at the end confirms.
  EXPECT_EQ(stb_proc_mkdir("video", stb), nullptr);
  EXPECT_NE(stb_proc_mkdir("video", nullptr), nullptr) << "/proc/video is another path";
  EXPECT_NE(stb_proc_mkdir("audio", stb), nullptr);
  expect_clean();
}

TEST_F(host_model, removal_warns_for_a_missing_name_and_a_non_empty_directory) {
  proc_dir_entry *stb = stb_proc_mkdir("stb", nullptr);
  proc_dir_entry *video = stb_proc_mkdir("video", stb);
  stb_proc_create_data("mode", 0666, video, nullptr);
  stb_proc_create_data("aspect", 0666, video, nullptr);
  stb_remove_proc_entry("gone", stb);
  // The directory goes in spite of its contents. The warning names its direct child "video" and
  // not the files below that.
  stb_remove_proc_entry("stb", nullptr);
  EXPECT_EQ(host::warnings(),
            (std::vector<std::string>{
                "name 'gone'\n",
                "remove_proc_entry: removing non-empty directory '/proc/stb', leaking at "
                "least 'video'\n",
            }));
  EXPECT_EQ(host::find("/proc/stb"), nullptr);
  EXPECT_EQ(host::list("/proc"), std::vector<std::string>{"bus"});
}

TEST_F(host_model, removal_releases_open_files_and_later_calls_fail) {
  fake_text t{"text"};
  int fd = open_fake(t, O_RDWR);
  EXPECT_EQ(host::open_seq_files(), 1);
  // The removal releases the file at once, while the descriptor number stays taken until it is
  // closed.
  stb_remove_proc_entry("fake", nullptr);
  EXPECT_EQ(host::open_seq_files(), 0);
  char buf[8];
  EXPECT_EQ(host::read(fd, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(host::write(fd, "x", 1), -1);
  EXPECT_EQ(errno, EIO);
  // Closing still succeeds after the release has already been done by the removal.
  EXPECT_EQ(host::close(fd), 0);
  EXPECT_EQ(host::open("/proc/fake", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  expect_clean();
}

TEST_F(host_model, lookup_errors_follow_the_vfs) {
  stb_proc_create_data("progress", 0666, nullptr, nullptr);
  host::file_status st{};
  struct {
    const char *path;
    int error;
  } cases[] = {{"/proc/none", ENOENT}, {"/proc/progress/x", ENOTDIR}, {"/sys/bus", ENOENT}};
  // A missing name gives ENOENT, but a step through the file "progress", as if it were a
  // directory, gives ENOTDIR.
  for (auto c : cases) {
    errno = 0;
    EXPECT_EQ(host::stat(c.path, &st), -1) << c.path;
    EXPECT_EQ(errno, c.error) << c.path;
  }
  // The directory exists, so the error comes from asking for write access to it.
  EXPECT_EQ(host::open("/proc/bus", O_WRONLY), -1);
  EXPECT_EQ(errno, EISDIR);
  ASSERT_EQ(host::stat("/proc", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.mode));
}

TEST_F(host_model, paths_walk_dot_dot_and_need_directories_before_a_slash) {
  proc_dir_entry *stb = stb_proc_mkdir("stb", nullptr);
  proc_dir_entry *progress = stb_proc_create_data("progress", 0666, nullptr, nullptr);
  // A ".." above the top stays at the top, so the fourth path ends at the root of /proc. A file
  // followed by a slash fails even if "." or ".." would lead away from it, and a path must start
  // with a slash.
  struct {
    const char *path;
    proc_dir_entry *entry;
    int error;
  } cases[] = {
      {"/proc/stb/../progress", progress, 0},
      {"/proc/../proc/./stb", stb, 0},
      {"/proc//stb/", stb, 0},
      {"/../../proc/stb/..", host::root(), 0},
      {"/proc/progress/", nullptr, ENOTDIR},
      {"/proc/progress/..", nullptr, ENOTDIR},
      {"/proc/progress/.", nullptr, ENOTDIR},
      {"/proc/none/..", nullptr, ENOENT},
      {"proc/stb", nullptr, ENOENT},
  };
  for (auto c : cases) {
    host::file_status st{};
    errno = 0;
    EXPECT_EQ(host::stat(c.path, &st), c.entry != nullptr ? 0 : -1) << c.path;
    // errno was set to 0 before the call, so the rows that succeed also check that the model
    // leaves it alone.
    EXPECT_EQ(errno, c.error) << c.path;
    EXPECT_EQ(host::find(c.path), c.entry) << c.path;
  }
}

// The offset is checked before the descriptor; a sequential file takes no
// positioned write, but a positioned read.
TEST_F(host_model, positioned_calls_check_the_offset_first_and_pwrite_is_refused) {
  fake_text t{"text"};
  int fd = open_fake(t, O_RDWR);
  const int bad_fd = 9999;
  char buf[8];
  // The first row has both a bad descriptor and a bad offset, and its EINVAL in place of EBADF
  // shows which is checked first.
  struct {
    int fd;
    off_t offset;
    int read_error;
    int write_error;
  } cases[] = {
      {bad_fd, -1, EINVAL, EINVAL},
      {bad_fd, 0, EBADF, EBADF},
      {fd, -1, EINVAL, EINVAL},
      {fd, 0, 0, ESPIPE},
  };
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << (c.fd == fd ? "open file" : "bad fd") << " at " << c.offset);
    errno = 0;
    // A successful read gives the 4 bytes of "text"; the open file at offset 0 is the one row that
    // gets there.
    EXPECT_EQ(host::pread(c.fd, buf, sizeof buf, c.offset), c.read_error != 0 ? -1 : 4);
    EXPECT_EQ(errno, c.read_error);
    errno = 0;
    EXPECT_EQ(host::pwrite(c.fd, "x", 1, c.offset), -1);
    EXPECT_EQ(errno, c.write_error);
  }
  // SetUp left the count at 0 and each attempt passed 1, so a handler that ran would show here.
  EXPECT_EQ(last_write.count, 0u) << "no write reached the handler";
  // The offset itself is valid, but LLONG_MAX - 1 + 2 overflows, so the range is checked as well
  // as the start.
  EXPECT_EQ(host::pread(fd, buf, 2, LLONG_MAX - 1), -1) << "the count runs past the largest";
  EXPECT_EQ(errno, EINVAL);
  host::close(fd);
}

TEST_F(host_model, a_directory_seeks_within_size_0_and_the_largest_small_file_offset) {
  stb_proc_mkdir("stb", nullptr);
  int fd = host::open("/proc/stb", O_RDONLY);
  ASSERT_GE(fd, 0);
  // The rows run in order on one descriptor and build on each other: 5, then 5 - 2 = 3, then 3
  // again for a move by 0. Seeks from the end count from size 0, INT_MAX is the last offset taken,
  // and one more is refused.
  struct {
    off_t offset;
    int whence;
    off_t result;
    int error;
  } cases[] = {
      {5, SEEK_SET, 5, 0},
      {-2, SEEK_CUR, 3, 0},
      {0, SEEK_CUR, 3, 0},
      {0, SEEK_END, 0, 0},
      {7, SEEK_END, 7, 0},
      {-1, SEEK_SET, -1, EINVAL},
      {INT_MAX, SEEK_SET, INT_MAX, 0},
      {1L << 31, SEEK_SET, -1, EINVAL},
      {0, SEEK_DATA, -1, ENXIO},
      {-1, SEEK_HOLE, -1, ENXIO},
      {0, 5, -1, EINVAL},
  };
  for (auto c : cases) {
    errno = 0;
    EXPECT_EQ(host::lseek(fd, c.offset, c.whence), c.result) << c.offset << " " << c.whence;
    EXPECT_EQ(errno, c.error) << c.offset << " " << c.whence;
  }
  char buf[4];
  // A directory opens for reading and can be seeked, but its contents do not come through read.
  EXPECT_EQ(host::read(fd, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(host::close(fd), 0);
}

// What the VFS makes of the open flags on procfs, as the kernel answers.
TEST_F(host_model, open_flags_are_checked_as_the_vfs_checks_them) {
  fake_text t{"x"};
  host::create_file("fake", 0666, nullptr, &fake_ops, &t);
  // O_CREAT does no harm on an existing file, but cannot make one in procfs, hence ENOENT. With
  // it, a trailing slash gives EISDIR even on a file. O_TRUNC needs write access, so a directory
  // refuses it even when opened for reading.
  struct {
    const char *path;
    int flags;
    int error;
  } cases[] = {
      {"/proc/fake", O_WRONLY | O_CREAT, 0},
      {"/proc/fake", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
      {"/proc/none", O_WRONLY | O_CREAT, ENOENT},
      {"/proc/fake/", O_RDONLY | O_CREAT, EISDIR},
      {"/proc/bus", O_RDONLY | O_CREAT, EISDIR},
      {"/proc/bus/..", O_RDONLY | O_CREAT | O_EXCL, EEXIST},
      {"/proc/fake", O_RDONLY | O_DIRECTORY, ENOTDIR},
      {"/proc/bus", O_RDONLY | O_DIRECTORY, 0},
      {"/proc/bus", O_RDONLY | O_TRUNC, EISDIR},
      {"/proc/bus", O_ACCMODE, EISDIR},
      {"/proc/fake", O_WRONLY | O_TRUNC | O_APPEND, 0},
  };
  for (auto c : cases) {
    errno = 0;
    int fd = host::open(c.path, c.flags);
    // errno counts just when the open failed, so a successful open compares as 0.
    EXPECT_EQ(fd < 0 ? errno : 0, c.error) << c.path << " flags " << c.flags;
    if (fd >= 0)
      host::close(fd);
  }
  // O_ACCMODE sets both access bits. The open succeeds on a file, but the descriptor can then be
  // used neither to read nor to write.
  int fd = host::open("/proc/fake", O_ACCMODE);
  ASSERT_GE(fd, 0) << "mode 3 opens, asking for read and write permission";
  char buf[4];
  EXPECT_EQ(host::read(fd, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(host::write(fd, "y", 1), -1);
  EXPECT_EQ(errno, EBADF);
  host::close(fd);
}

TEST_F(host_model, reset_brings_back_the_boot_tree) {
  stb_proc_mkdir("stb", nullptr);
  fake_text t{"x"};
  // The descriptor is left open on purpose: the reset has to release it, or the count of
  // sequential files below would be 1.
  open_fake(t);
  host::reset();
  EXPECT_EQ(host::list("/proc"), std::vector<std::string>{"bus"});
  EXPECT_EQ(host::open_seq_files(), 0);
}

// ---- write and open through the VFS facade

TEST_F(host_model, write_hands_the_handler_the_user_buffer_count_and_position) {
  fake_text t{""};
  int fd = open_fake(t, O_WRONLY);
  const char bytes[] = "1080p50";
  last_write.result = 7;
  EXPECT_EQ(host::write(fd, bytes, 7), 7);
  // Compares the pointers, not the characters: the handler must get the caller's own buffer, since
  // copying from user space is its job.
  EXPECT_EQ(last_write.ubuf, bytes);
  EXPECT_EQ(last_write.count, 7u);
  EXPECT_EQ(last_write.pos, 0);
  // The handler's negative result is an error number, so -1 reaches the caller as a return of -1
  // with errno EPERM.
  last_write.result = -1;
  EXPECT_EQ(host::write(fd, bytes, 0), -1) << "a zero-byte write reaches the handler";
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(last_write.count, 0u);
  host::close(fd);

  // Writing through a read-only descriptor, and below it reading through a write-only one, is
  // stopped by the access mode.
  fd = open_fake(t, O_RDONLY);
  EXPECT_EQ(host::write(fd, bytes, 1), -1);
  EXPECT_EQ(errno, EBADF);
  host::close(fd);
  fd = open_fake(t, O_WRONLY);
  char buf[4];
  EXPECT_EQ(host::read(fd, buf, 4), -1);
  EXPECT_EQ(errno, EBADF);
  host::close(fd);
  // The number was given back by the first close, so a second one is refused.
  EXPECT_EQ(host::close(fd), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(host_model, write_file_reports_result_and_errno) {
  fake_text t{""};
  host::create_file("fake", 0666, nullptr, &fake_ops, &t);
  last_write.result = -1;
  host::write_result r = host::write_file("/proc/fake", "abc");
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.error, EPERM);
  // A success after a failure must report error 0 and not the EPERM of the call before.
  last_write.result = 3;
  r = host::write_file("/proc/fake", "abc");
  EXPECT_EQ(r.result, 3);
  EXPECT_EQ(r.error, 0);
  // The open fails before there is anything to write to, and its error comes back in the same
  // field.
  r = host::write_file("/proc/none", "abc");
  EXPECT_EQ(r.error, ENOENT);
}

TEST_F(host_model, module_operations_refuse_an_open_the_core_refuses) {
  // call_proc_open finds no entry with a show behind null private data.
  stb_proc_create_data("nodata", 0666, nullptr, nullptr);
  EXPECT_EQ(host::open("/proc/nodata", O_RDONLY), -1);
  EXPECT_EQ(errno, EPERM);
  // The refused open must not leave a sequential file behind.
  EXPECT_EQ(host::open_seq_files(), 0);
}

// ---- the scratch buffer: allocation, user copy, terminator

// The copy is all or nothing: a fault anywhere in the n bytes gives no
// buffer, and none is left behind.
TEST_F(host_model, the_scratch_buffer_is_the_terminated_copy_or_nothing) {
  char source[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  // Bytes 5 to 7 cannot be read, so a copy of 5 from the start just fits and any range that
  // reaches further faults.
  host::unmap_user_range(source + 5, 3);
  // The range of 2 from offset 4 has one readable byte and one unreadable, which must give nothing
  // rather than a part. Address 4095 is not null, but still lies in the first page.
  struct {
    const char *from;
    unsigned long n;
    const char *expected; // null: no buffer
  } cases[] = {
      {source, 5, "abcde"},  {source, 0, ""},
      {source, 8, nullptr},  {source + 4, 2, nullptr},
      {nullptr, 4, nullptr}, {reinterpret_cast<const char *>(4095), 1, nullptr},
  };
  for (auto c : cases) {
    char *buffer = stb_scratch_from_user(c.from, c.n);
    if (c.expected == nullptr) {
      EXPECT_EQ(buffer, nullptr) << c.n;
    } else {
      ASSERT_NE(buffer, nullptr) << c.expected;
      // Compares n + 1 bytes, so the terminator is checked too; for n = 0 it is the whole buffer.
      EXPECT_EQ(std::string(buffer, c.n + 1), std::string(c.expected, c.n + 1));
    }
    // Also runs for the cases without a buffer, so freeing null must be allowed.
    stb_scratch_free(buffer);
    EXPECT_EQ(host::outstanding_allocations(), 0u);
  }
  // Each size is n + 1, in the order of the cases. The faulting ones are listed too, as the memory
  // is asked for before the copy is tried.
  EXPECT_EQ(host::allocation_sizes(), (std::vector<unsigned long>{6, 1, 9, 3, 5, 2}));
}

TEST_F(host_model, scratch_buffers_are_counted_and_fail_on_demand) {
  const char text[] = "abc";
  char *a = stb_scratch_from_user(text, 1);
  char *b = stb_scratch_from_user(text, 3);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(host::outstanding_allocations(), 2u);
  // Just the next two requests fail; the third, for c, must succeed again without further help.
  host::fail_next_allocations(2);
  EXPECT_EQ(stb_scratch_from_user(text, 1), nullptr);
  EXPECT_EQ(stb_scratch_from_user(text, 2), nullptr);
  char *c = stb_scratch_from_user(text, 2);
  EXPECT_NE(c, nullptr);
  host::fail_all_allocations(true);
  EXPECT_EQ(stb_scratch_from_user(text, 3), nullptr);
  host::fail_all_allocations(false);
  // Failed requests are recorded as well: 1 + 1 and 3 + 1 for a and b, 2 and 3 for the two
  // refused, 3 for c, and 4 while all fail.
  EXPECT_EQ(host::allocation_sizes(), (std::vector<unsigned long>{2, 4, 2, 3, 3, 4}));
  stb_scratch_free(a);
  stb_scratch_free(b);
  stb_scratch_free(c);
  stb_scratch_free(nullptr);
  EXPECT_EQ(host::outstanding_allocations(), 0u);
  EXPECT_EQ(host::violation_count(), 0u);
  char local = 0;
  // The address of a local variable never came from the allocator, so it is recorded as a
  // violation, unlike the null just before.
  stb_scratch_free(&local);
  EXPECT_EQ(host::violation_count(), 1u) << "freeing memory the scratch buffer did not hand out";
}

// ---- locks and the context checks

TEST_F(host_model, sleeping_under_the_text_lock_is_a_violation) {
  char from[1] = {'x'};
  unsigned long flags = stb_text_lock();
  EXPECT_EQ(host::text_lock_depth(), 1);
  stb_scratch_free(stb_scratch_from_user(from, 1));
  EXPECT_EQ(stb_device_lock(), 0);
  stb_device_unlock();
  u32 format = 0, cell = 0;
  // The device lock has been given back by now, so what counts against this call is the text lock
  // still being held.
  DISP_GetFormat(1, &cell, &format);
  stb_text_unlock(flags);
  EXPECT_EQ(host::violation_count(), 3u);
  for (const std::string &v : host::violations())
    EXPECT_NE(v.find("under the text lock"), std::string::npos) << v;

  // The same steps again, now under the device lock, which may be held while sleeping: they must
  // leave no violation.
  host::reset();
  EXPECT_EQ(stb_device_lock(), 0);
  stb_scratch_free(stb_scratch_from_user(from, 1));
  DISP_GetFormat(1, &cell, &format);
  stb_device_unlock();
  expect_clean();
  EXPECT_EQ(host::unlocked_driver_calls(), 0u);
}

TEST_F(host_model, lock_misuse_is_recorded_instead_of_hanging) {
  unsigned long outer = stb_text_lock();
  // In the kernel, taking a spinlock twice on one CPU would hang; the model records it and
  // returns, so the test can go on.
  unsigned long inner = stb_text_lock();
  EXPECT_EQ(host::violation_count(), 1u);
  stb_text_unlock(inner);
  stb_text_unlock(outer);
  EXPECT_EQ(host::text_lock_depth(), 0);
  // An unlock without a lock, the second violation; the depth was already back at 0.
  stb_text_unlock(outer);
  EXPECT_EQ(stb_device_lock(), 0);
  EXPECT_EQ(stb_device_lock(), 0);
  stb_device_unlock();
  stb_device_unlock();
  // One unlock more than there were locks. With the nested lock above it makes violations three
  // and four, and the depth must stay at 0 and not fall below.
  stb_device_unlock();
  EXPECT_EQ(host::device_lock_depth(), 0);
  unsigned long flags = stb_text_lock();
  // Giving back flags other than those the lock returned is the fifth violation.
  stb_text_unlock(flags + 1);
  EXPECT_EQ(host::violation_count(), 5u);
}

// As mutex_lock_killable: a pending fatal signal ends only a wait.
TEST_F(host_model, a_fatal_signal_ends_only_a_wait_for_the_device_lock) {
  // The signal is already pending for this thread, and the lock must still be granted, since
  // nobody holds it and there is no wait to end.
  host::send_fatal_signal(host::current_task());
  ASSERT_EQ(stb_device_lock(), 0) << "a free lock is taken";
  int waited = 0;
  std::thread other([&] {
    host::send_fatal_signal(host::current_task());
    // The main thread holds the lock, so this call has to wait, and the signal sent to its own
    // task ends that wait.
    waited = stb_device_lock();
  });
  // Waited for before the result is read, as the other thread writes it without any lock.
  other.join();
  EXPECT_EQ(waited, -EINTR);
  // Still the main thread's hold: the interrupted wait took nothing, so the other thread has
  // nothing to unlock.
  EXPECT_EQ(host::device_lock_depth(), 1);
  stb_device_unlock();
  expect_clean();
}

TEST_F(host_model, driver_calls_outside_the_device_lock_are_counted) {
  GetHdmiDevice(0);
  GetHdmiDevice(0);
  // Calls made without the device lock are kept in a counter of their own and are no violation in
  // themselves.
  EXPECT_EQ(host::unlocked_driver_calls(), 2u);
  EXPECT_EQ(host::violation_count(), 0u);
}

TEST_F(host_model, text_lock_excludes_other_threads) {
  long counter = 0;
  auto bump = [&] {
    for (int i = 0; i < 20000; ++i) {
      unsigned long flags = stb_text_lock();
      // Reading and writing back are separate steps, so if two threads were ever inside together,
      // increments would be lost and the sum would fall short of 2 * 20000.
      long seen = counter;
      counter = seen + 1;
      stb_text_unlock(flags);
    }
  };
  std::thread a(bump), b(bump);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
  EXPECT_EQ(host::violation_count(), 0u);
}

// ---- simple_strtol

TEST_F(host_model, simple_strtol_reads_as_the_kernel_does) {
  // The end is the offset of the first character not used. A minus sign is used up even when no
  // digit follows, so "-" and "--3" give 0 with end 1, while a plus sign or a leading space stops
  // the reading at 0.
  struct {
    const char *text;
    long value;
    std::size_t end;
  } cases[] = {
      {"123", 123, 3},
      {"-45x", -45, 3},
      {"1\n", 1, 1},
      {"+5", 0, 0},
      {" 7", 0, 0},
      {"", 0, 0},
      {"abc", 0, 0},
      {"-", 0, 1},
      {"--3", 0, 1},
      {"007", 7, 3},
      {"12ab", 12, 2},
      {"-0", 0, 2},
      {"4294967297", 4294967297L, 10},
      // Beyond the range of long the value wraps: the kernel negates the
      // unsigned value, so even the most negative long is no overflow.
      {"-9223372036854775808", LONG_MIN, 20},
      {"9223372036854775808", LONG_MIN, 19},
      {"-18446744073709551615", 1, 21},
      {"18446744073709551617", 1, 20},
  };
  for (auto c : cases) {
    char *end = nullptr;
    EXPECT_EQ(stb_simple_strtol(c.text, &end, 10), c.value) << '"' << c.text << '"';
    EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.end) << '"' << c.text << '"';
  }
  // Shows what a caller gets by storing the result in 32 bits: -1 becomes the largest value. The
  // end pointer may be null.
  EXPECT_EQ(static_cast<u32>(stb_simple_strtol("-1", nullptr, 10)), 0xFFFFFFFFu);
}

// ---- kernel log and symbols

TEST_F(host_model, printk_keeps_one_exact_entry_per_call) {
  // The last argument is itself "%s" and must come out as plain text, so the finished message may
  // not be formatted a second time.
  stb_printk("[ERROR] %s: Unknown option '%s'.\n", "video_mode_write", "%s");
  stb_printk("no line feed");
  // Longer than one entry can hold: of the 2000 characters the log keeps 991.
  stb_printk("%s", std::string(2000, 'x').c_str());
  std::vector<std::string> log = host::log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "[ERROR] video_mode_write: Unknown option '%s'.\n");
  EXPECT_EQ(log[1], "no line feed");
  EXPECT_EQ(log[2].size(), 991u) << "printk's line limit";
  host::clear_log();
  EXPECT_TRUE(host::log().empty());
}

TEST_F(host_model, symbol_table_holds_the_drivers_and_the_setter) {
  for (const sim::function &f : sim::functions)
    EXPECT_EQ(stb_lookup_name(f.symbol), reinterpret_cast<unsigned long>(f.address)) << f.symbol;
  EXPECT_EQ(stb_lookup_name("stbtree_set_value"),
            reinterpret_cast<unsigned long>(&stbtree_set_value));
  // A result of 0 means the name is unknown. The HI_DRV_ form of this name belongs to the log
  // messages.
  EXPECT_EQ(stb_lookup_name("HI_DRV_DISP_SetFormat"), 0u) << "message names are not symbols";
  host::remove_symbol("DISP_SetFormat");
  host::add_symbol("extra", 1234);
  EXPECT_EQ(stb_lookup_name("DISP_SetFormat"), 0u);
  EXPECT_EQ(stb_lookup_name("extra"), 1234u);
  // The reset has to undo both changes, bringing back the removed symbol and dropping the added
  // one.
  host::reset();
  EXPECT_NE(stb_lookup_name("DISP_SetFormat"), 0u);
  EXPECT_EQ(stb_lookup_name("extra"), 0u);
}

} // namespace
