// Tests of reading one line by columns: the field splitting and the outcomes of each line kind.
#include "common/parse/column_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace bead {
namespace {

TEST(ColumnLineTest, FieldsSplitAsStatementsSplitItems) {
  struct Case {
    std::string line;
    Columns columns;
    ColumnLine expected;
    float first, second, value;  // for kRecord and kEmptyIndex (NaN where empty)
  };
  const float nan = NAN;
  const Case cases[] = {
      {"chr1 0 10000 chr1 20000 30000 5", {2, 5, 7}, ColumnLine::kRecord, 0, 20000, 5},
      {"3\t9\t12\t0.25", {1, 2, 4}, ColumnLine::kRecord, 3, 9, 0.25f},
      {"  3 , 9;\t4.472136e-05  \r", {1, 2, 3}, ColumnLine::kRecord, 3, 9, 4.472136e-05f},
      {"9 x 3", {3, 1, 3}, ColumnLine::kRecord, 3, 9, 3},
      {"1.5d0 2 3", {1, 2, 3}, ColumnLine::kRecord, 1.5f, 2, 3},  // the general scanner's forms
      {"1,2,", {1, 2, 3}, ColumnLine::kEmptyValue, 1, 2, nan},
      {"1,,3", {1, 3, 2}, ColumnLine::kEmptyValue, 1, 3, nan},
      {"# 1 2 3", {1, 2, 3}, ColumnLine::kComment, 0, 0, 0},
      {" # 1 2 3", {2, 3, 4}, ColumnLine::kRecord, 1, 2, 3},  // a comment starts its line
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
    std::string padded = c.line + std::string(8, '\0');
    float out[3] = {0, 0, 0};
    EXPECT_EQ(read_column_line(std::string_view(padded.data(), c.line.size()), c.columns, out), c.expected);
    if (c.expected != ColumnLine::kRecord && c.expected != ColumnLine::kEmptyValue &&
        c.expected != ColumnLine::kEmptyIndex) {
      continue;
    }
    const float want[3] = {c.first, c.second, c.value};
    for (int k = 0; k < 3; ++k) {
      if (std::isnan(want[k])) {
        EXPECT_TRUE(std::isnan(out[k])) << k;
      } else {
        EXPECT_EQ(out[k], want[k]) << k;
      }
    }
  }
}

// Text with the NUL and the padding after it that the buffer readers give.
std::string padded(const std::string& text) { return text + std::string(16, '\0'); }

// The fast line reader takes a line only when it gives what read_column_line gives, on the lines
// of the exports and on random lines made of the bytes that matter to the splitting.
TEST(ColumnLineTest, PlainColumnLineReadsAsReadColumnLine) {
  const Columns layouts[] = {{1, 2, 3}, {2, 5, 7}, {1, 2, 4}, {3, 1, 3}, {1, 1, 1}, {4, 2, 1}};
  std::vector<std::string> lines = {
      "chr1\t0\t10000\tchr1\t20000\t30000\t5", "3\t9\t12\t0.25", "  3 , 9;\t4.5e-05  \r", "1 2 3 x y z w",
      "1,2,", ",2,3", "1 2", "# 1 2 3", "1 2 nan", "1.5d0 2 3", "1 2 1.5+2", "1e30 2 3 4 5 6 7", "",
      "1 2 3\r\r", "1\t\t2\t3", "1 ; 2 ; 3 ; 4", "x 1 2 3 4 5 6 7", "-0 +2 .5 5. 6 7 8",
  };
  std::mt19937 random(7);
  const char alphabet[] = {'1', '2', '0', '.', 'e', '-', '+', ' ', ' ', '\t', ',', ';', '\r', 'x', '#', '9', 'n'};
  for (int k = 0; k < 20000; ++k) {
    std::string line;
    const int n = static_cast<int>(random() % 24);
    for (int i = 0; i < n; ++i) line += alphabet[random() % sizeof alphabet];
    lines.push_back(line);
  }
  int fast = 0;
  for (const Columns& columns : layouts) {
    for (const std::string& line : lines) {
      SCOPED_TRACE("\"" + line + "\" by " + std::to_string(columns.first) + "," + std::to_string(columns.second) +
                   "," + std::to_string(columns.value));
      const std::string text = padded(line + "\n");
      float quick[3] = {0, 0, 0};
      const char* next = plain_column_line(text.data(), columns, columns.last(), quick);
      if (next == nullptr) continue;
      ++fast;
      EXPECT_EQ(next, text.data() + line.size() + 1);
      float x[3];
      ASSERT_EQ(read_column_line(std::string_view(text.data(), line.size()), columns, x), ColumnLine::kRecord);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(&x[i], &quick[i], sizeof(float)), 0) << i;
    }
  }
  EXPECT_GT(fast, 1000);  // the random lines reach the fast reader too
  // A line not whole before the NUL, or holding one, is left alone.
  float x[3];
  EXPECT_EQ(plain_column_line(padded("1 2 3").data(), {1, 2, 3}, 3, x), nullptr);
  EXPECT_EQ(plain_column_line(padded(std::string("1 2 3 x\0y\n", 10)).data(), {1, 2, 3}, 3, x), nullptr);
}

