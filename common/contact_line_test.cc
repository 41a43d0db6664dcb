// Tests of the plain contact line: the shapes it takes and leaves, and agreement with the
// general statement on every line it takes.
#include "common/contact_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/contact_list.h"
#include "common/freeform_read.h"
#include "common/testing/tool_run.h"

namespace bead {
namespace {

// The line followed by a NUL and the bytes the reader may look at, as in the reader's buffer.
std::string padded(const std::string& line) { return line + std::string(1 + kPlainLineLookAhead, '\0'); }

TEST(PlainContactLineTest, TakesThePlainShapeAndLeavesTheRest) {
  struct Case {
    std::string line;
    bool taken;
    ContactRecord record;
  };
  const Case cases[] = {
      // The examples of the header.
      {"12 40 0.25\n", true, {12, 40, 0.25f}},
      {"3 9 4.472136e-05\n", true, {3, 9, 4.472136e-05f}},
      {"3 9 5e-05\n", true, {3, 9, 5e-05f}},
      {"12 40 1\n", true, {12, 40, 1.0f}},
      {"12,40,0.25\r\n", true, {12, 40, 0.25f}},
      {"   12   40  0.25  \n", true, {12, 40, 0.25f}},
      {"12 40 0.25 x\n", false, {}},
      {"-1 4 0.5\n", false, {}},
      {"12 40 .5\n", true, {12, 40, 0.5f}},
      {"12 40 -.5\n", true, {12, 40, -0.5f}},
      {"12 40 0.25,\n", false, {}},
      {"12,,0.25\n", false, {}},
      {",40 0.25\n", false, {}},
      // Separators: blanks and tabs with at most one comma or semicolon among them.
      {"1\t2\t0.5\n", true, {1, 2, 0.5f}},
      {"1;2 0.5\r\n", true, {1, 2, 0.5f}},
      {"1 ,\t2 ; 0.5\n", true, {1, 2, 0.5f}},
      {"\t 1\t 2 \t0.5\t \r\n", true, {1, 2, 0.5f}},
      {"          1          40  5.00000007E-02    \n", true, {1, 40, 5.00000007E-02f}},  // the writer's layout
      {"1 , , 2 0.5\n", false, {}},
      {"1,;2 0.5\n", false, {}},
      {"12\n40 0.25\n", false, {}},
      // The end of the line.
      {"1 2 0.5\r\r\n", false, {}},
      {"1 2 0.5 \r \n", false, {}},
      {"1 2 0.5\r", false, {}},
      {"1 2 0.5\rx\n", false, {}},
      {"1 2 0.5 9\n", false, {}},
      {"1 2 0.5,\n", false, {}},
      {"1 2 0.5 /\n", false, {}},
      // Lengths at their limits.
      {"9999999 1234567 0.5\n", true, {9999999, 1234567, 0.5f}},
      {"0000001 0 7\n", true, {1, 0, 7.0f}},
      {"12345678 1 0.5\n", false, {}},
      {"1 12345678 0.5\n", false, {}},
      {"1 2 0.0004472136\n", true, {1, 2, 0.0004472136f}},
      {"1 2 123456789.0123456\n", true, {1, 2, 123456789.0123456f}},  // 16 digits, below 2^53
      {"1 2 1234567890.123456789\n", false, {}},  // 19 digits, above 2^53: the statement rounds it
      {"1 2 12345678901234567890\n", false, {}},  // 20 digits
      {"1 2 1.5E+3\n", true, {1, 2, 1500.0f}},
      {"1 2 25e-1\n", true, {1, 2, 2.5f}},
      {"1 2 1e9999\n", false, {}},   // one exact operation cannot round it
      {"1 2 1e-45\n", false, {}},
      {"1 2 1e12345\n", false, {}},  // five exponent digits
      // Anything else in the line.
      {"1 2 +0.5\n", true, {1, 2, 0.5f}},
      {"1 2 1.\n", true, {1, 2, 1.0f}},
      {"1 2 1.e5\n", true, {1, 2, 1e5f}},
      {"1 2 .\n", false, {}},
      {"1 2 -\n", false, {}},
      {"1 2 0.5e\n", false, {}},
      {"1 2 0.5e+\n", false, {}},
      {"1 2 0.5d0\n", false, {}},
      {"1 2 0.5.5\n", false, {}},
      {"1 2 nan\n", false, {}},
      {"1 2\n0.5\n", false, {}},
      {"1 2 0.5", false, {}},  // cut short by the end of the buffered text
      {std::string("1 2 0.5\0\n", 9), false, {}},
      {"\n", false, {}},
      {"   \n", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string text = padded(c.line);
    ContactRecord got{-7, -8, -9.0f};
    const char* next = plain_contact_line(text.data(), got);
    if (!c.taken) {
      EXPECT_EQ(next, nullptr);
      EXPECT_EQ(got.first, -7);  // untouched
      EXPECT_EQ(got.second, -8);
      EXPECT_EQ(got.value, -9.0f);
      continue;
    }
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next, text.data() + c.line.size());
    EXPECT_EQ(got.first, c.record.first);
    EXPECT_EQ(got.second, c.record.second);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got.value), std::bit_cast<std::uint32_t>(c.record.value));
  }
}

