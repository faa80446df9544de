// SPDX-License-Identifier: GPL-2.0
// The fuzzer's bytes, read front to back as the parameters of each step.
// Past the end every read gives zeros, so any input decodes to something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class fuzz_input {
public:
  fuzz_input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ == size_; }

  std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }

  std::uint16_t u16() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | byte() << 8);
  }

  // Up to `n` bytes, fewer when the input runs out.
  std::string bytes(std::size_t n) {
    const std::size_t taken = n < size_ - at_ ? n : size_ - at_;
    std::string out(reinterpret_cast<const char *>(data_ + at_), taken);
    at_ += taken;
    return out;
  }

  // Up to `max` bytes of anything: a length, that many bytes at most taken
  // as they stand, and one byte over and over for the rest (so that long
  // texts need no long inputs).
  std::string text(std::size_t max) {
    const std::size_t length = u16() % (max + 1);
    const std::size_t literal = byte();
    std::string out = bytes(literal < length ? literal : length);
    out.resize(length, static_cast<char>(byte()));
    return out;
  }

private:
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t at_ = 0;
};