// A run of lines read by columns: every kind of line counted and numbered, the records handed over
// in order, and where the run stops.
TEST(ColumnLineTest, ReadColumnLinesCountsEachKindOfLine) {
  struct Case {
    const char* name;
    std::string text;
    Columns columns;
    std::vector<std::int32_t> records;  // first and second of each, in order
    std::size_t stop;                   // where the run stopped in text (100: at its end)
  };
  const std::string join = "c 1 2 c 3 4 0.5\n";
  const Case cases[] = {
      {"every kind", "# c\nc 1 2 c 3 4 0.5\n\n  \r\nc 1 2 c,,6 0.5\nc 1 2 c 5 6,\nc 1 2 c 5 6 nan\nc 9e9 2 c 1 2 1\n",
       {2, 5, 7}, {1, 3, 1, 5, 1, 5}, 100},
      {"stops at a header", "# c\nbin1 bin2 count\n1 2 3\n", {1, 2, 3}, {}, 4},
      {"stops at a short line", join + "c 1 2 c 3\n" + join, {2, 5, 7}, {1, 3}, join.size()},
      {"stops at a cut line", join + "c 1 2 c 3 4 0.5", {2, 5, 7}, {1, 3}, join.size()},
      {"stops at a NUL", join + std::string("c 1 2 c 3 4 0.5\0\n", 17), {2, 5, 7}, {1, 3}, join.size()},
      {"plain lines first with 1,2,3", "1 2 0.5\n3 4 0.25 x\n1,,\n5 6 1\n", {1, 2, 3}, {1, 2, 3, 4, 5, 6}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = padded(c.text);
    ColumnCounts counts;
    ContactRecord record{};
    std::vector<std::int32_t> got;
    const char* stop = read_column_lines(text.data(), c.columns, record, counts, [&](const ContactRecord& r) {
      got.push_back(r.first);
      got.push_back(r.second);
    });
    EXPECT_EQ(got, c.records);
    EXPECT_EQ(static_cast<std::size_t>(stop - text.data()), c.stop == 100 ? c.text.size() : c.stop);
    EXPECT_EQ(counts.records, static_cast<std::int64_t>(c.records.size() / 2));
  }
  // The counts of the first case, line by line.
  const std::string text = padded(cases[0].text);
  ColumnCounts counts;
  ContactRecord record{};
  read_column_lines(text.data(), cases[0].columns, record, counts, [](const ContactRecord&) {});
  EXPECT_EQ(counts.lines, 8);
  EXPECT_TRUE(counts.data);
  EXPECT_EQ(counts.comments, 1);
  EXPECT_EQ(counts.first_comment, 1);
  EXPECT_EQ(counts.empty_index, 1);
  EXPECT_EQ(counts.first_empty_index, 5);
  EXPECT_EQ(counts.empty_values, 1);
  EXPECT_EQ(counts.first_empty_value, 6);
  EXPECT_EQ(counts.nan_values, 1);
  EXPECT_EQ(counts.unrepresentable, 1);
  // Added after 10 lines counted before, with a comment of their own: the first stays.
  ColumnCounts earlier;
  earlier.lines = 10;
  earlier.comments = 1;
  earlier.first_comment = 4;
  earlier.add(counts, 10);
  EXPECT_EQ(earlier.lines, 18);
  EXPECT_EQ(earlier.comments, 2);
  EXPECT_EQ(earlier.first_comment, 4);
  EXPECT_EQ(earlier.first_empty_index, 15);
  EXPECT_EQ(earlier.first_empty_value, 16);
}

}  // namespace
}  // namespace bead
