// The conversion of a gathered decimal number: one exact double operation when it decides the
// rounding, otherwise fast_float's exact conversion of the kept digits.
#include "common/parse/decimal.h"

#include <fast_float/fast_float.h>

#include <charconv>
#include <cstddef>
#include <cstring>
#include <limits>
#include <system_error>

#include "common/parse/digits.h"

namespace bead {

namespace {

// value = 0.d1d2...dn x 10^(power + count): beyond 10^50 it is infinite, below 10^-50 zero.
float digits_to_real(const Decimal& d) {
  const std::int64_t p = d.power();
  const std::int64_t top = p + d.count;
  if (top > 50) return std::numeric_limits<float>::infinity();
  if (top < -50) return 0.0f;
  if (!d.sticky && d.count <= 19) {
    std::uint64_t m = 0;
    for (int i = 0; i < d.count; ++i) m = m * 10 + static_cast<std::uint64_t>(d.digits[i] - '0');
    float f;
    if (digits::exact_fast(m, p, f) || digits::exact_wide(m, p, f)) return f;
  }
  // "ddd...d[1]e<p>": a trailing 1 stands for the non-zero dropped digits; fast_float rounds the
  // text exactly.  Beyond the range the value is an infinity or zero, whether fast_float gives it
  // or reports the range.
  char text[Decimal::kMaxDigits + 32];
  std::memcpy(text, d.digits, static_cast<std::size_t>(d.count));
  std::size_t n = static_cast<std::size_t>(d.count);
  std::int64_t q = p;
  if (d.sticky) {
    text[n++] = '1';
    --q;
  }
  text[n++] = 'e';
  n = static_cast<std::size_t>(std::to_chars(text + n, text + sizeof text, q).ptr - text);
  float f = 0.0f;
  const fast_float::from_chars_result r = fast_float::from_chars(text, text + n, f);
  if (r.ec == std::errc::result_out_of_range) return top > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
  return f;
}

}  // namespace

float Decimal::to_real() const {
  float magnitude;
  if (special == Special::kNaN) {
    magnitude = std::numeric_limits<float>::quiet_NaN();
  } else if (special == Special::kInfinity) {
    magnitude = std::numeric_limits<float>::infinity();
  } else if (count == 0) {
    magnitude = 0.0f;
  } else {
    magnitude = digits_to_real(*this);
  }
  return negative ? -magnitude : magnitude;
}

bool Decimal::to_integer(std::int32_t& out) const {
  if (special != Special::kNone || has_point || has_exponent || !int_digits) return false;
  if (count > 10 || scale != 0) return false;
  std::int64_t v = 0;
  for (int i = 0; i < count; ++i) v = v * 10 + (digits[i] - '0');
  if (negative) v = -v;
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  out = static_cast<std::int32_t>(v);
  return true;
}

}  // namespace bead
