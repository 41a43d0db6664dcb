// Tests of reading one line by columns: the field splitting and the outcomes of each line kind.
#include "common/parse/column_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace bead {
namespace {

TEST(ColumnLineTest, FieldsSplitAsStatementsSplitItems) {
  struct Case {
    std::string line;
    // Numbers may come in any order and repeat: {3, 1, 3} on "9 x 3" gives 3, 9, 3, and the
    // unchosen "x" is never converted.
    Columns columns;
    ColumnLine expected;
    float first, second, value;  // for kRecord and kEmptyIndex (NaN where empty)
  };
  const float nan = NAN;
  // Trailing blanks open no field but a trailing comma does: "1 2  " is kMissing, while "1,2," has
  // an empty third field and is a record with a NaN value.
  const Case cases[] = {
      {"chr1 0 10000 chr1 20000 30000 5", {2, 5, 7}, ColumnLine::kRecord, 0, 20000, 5},
      {"3\t9\t12\t0.25", {1, 2, 4}, ColumnLine::kRecord, 3, 9, 0.25f},
      {"  3 , 9;\t4.472136e-05  \r", {1, 2, 3}, ColumnLine::kRecord, 3, 9, 4.472136e-05f},
      {"9 x 3", {3, 1, 3}, ColumnLine::kRecord, 3, 9, 3},
      {"1.5d0 2 3", {1, 2, 3}, ColumnLine::kRecord, 1.5f, 2, 3},  // the general scanner's forms
      {"1,2,", {1, 2, 3}, ColumnLine::kRecord, 1, 2, nan},
      {"1,,3", {1, 3, 2}, ColumnLine::kRecord, 1, 3, nan},
      {",2,0.5", {1, 2, 3}, ColumnLine::kEmptyIndex, nan, 2, 0.5f},
      {"1,2,,4", {1, 3, 4}, ColumnLine::kEmptyIndex, 1, nan, 4},
      {"bin1 bin2 count", {1, 2, 3}, ColumnLine::kNotNumbers, 0, 0, 0},
      {"1 2 1.5+2", {1, 2, 3}, ColumnLine::kRecord, 1, 2, 150},  // as a statement reads it
      {"1 2 0.5x", {1, 2, 3}, ColumnLine::kNotNumbers, 0, 0, 0},
      {"1 2", {1, 2, 3}, ColumnLine::kMissing, 0, 0, 0},
      {"1 2  ", {1, 2, 3}, ColumnLine::kMissing, 0, 0, 0},
      {"1 2 3", {1, 2, 9}, ColumnLine::kMissing, 0, 0, 0},
      {" \t\r", {1, 2, 3}, ColumnLine::kBlank, 0, 0, 0},
      {"", {1, 2, 3}, ColumnLine::kBlank, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The eight extra bytes are the ones plain_number may read past the line; the view passed
    // below leaves them out of the line itself.
    std::string padded = c.line + std::string(8, '\0');
    float out[3] = {0, 0, 0};
    EXPECT_EQ(read_column_line(std::string_view(padded.data(), c.line.size()), c.columns, out), c.expected);
    // The other outcomes promise nothing about out: kBlank and kMissing return before storing, and
    // "1 2 0.5x" stores 1 and 2 before its third field fails.
    if (c.expected != ColumnLine::kRecord && c.expected != ColumnLine::kEmptyIndex) continue;
    const float want[3] = {c.first, c.second, c.value};
    for (int k = 0; k < 3; ++k) {
      // NaN is unequal even to itself, so an empty field needs its own check.
      if (std::isnan(want[k])) {
        EXPECT_TRUE(std::isnan(out[k])) << k;
      } else {
        EXPECT_EQ(out[k], want[k]) << k;
      }
    }
  }
}

}  // namespace
}  // namespace bead
