// SPDX-License-Identifier: GPL-2.0
// The kernel's simple_strtol (lib/vsprintf.c with lib/kstrtox.c): an
// optional '-', then digits of the base; no blank or '+' is skipped; no
// digits give 0; *endp after the last digit (after the '-' when only a '-'
// was read); the value wraps instead of saturating.
#include <cctype>

#include "host/internal.h"

namespace host {
namespace {

// _parse_integer_fixup_radix: base 0 guesses from the prefix; base 16
// skips "0x".
const char *fix_radix(const char *s, unsigned int *base) {
  auto lower = [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  if (*base == 0) {
    if (s[0] == '0')
      *base = lower(s[1]) == 'x' && std::isxdigit(static_cast<unsigned char>(s[2])) ? 16 : 8;
    else
      *base = 10;
  }
  if (*base == 16 && s[0] == '0' && lower(s[1]) == 'x')
    s += 2;
  return s;
}

unsigned int digit_value(char c) {
  if (c >= '0' && c <= '9')
    return static_cast<unsigned int>(c - '0');
  char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (l >= 'a' && l <= 'f')
    return static_cast<unsigned int>(l - 'a' + 10);
  return 99;
}

unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base) {
  cp = fix_radix(cp, &base);
  unsigned long long result = 0;
  for (unsigned int d; (d = digit_value(*cp)) < base; ++cp)
    result = result * base + d;
  if (endp != nullptr)
    *endp = const_cast<char *>(cp);
  return result;
}

} // namespace
} // namespace host

// As the kernel does, the minus applies to the unsigned value, which wraps:
// negating the signed value would overflow for the most negative long.
extern "C" long stb_simple_strtol(const char *cp, char **endp, unsigned int base) {
  const bool negative = *cp == '-';
  const auto magnitude =
      static_cast<unsigned long>(host::simple_strtoull(negative ? cp + 1 : cp, endp, base));
  return static_cast<long>(negative ? -magnitude : magnitude);
}
