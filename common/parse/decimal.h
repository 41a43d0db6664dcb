// A decimal number as the free-form scanner gathers it, digit by digit, and its conversion to a
// binary32 real or a signed 32-bit integer.
//
// The scanner hands over the sign, the digits before and after the point and the exponent's
// digits as it meets them; the number keeps the first kMaxDigits significant digits and notes
// whether any digit dropped after them was non-zero, which is enough to round every text exactly.
// It never looks at text itself, so a token cut by the end of a buffer is gathered the same way.
//
// to_real rounds the number once to binary32, ties to even: a magnitude too large gives an
// infinity and too small a one zero, both with the sign; Inf and NaN give themselves.  to_integer
// takes only a plain signed 32-bit integer (digits, no point, no exponent).
//   "1.5" (int 1, frac 5)            -> to_real 1.5f, to_integer false
//   "-12" (negative, int 1 2)        -> to_real -12.0f, to_integer -12
//   "15e-1" (int 1 5, exponent -1)   -> to_real 1.5f, to_integer false
//   "-0"                             -> to_real -0.0f, to_integer 0
//   "2147483648"                     -> to_integer false
//   "1e60" -> +inf, "-1e-60" -> -0.0f, 300 digits "1" then "e-300" -> 1.1111111f
#pragma once

#include <algorithm>
#include <cstdint>

namespace bead {

struct Decimal {
  // Significant digits kept of a long mantissa.  A binary32 rounding boundary (a midpoint between
  // two neighbouring values) has at most 113 significant decimal digits, so keeping 240 and
  // noting whether any dropped digit was non-zero decides every rounding exactly.
  static constexpr int kMaxDigits = 240;
  // Exponent digits beyond this magnitude do not matter: the value is infinite or zero anyway.
  static constexpr std::int64_t kExponentCap = 1'000'000'000'000'000;

  enum class Special { kNone, kInfinity, kNaN };
  bool negative = false;
  Special special = Special::kNone;
  bool has_point = false;
  bool has_exponent = false;
  bool int_digits = false;   // a digit before the point
  bool frac_digits = false;  // a digit after the point
  int count = 0;             // significant digits kept
  bool sticky = false;       // a dropped digit was non-zero
  std::int64_t scale = 0;    // value = digits x 10^(scale + exponent)
  std::int64_t exponent = 0;
  bool exponent_negative = false;
  char digits[kMaxDigits];

  // A digit before the point.
  void add_int_digit(int d) {
    int_digits = true;
    if (count == 0 && d == 0) return;
    if (count < kMaxDigits) {
      digits[count++] = static_cast<char>('0' + d);
    } else {
      ++scale;
      if (d != 0) sticky = true;
    }
  }
  // A digit after the point.
  void add_frac_digit(int d) {
    frac_digits = true;
    if (count == 0 && d == 0) {
      --scale;
    } else if (count < kMaxDigits) {
      digits[count++] = static_cast<char>('0' + d);
      --scale;
    } else if (d != 0) {
      sticky = true;
    }
  }
  // A digit of the exponent's magnitude.
  void add_exponent_digit(int d) { exponent = std::min(exponent * 10 + d, kExponentCap); }

  // The power of ten of the last kept digit.
  std::int64_t power() const { return scale + (exponent_negative ? -exponent : exponent); }

  float to_real() const;
  // The integer value, or false (out unchanged) when the text is not a plain signed 32-bit
  // integer.
  bool to_integer(std::int32_t& out) const;
};

}  // namespace bead
