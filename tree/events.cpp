// SPDX-License-Identifier: GPL-2.0
#include "tree/events.h"

namespace {

// What stands for a byte in an escaped text: itself when it is printable
// ASCII but a backslash or a quote; the C escape of a backslash, a quote,
// a line feed, a tab or a carriage return; "\xHH" for every other byte.
// So any byte survives the trace's text, and a quoted field ends at the
// first unescaped quote.
struct short_escape {
  u8 byte;
  char letter;
};
constexpr short_escape short_escapes[] = {
    {'\\', '\\'}, {'"', '"'}, {'\n', 'n'}, {'\t', 't'}, {'\r', 'r'},
};

char short_escape_of(u8 c) {
  for (const short_escape &e : short_escapes) {
    if (e.byte == c)
      return e.letter;
  }
  return '\0';
}

bool printable(u8 c) {
  return c >= 0x20 && c < 0x7f;
}

usize escaped_size(u8 c) {
  if (short_escape_of(c) != '\0')
    return 2;
  return printable(c) ? 1 : 4;
}

constexpr char hex_digits[] = "0123456789abcdef";

} // namespace

extern "C" unsigned long stb_escaped_length(const char *bytes, unsigned long n) {
  unsigned long length = 0;
  for (unsigned long i = 0; i < n; ++i)
    length += escaped_size(static_cast<u8>(bytes[i]));
  return length;
}

extern "C" void stb_escape(char *to, const char *bytes, unsigned long n) {
  for (unsigned long i = 0; i < n; ++i) {
    const u8 c = static_cast<u8>(bytes[i]);
    const char letter = short_escape_of(c);
    if (letter != '\0') {
      *to++ = '\\';
      *to++ = letter;
    } else if (printable(c)) {
      *to++ = static_cast<char>(c);
    } else {
      *to++ = '\\';
      *to++ = 'x';
      *to++ = hex_digits[c >> 4];
      *to++ = hex_digits[c & 0xF];
    }
  }
  *to = '\0';
}

void event_text::add_char(char c) {
  if (n_ + 1 < room) {
    text_[n_++] = c;
    text_[n_] = '\0';
  }
}

void event_text::add_separator() {
  if (n_ > 0)
    add_char(' ');
}

void event_text::add(const char *word) {
  while (*word != '\0')
    add_char(*word++);
}

void event_text::add_digits(unsigned long value) {
  char digits[20];
  usize count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0)
    add_char(digits[--count]);
}

void event_text::add_number(unsigned long value) {
  add_separator();
  add_digits(value);
}

void event_text::add_hex_digits(unsigned long value) {
  char digits[2 * sizeof value];
  usize count = 0;
  do {
    digits[count++] = hex_digits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  add("0x");
  while (count > 0)
    add_char(digits[--count]);
}

void event_text::add_hex(unsigned long value) {
  add_separator();
  add_hex_digits(value);
}

void event_text::add_named(const char *name, unsigned long value) {
  add_separator();
  add(name);
  add_char('=');
  add_digits(value);
}

void event_text::add_named_hex(const char *name, unsigned long value) {
  add_separator();
  add(name);
  add_char('=');
  add_hex_digits(value);
}
