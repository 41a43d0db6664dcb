// Tests of the gathered decimal number: the examples of decimal.h, digit by digit as the scanner
// hands them over.
#include "common/parse/decimal.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>

namespace bead {
namespace {

// The number with these digits before and after the point and this exponent.
Decimal gather(bool negative, const std::string& whole, const std::string& fraction, std::int64_t exponent) {
  Decimal d;
  d.negative = negative;
  for (char c : whole) d.add_int_digit(c - '0');
  if (!fraction.empty()) d.has_point = true;
  for (char c : fraction) d.add_frac_digit(c - '0');
  if (exponent != 0) {
    d.has_exponent = true;
    d.exponent_negative = exponent < 0;
    for (char c : std::to_string(exponent < 0 ? -exponent : exponent)) d.add_exponent_digit(c - '0');
  }
  return d;
}

TEST(DecimalTest, HeaderExamples) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string text;
    Decimal d;
    float real;
    bool integer_ok;
    std::int32_t integer;
  };
  const Case cases[] = {
      {"1.5", gather(false, "1", "5", 0), 1.5f, false, 0},
      {"-12", gather(true, "12", "", 0), -12.0f, true, -12},
      {"15e-1", gather(false, "15", "", -1), 1.5f, false, 0},
      {"-0", gather(true, "0", "", 0), -0.0f, true, 0},
      {"2147483647", gather(false, "2147483647", "", 0), 2147483647.0f, true, 2147483647},
      {"-2147483648", gather(true, "2147483648", "", 0), -2147483648.0f, true, -2147483647 - 1},
      {"2147483648", gather(false, "2147483648", "", 0), 2147483648.0f, false, 0},
      {"1e60", gather(false, "1", "", 60), kInf, false, 0},
      {"-1e-60", gather(true, "1", "", -60), -0.0f, false, 0},
      // More digits than are kept: the dropped ones still round the value.
      {"300 ones e-300", gather(false, std::string(300, '1'), "", -300), 0x1.c71c72p-4f, false, 0},
      // The midpoint between 1 and the next binary32 value, and just above it.
      {"1.000000059604644775390625", gather(false, "1", "000000059604644775390625", 0), 1.0f, false, 0},
      {"1.000000059604644775390625" + std::string(250, '0') + "1",
       gather(false, "1", "000000059604644775390625" + std::string(250, '0') + "1", 0), 0x1.000002p0f, false, 0},
      // The smallest subnormal and half of it, a tie that goes to even (zero).
      {"1.4012984643e-45", gather(false, "14012984643", "", -55), 0x1p-149f, false, 0},
      {"7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743319094181060791015625e-46",
       gather(false, "700649232162408535461864791644958065640130970938257885878534141944895541342930300743319094181060791015625",
              "", -150),
       0.0f, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(c.d.to_real()), std::bit_cast<std::uint32_t>(c.real));
    std::int32_t got = 99;
    EXPECT_EQ(c.d.to_integer(got), c.integer_ok);
    EXPECT_EQ(got, c.integer_ok ? c.integer : 99);
  }
}

}  // namespace
}  // namespace bead
