// SPDX-License-Identifier: GPL-2.0
// Reading and writing through the shared file operations: the generic write,
// the 512-byte intake, refusals, the sequential read and the file position.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tests/host/module_fixture.h"

namespace {

using file_operations_test = module_test;

const std::string policy = "stb/video/policy";

TEST_F(file_operations_test, a_generic_write_stores_the_text_as_written) {
  EXPECT_EQ(write(policy, "bestfit\n"), written(8));
  EXPECT_EQ(read(policy), "bestfit\n");

  EXPECT_EQ(write(policy, "bestfit\n"), written(8)) << "the same text again";
  EXPECT_EQ(read(policy), "bestfit\n");

  EXPECT_EQ(write(policy, "100%s %d %n\n"), written(12)) << "format characters";
  EXPECT_EQ(read(policy), "100%s %d %n\n");

  EXPECT_EQ(write(policy, std::string("abc\0def", 7)), written(7)) << "bytes after a NUL";
  EXPECT_EQ(read(policy), "abc");
  EXPECT_TRUE(log().empty());
}

struct long_write {
  std::size_t count;
  long result;
  std::size_t stored;
};

// At most 512 bytes are taken; the store holds 511 characters. Each case's
// text starts at a letter of its own, so a write that stores nothing leaves
// the case before's text, which differs from the one expected.
TEST_F(file_operations_test, long_writes_are_taken_in_part_and_cut_to_511) {
  const long_write cases[] = {
      {510, 510, 510}, {511, 511, 511}, {512, 512, 511}, {513, 512, 511}, {600, 512, 511},
  };
  for (const long_write &c : cases) {
    std::string text(c.count, 'x');
    for (std::size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char>('a' + (c.count + i) % 26);
    host::write_result r = write(policy, text);
    EXPECT_EQ(r, written(c.result)) << c.count;
    EXPECT_EQ(read(policy), text.substr(0, c.stored)) << c.count;
  }
}

TEST_F(file_operations_test, the_scratch_buffer_holds_n_bytes_and_a_terminator) {
  write(policy, "letterbox");
  write(policy, std::string(600, 'y'));
  EXPECT_EQ(host::allocation_sizes(), (std::vector<unsigned long>{10, 513}));
}

TEST_F(file_operations_test, failed_intakes_refuse_silently_and_keep_the_text) {
  EXPECT_EQ(write(policy, ""), refused()) << "a zero-byte write";
  EXPECT_TRUE(host::allocation_sizes().empty());

  host::fail_next_allocations(1);
  EXPECT_EQ(write(policy, "letterbox"), refused()) << "no memory";

  EXPECT_EQ(read(policy), "bestfit");
  EXPECT_TRUE(log().empty());
}

TEST_F(file_operations_test, a_fault_in_the_user_buffer_refuses_the_write) {
  char buffer[16] = "letterbox";
  host::unmap_user_range(buffer + 4, 12); // only the first 4 bytes can be read
  int fd = host::open("/proc/" + policy, O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(host::write(fd, buffer, 9), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(host::write(fd, nullptr, 4), -1) << "a null buffer";
  EXPECT_EQ(errno, EPERM);
  host::close(fd);

  EXPECT_EQ(read(policy), "bestfit");
  EXPECT_TRUE(log().empty());
}

// The position is neither read nor advanced: every write replaces the text.
// A positioned write never gets to the module (a sequential file refuses it).
TEST_F(file_operations_test, the_file_position_plays_no_part_in_a_write) {
  int fd = host::open("/proc/" + policy, O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(host::lseek(fd, 5, SEEK_SET), 5);
  EXPECT_EQ(host::write(fd, "pan", 3), 3);
  EXPECT_EQ(host::lseek(fd, 0, SEEK_CUR), 5);
  EXPECT_EQ(host::pwrite(fd, "letterbox", 9, 0), -1);
  EXPECT_EQ(errno, ESPIPE);
  host::close(fd);
  EXPECT_EQ(read(policy), "pan");
  EXPECT_TRUE(host::allocation_sizes() == std::vector<unsigned long>{4});
}

// A reader that keeps the file open sees the text of its first read; a seek
// to the start or a new open shows the current text. The same on the box's
// 4.4 and on 6.x, whose sequential reads differ in other points.
TEST_F(file_operations_test, an_open_reader_sees_the_text_of_its_first_read) {
  for (host::kernel version : {host::kernel::linux_4_4, host::kernel::linux_6}) {
    SCOPED_TRACE(version == host::kernel::linux_4_4 ? "4.4" : "6.x");
    host::set_kernel(version);
    write(policy, "bestfit");

    int fd = host::open("/proc/" + policy, O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[32] = {};
    ASSERT_EQ(host::read(fd, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "bes");

    write(policy, "letterbox");
    ASSERT_EQ(host::read(fd, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "tfit");
    EXPECT_EQ(host::read(fd, buf, sizeof buf), 0);

    ASSERT_EQ(host::lseek(fd, 0, SEEK_SET), 0);
    ASSERT_EQ(host::read(fd, buf, sizeof buf), 9);
    EXPECT_EQ(std::string(buf, 9), "letterbox");
    host::close(fd);

    EXPECT_EQ(read(policy), "letterbox");
    EXPECT_EQ(host::read_file("/proc/" + policy, 1), "letterbox") << "one byte at a time";
  }
}

TEST_F(file_operations_test, read_only_files_refuse_with_eperm) {
  EXPECT_EQ(write("stb/info/brand", "other\n"), refused());
  EXPECT_EQ(read("stb/info/brand"), "kelo\n");
  EXPECT_TRUE(host::allocation_sizes().empty()) << "refused before any intake";
}

// A file whose private data is not a row is refused on open and on write.
TEST_F(file_operations_test, a_file_without_its_row_is_refused) {
  ASSERT_NE(host::create_file("orphan", 0666, nullptr, &host::operations, nullptr), nullptr);
  EXPECT_EQ(host::open("/proc/orphan", O_RDONLY), -1);
  EXPECT_EQ(errno, EPERM);

  // Open through a record whose open does not look at the row, to reach
  // the write dispatch with it missing.
  host::file_operations no_open = host::operations;
  no_open.open = [](inode *, file *) { return 0; };
  no_open.release = [](inode *, file *) { return 0; };
  ASSERT_NE(host::create_file("orphan_w", 0666, nullptr, &no_open, nullptr), nullptr);
  EXPECT_EQ(host::write_file("/proc/orphan_w", "x"), refused());

  stb_remove_proc_entry("orphan", nullptr);
  stb_remove_proc_entry("orphan_w", nullptr);
}

} // namespace
