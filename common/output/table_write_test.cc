// Tests of the table's fields and rows: the shortest round-trip reals, NaN, empty fields, and a
// failed write kept for flush.
#include "common/output/table_write.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "common/output/output_file.h"
#include "tests/support/tool_run.h"

namespace bead {
namespace {

TEST(TableWriterTest, RealFields) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},   {1.0f, "1"},         {2.5f, "2.5"},     {-0.0f, "-0"},
      {1e10f, "1e+10"}, {3.4028235e38f, "3.4028235e+38"}, {1.4e-45f, "1e-45"},
      {16777216.0f, "16777216"}, {inf, "inf"}, {-inf, "-inf"},
      {std::bit_cast<float>(0x7FC00000u), "nan"}, {std::bit_cast<float>(0xFFC00001u), "nan"},
  };
  // The two NaN cases differ in sign and payload, yet both must give the plain "nan".
  for (const auto& c : cases) EXPECT_EQ(table_real(c.value), c.text) << c.text;
}

TEST(TableWriterTest, EveryFiniteTextReadsBackToItsValue) {
  std::mt19937 random(7);
  for (int i = 0; i < 100000; ++i) {
    // Random bit patterns, unlike random values, reach the whole exponent range, subnormals
    // included; the fixed seed repeats the same run.
    const float x = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    // An infinity less itself is NaN, which differs from 0, so this skips it.
    if (!(x == x) || x - x != 0.0f) continue;  // NaN and infinities are above
    const std::string text = table_real(x);
    // Compares by value, so -0 would pass as 0; the "-0" case in RealFields checks the sign.
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), x) << text;
  }
}

TEST(TableWriterTest, RowsAndFailures) {
  testing::ScratchDir dir;
  {
    std::optional<OutputFile> out;
    ASSERT_TRUE(OutputFile::open((dir / "t.tsv").string(), out).is_ok());
    TableWriter t(&*out);
    t.text("bead").text("value").text("ratio").end_row();
    t.integer(1).real(0.5f).empty().end_row();
    t.integer(-12).real(std::numeric_limits<float>::quiet_NaN()).real(2.0f).end_row();
    // The writer has no destructor that flushes, so these short rows reach the file only through
    // this call, which must come before close.
    ASSERT_TRUE(t.flush().is_ok());
    ASSERT_TRUE(out->close().is_ok());
  }
  // The empty third field of the second row shows as a tab right before the line feed.
  EXPECT_EQ(*dir.read("t.tsv"), "bead\tvalue\tratio\n1\t0.5\t\n-12\tnan\t2\n");

  std::optional<OutputFile> full;
  // This device opens normally but fails each write with ENOSPC.
  ASSERT_TRUE(OutputFile::open("/dev/full", full).is_ok());
  TableWriter t(&*full);
  // All 20000 rows would come to about 189000 bytes, well past the 65536 at which end_row writes,
  // so the failure shows without an explicit flush.
  for (int i = 0; i < 20000 && !t.failed(); ++i) t.integer(i).real(1.5f).end_row();
  EXPECT_TRUE(t.failed());
  // Nothing is written again here: flush returns the failure that end_row kept.
  const Status s = t.flush();
  EXPECT_FALSE(s.is_ok());
  EXPECT_NE(s.message().find("No space left on device"), std::string::npos) << s.message();
}

}  // namespace
}  // namespace bead
