// Tests of the record layout: real fields, whole lines, and a sampled sweep against the C library.
#include "common/output/freeform_write.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <optional>
#include <string>

#include "common/output/output_file.h"
#include "tests/support/tool_run.h"

namespace bead {
namespace {

// format_real fills exactly kRealFieldWidth characters and adds no terminating null, so the string
// is built from an explicit length.
std::string field(float x) {
  char out[kRealFieldWidth];
  format_real(x, out);
  return std::string(out, kRealFieldWidth);
}

// Gives the tests values that are awkward to write as literals, such as the smallest subnormal or
// a signalling NaN, and lets the sweep turn any 32-bit draw into a float.
float from_bits(std::uint32_t b) { return std::bit_cast<float>(b); }

TEST(FreeFormWriterTest, RealFields) {
  struct Case {
    float value;
    const char* field;
  };
  // -0.5 is the widest fixed form: a sign, "0." and nine digits fill all 12 characters, so no
  // blank precedes it. Positive values from 1 up need only 10, which leaves two blanks.
  const Case cases[] = {
      {0.5f, " 0.500000000    "},
      {2.0f, "  2.00000000    "},
      {-2.0f, " -2.00000000    "},
      {-0.5f, "-0.500000000    "},
      {0.1f, " 0.100000001    "},
      {10.0f, "  10.0000000    "},
      {25.5f, "  25.5000000    "},
      {1.44269502f, "  1.44269502    "},
      {12345679.0f, "  12345679.0    "},
      {123456792.0f, "  123456792.    "},
      {-999999936.0f, " -999999936.    "},
      {999999936.0f, "  999999936.    "},
      {1.0e9f, "  1.00000000E+09"},
      {1.0e10f, "  1.00000000E+10"},
      {0.05f, "  5.00000007E-02"},
      {0.099999994f, "  9.99999940E-02"},
      {-1.5e-07f, " -1.50000005E-07"},
      {6.103515625e-05f, "  6.10351562E-05"},  // a tie at the tenth digit, to even
      {3.662109375e-04f, "  3.66210938E-04"},  // a tie at the tenth digit, to even
      {from_bits(0x00000001), "  1.40129846E-45"},
      {from_bits(0x7F7FFFFF), "  3.40282347E+38"},
      {from_bits(0xFF7FFFFF), " -3.40282347E+38"},
      {0.0f, "  0.00000000    "},
      {-0.0f, " -0.00000000    "},
      {std::numeric_limits<float>::quiet_NaN(), "             NaN"},
      {-std::numeric_limits<float>::quiet_NaN(), "             NaN"},
      {from_bits(0x7F800001), "             NaN"},  // a signalling NaN
      {std::numeric_limits<float>::infinity(), "        Infinity"},
      {-std::numeric_limits<float>::infinity(), "       -Infinity"},
      {1.0f, "  1.00000000    "},
      {-1.0f, " -1.00000000    "},
      {0.99999994f, " 0.999999940    "},
      {9.99999905f, "  9.99999905    "},
      {99999.9922f, "  99999.9922    "},
      {-0.100000001f, "-0.100000001    "},
      {1.0e-10f, "  1.00000001E-10"},
      {-1.0e20f, " -1.00000002E+20"},
  };
  for (const Case& c : cases) {
    // The trace shows the bit pattern because std::to_string of a float keeps six decimals:
    // 1.0e-10 and the smallest subnormal would both read 0.000000.
    SCOPED_TRACE(std::to_string(std::bit_cast<std::uint32_t>(c.value)));
    EXPECT_EQ(field(c.value), c.field);
  }
}

TEST(FreeFormWriterTest, FixedAndScientificSwitchOnTheRoundedMagnitude) {
  // The largest binary32 below 0.1 prints scientific, 0.1 itself fixed; 999999936 (the largest
  // below 1e9) fixed, 1e9 scientific.  A value whose nine digits round up to 1e9 is scientific too.
  EXPECT_EQ(field(std::nextafter(0.1f, 0.0f)), "  9.99999940E-02");
  EXPECT_EQ(field(0.1f), " 0.100000001    ");
  // Decimal exponent 8 puts all nine digits before the point and none after it, hence the bare
  // trailing point.
  EXPECT_EQ(field(std::nextafter(1.0e9f, 0.0f)), "  999999936.    ");
  EXPECT_EQ(field(1.0e9f), "  1.00000000E+09");
}

TEST(FreeFormWriterTest, WholeLines) {
  // With no output file end_record() never empties the buffer, so contents() holds all the records
  // at the end.
  FreeFormWriter w(nullptr);
  w.integer(1).real(0.5f).end_record();
  w.integer(2147483647).real(1.0f).end_record();
  // The minimum has 11 characters and fills the integer field exactly; the blank before it comes
  // from field_start().
  w.integer(std::numeric_limits<std::int32_t>::min()).real(1.0f).end_record();
  w.real(0.100000001f).real(1.0f).end_record();
  w.real(0.100000001f).real(std::numeric_limits<float>::quiet_NaN()).end_record();
  w.text("Wrong Input!").end_record();
  w.text("Program ContactPfile Nres").end_record();
  EXPECT_EQ(w.contents(),
            "           1  0.500000000    \n"
            "  2147483647   1.00000000    \n"
            " -2147483648   1.00000000    \n"
            "  0.100000001       1.00000000    \n"
            "  0.100000001                  NaN\n"
            " Wrong Input!\n"
            " Program ContactPfile Nres\n");
}

// Records written in blocks of kFlushSize reach the file whole and in order.
TEST(FreeFormWriterTest, BlocksReachTheOutputFile) {
  testing::ScratchDir dir;
  std::optional<OutputFile> out;
  ASSERT_TRUE(OutputFile::open((dir / "out.dat").string(), out).is_ok());
  FreeFormWriter w(&*out);
  std::string expected;
  // Each record is 30 bytes (1 + 11 + 1 + 16 + 1), so the loop makes 104858 of them. A block goes
  // out at the first record end at or past kFlushSize, after 34953 records or 1048590 bytes. Two
  // blocks are handed over here, and 34952 records (1048560 bytes) stay buffered for flush().
  for (std::int32_t j = 1; expected.size() < 3 * FreeFormWriter::kFlushSize; ++j) {
    w.integer(j).real(0.5f).end_record();
    char line[40];
    std::snprintf(line, sizeof line, " %11d  0.500000000    \n", j);
    expected += line;
  }
  EXPECT_LT(w.contents().size(), FreeFormWriter::kFlushSize) << "full blocks are handed over";
  EXPECT_TRUE(w.flush().is_ok());
  EXPECT_TRUE(w.contents().empty());
  ASSERT_TRUE(out->close().is_ok());
  EXPECT_EQ(dir.read("out.dat"), expected);
}

// The first failed write is kept from the block it happened at and returned by flush().
TEST(FreeFormWriterTest, FailedWriteIsReportedByFlush) {
  std::optional<OutputFile> out;
  // On Linux /dev/full opens normally but fails writes with "No space left on device", so the
  // failure comes from writing and not from opening.
  ASSERT_TRUE(OutputFile::open("/dev/full", out).is_ok());
  FreeFormWriter w(&*out);
  w.text("one").end_record();
  EXPECT_FALSE(w.failed()) << "nothing written before a full block";
  while (!w.failed() && w.contents().size() < 2 * FreeFormWriter::kFlushSize) w.real(1.0f).end_record();
  // The first write comes when " one\n" (5 bytes) and 58254 records of 18 bytes bring the buffer
  // to 1048577 bytes, just past kFlushSize.
  EXPECT_TRUE(w.failed());
  // This record is buffered after the failure; flush() then drops it without another write and
  // returns the stored status.
  w.real(2.0f).end_record();
  const Status s = w.flush();
  EXPECT_EQ(s.kind(), Status::Kind::kFailure);
  EXPECT_EQ(s.message(), "cannot write /dev/full: No space left on device");
  // The buffer is empty by now, and flush() does not reset the status, so a repeated call gives
  // the same failure.
  EXPECT_EQ(w.flush().message(), s.message());
}

// An independent layout of the same field from the C library's "%.8E".
std::string reference_field(float x) {
  if (std::isnan(x)) return "             NaN";
  if (std::isinf(x)) return x > 0 ? "        Infinity" : "       -Infinity";
  if (x == 0.0f) return std::signbit(x) ? " -0.00000000    " : "  0.00000000    ";
  char sci[32];
  // Widening to double is exact, so the only rounding is the one to nine digits, on the same value
  // format_real sees.
  std::snprintf(sci, sizeof sci, "%.8E", static_cast<double>(x));  // "-1.23456789E+05"
  const std::string s = sci;
  const bool negative = s[0] == '-';
  const std::string body = s.substr(negative ? 1 : 0);
  // In "d.ddddddddE+XX" the exponent's sign is at index 11, and std::stoi accepts it.
  const int exponent = std::stoi(body.substr(11));
  std::string digits = body.substr(0, 1) + body.substr(2, 8);
  std::string text;
  if (exponent >= -1 && exponent <= 8) {
    const int before = exponent + 1;
    // For 1.23456789E+05, before is 6 and the text is "123456.789". With before at 9 the second
    // substr starts at the end of digits and is empty, which is allowed.
    text = before == 0 ? "0." + digits : digits.substr(0, before) + "." + digits.substr(before);
    if (negative) text = "-" + text;
    return std::string(12 - text.size(), ' ') + text + "    ";
  }
  text = (negative ? "-" : "") + body;
  // The longest scientific text is 15 characters, as in "-1.00000002E+20", so the padding count
  // cannot wrap.
  return std::string(16 - text.size(), ' ') + text;
}

TEST(FreeFormWriterTest, SampledSweepAgreesWithTheCLibrary) {
  // The fixed seed makes each run test the same values, so a mismatch can be reproduced.
  std::mt19937 rng(12345);
  for (int i = 0; i < 1'000'000; ++i) {
    // Drawing bits instead of magnitudes spreads the samples evenly over the binary exponents,
    // subnormals included; about 1 in 256 is an infinity or a NaN.
    const float x = from_bits(static_cast<std::uint32_t>(rng()));
    const std::string got = field(x);
    ASSERT_EQ(got, reference_field(x)) << std::bit_cast<std::uint32_t>(x);
  }
  // Every power of ten and its neighbours, where the form and the digit count change.
  for (int e = -45; e <= 38; ++e) {
    // 1e-45 lies below the smallest subnormal but rounds to it, so p is not zero even at the low
    // end.
    const float p = std::strtof(("1e" + std::to_string(e)).c_str(), nullptr);
    for (float x : {std::nextafter(p, 0.0f), p, std::nextafter(p, std::numeric_limits<float>::infinity())}) {
      ASSERT_EQ(field(x), reference_field(x)) << x;
      // At e = -45 the lower neighbour is 0, so this line also covers -0.0.
      ASSERT_EQ(field(-x), reference_field(-x)) << x;
    }
  }
}

}  // namespace
}  // namespace bead