// Lines near the plain shape: numbers of random lengths, separators of one blank or of runs of
// blanks and tabs with now and then a comma or semicolon, blanks before and after, a carriage
// return now and then, and now and then a byte of another kind in a random place.
std::string near_plain_line(std::mt19937_64& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + pick(10));
    return s;
  };
  auto blanks = [&](int most) {
    std::string b;
    for (int n = pick(most + 1); n > 0; --n) b += pick(4) == 0 ? '\t' : ' ';
    return b;
  };
  auto separator = [&] {
    if (pick(2) == 0) return std::string(" ");
    std::string sep = blanks(3);
    if (pick(3) == 0) (sep += pick(2) ? ',' : ';') += blanks(2);
    return sep;  // now and then empty, which joins two numbers
  };
  std::string line = blanks(pick(4) == 0 ? 12 : 0) + digits(1 + pick(8));
  (line += separator()) += digits(1 + pick(8));
  (line += separator()) += digits(1 + pick(pick(4) == 0 ? 12 : 3));
  if (pick(4) != 0) (line += '.') += digits(pick(18));
  if (pick(3) == 0) {
    line += pick(2) ? 'e' : 'E';
    if (pick(2)) line += pick(2) ? '-' : '+';
    line += digits(pick(6));
  }
  if (pick(4) == 0) line += blanks(4);
  static const char kOther[] = {' ', '\t', '.', ',', '-', '+', 'e', 'd', '\r', '\n', '\0', '/', 'x'};
  if (pick(6) == 0) {
    const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(line.size()) + 1));
    line.insert(at, 1, kOther[pick(sizeof kOther)]);
  }
  return line + (pick(8) == 0 ? "\r\n" : "\n");
}

// The general statement's record for a whole line: the text seen one byte at a time, so that
// every token goes through the general scanner.
bool general_record(const std::string& line, ContactRecord& out) {
  FreeFormReader reader = FreeFormReader::from_text(line, 1);
  float holder[3] = {0.0f, 0.0f, 0.0f};
  if (reader.read_reals(holder) != ReadStatus::kOk || reader.assigned() != 3) return false;
  out.value = holder[2];
  return round_index(holder[0], out.first) && round_index(holder[1], out.second);
}

TEST(PlainContactLineTest, AgreesWithTheGeneralStatement) {
  std::mt19937_64 rng(11);
  int taken = 0;
  for (int i = 0; i < 400000; ++i) {
    std::string line = near_plain_line(rng);
    line.resize(line.find('\n') + 1);  // the first line, when a line feed was put in
    const std::string text = padded(line);
    ContactRecord fast{};
    const char* next = plain_contact_line(text.data(), fast);
    if (next == nullptr) continue;
    ++taken;
    SCOPED_TRACE(line);
    ASSERT_EQ(next, text.data() + line.size());  // the whole line, no more
    ContactRecord general{};
    ASSERT_TRUE(general_record(line, general));
    ASSERT_EQ(fast.first, general.first);
    ASSERT_EQ(fast.second, general.second);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(fast.value), std::bit_cast<std::uint32_t>(general.value));
  }
  EXPECT_GT(taken, 100000);  // the comparison covers a good share of lines
}

// A list of lines the plain reader takes, mixed with lines only the statement reads, over many
// read blocks: every record, holder and warning as when each record is read by a statement.
TEST(PlainContactLineTest, ListsMixingPlainAndOtherLinesReadAsByStatements) {
  std::mt19937_64 rng(5);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  const char* other[] = {"4,,0.25\n", "7 8 0.5,\n", " 9 10 1.5d-3\n", "11 12\n13e-5\n", "2*3 0.5\n",
                         "5 6 7 / tail\n", "1.5 2.5 3\n", "20 21 0.1 extra\n", "\n", "30 31 inf\n"};
  std::string text;
  while (text.size() < 700000) {  // more than two read blocks
    if (pick(8) == 0) {
      text += other[pick(10)];
    } else {
      text += std::to_string(1 + pick(10000)) + " " + std::to_string(1 + pick(10000)) + " 0.0" +
              std::to_string(pick(100000000)) + "\n";
    }
  }
  text += "1 2 0.5\n3 4 oops\n";

  // The reference: statement by statement, through the general statement only.
  std::vector<ContactRecord> expected;
  {
    FreeFormReader reader = FreeFormReader::from_text(text, 1000);
    float holder[3] = {0, 0, 0};
    const ReadItem items[] = {ReadItem::real(holder[0]), ReadItem::real(holder[1]), ReadItem::real(holder[2])};
    while (reader.read(items) == ReadStatus::kOk) {
      ContactRecord r{};
      ASSERT_TRUE(round_index(holder[0], r.first) && round_index(holder[1], r.second));
      r.value = holder[2];
      expected.push_back(r);
    }
  }

  testing::ScratchDir dir;
  dir.write("list.txt", text);
  char name[] = "Falloff";
  char* argv[] = {name, nullptr};
  ToolFrame frame("Falloff", 1, argv);
  std::vector<ContactRecord> got;
  ::testing::internal::CaptureStderr();
  read_contact_list(frame, (dir / "list.txt").string(), [&](const ContactRecord& r) { got.push_back(r); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].first, expected[i].first) << i;
    ASSERT_EQ(got[i].second, expected[i].second) << i;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i].value), std::bit_cast<std::uint32_t>(expected[i].value)) << i;
  }
  const auto lines = static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'));
  EXPECT_EQ(err, "Falloff: warning: " + (dir / "list.txt").string() + ":" + std::to_string(lines) +
                     ": unreadable record; the rest of the list is ignored (" + std::to_string(got.size()) +
                     " records read): \"3 4 oops\"\n");
}

}  // namespace
}  // namespace bead
