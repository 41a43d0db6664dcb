// An independent layout of the 16-character real field, built from the C library's "%.8E" digits;
// the writer is checked against it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bead::reference {

inline constexpr std::size_t kField = 16;
// Fixed-form and zero texts are right-aligned in the first 12 characters, 4 blanks follow.
inline constexpr std::size_t kFixedWidth = 12;

// Copies n characters of s right-aligned into width characters at out (blanks before).
inline void right_align(const char* s, std::size_t n, std::size_t width, char* out) {
  std::memset(out, ' ', width - n);
  std::memcpy(out + (width - n), s, n);
}

// Lays the field of x at out (16 characters, no terminator):
//   NaN -> "NaN" and infinities -> "[-]Infinity" right-aligned in 16;
//   zero -> "[-]0.00000000" right-aligned in 12, then 4 blanks;
//   "%.8E" gives d.ddddddddE+xx, the value rounded to 9 digits on the exact binary32 value;
//   exponent -1..8 (0.1 <= rounded < 1e9) -> fixed form with exponent+1 digits before the point
//   ("1.23456792E+08" -> "123456792.", "5.00000000E-01" -> "0.500000000"), right-aligned in 12,
//   then 4 blanks; any other exponent -> the "%.8E" text itself, right-aligned in 16.
inline void real_field(float x, char* out) {
  std::memset(out, ' ', kField);
  if (std::isnan(x)) {
    right_align("NaN", 3, kField, out);
    return;
  }
  const bool negative = std::signbit(x);
  if (std::isinf(x)) {
    if (negative) {
      right_align("-Infinity", 9, kField, out);
    } else {
      right_align("Infinity", 8, kField, out);
    }
    return;
  }
  if (x == 0.0f) {
    if (negative) {
      right_align("-0.00000000", 11, kFixedWidth, out);
    } else {
      right_align("0.00000000", 10, kFixedWidth, out);
    }
    return;
  }
  char sci[32];
  const int n = std::snprintf(sci, sizeof sci, "%.8E", static_cast<double>(x));
  const char* p = sci + (negative ? 1 : 0);  // d.ddddddddE+xx
  char digits[9];
  digits[0] = p[0];
  std::memcpy(digits + 1, p + 2, 8);
  const int exponent = std::atoi(p + 11);
  if (exponent >= -1 && exponent <= 8) {
    char fixed[kFixedWidth];
    std::size_t k = 0;
    if (negative) fixed[k++] = '-';
    if (exponent == -1) {
      fixed[k++] = '0';
      fixed[k++] = '.';
      std::memcpy(fixed + k, digits, 9);
      k += 9;
    } else {
      const std::size_t before = static_cast<std::size_t>(exponent) + 1;
      std::memcpy(fixed + k, digits, before);
      k += before;
      fixed[k++] = '.';
      std::memcpy(fixed + k, digits + before, 9 - before);
      k += 9 - before;
    }
    right_align(fixed, k, kFixedWidth, out);
    return;
  }
  right_align(sci, static_cast<std::size_t>(n), kField, out);
}

}  // namespace bead::reference
