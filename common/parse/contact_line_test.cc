// Tests of the plain contact line: the shapes it takes and leaves, and agreement with the
// general statement on every line it takes.
#include "common/parse/contact_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/contacts/contact_list.h"
#include "common/parse/freeform_read.h"
#include "tests/support/tool_run.h"

namespace bead {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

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
      {"1.200000000000000000e+01 4.000000000000000000e+01 2.500000000000000000e-01\n", true, {12, 40, 0.25f}},
      {"12\t40\t0.25000000000000001\n", true, {12, 40, 0.25f}},
      {"2.5e0 4 1\n", false, {}},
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
      {"1 2 1.5E+3\n", true, {1, 2, 1500.0f}},
      {"1 2 25e-1\n", true, {1, 2, 2.5f}},
      // Values of many digits and long exponents, as numpy and pandas write them.
      {"1 2 1234567890.123456789\n", true, {1, 2, 1234567890.123456789f}},  // 19 digits, above 2^53
      {"1 2 12345678901234567890\n", true, {1, 2, 12345678901234567890.0f}},  // 20 digits
      {"1 2 0.0012345678901234567\n", true, {1, 2, 0.0012345678901234567f}},  // 17 after the zeros
      {"1 2 1.00000005960464477539062500001\n", true, {1, 2, 0x1.000002p0f}},  // a hair above a midpoint
      {"1 2 1.000000059604644775390625\n", true, {1, 2, 1.0f}},                // the midpoint: to even
      {"1 2 4.472135999999999693e-05\n", true, {1, 2, 4.472136e-05f}},
      {"1 2 1e9999\n", true, {1, 2, kInf}},
      {"1 2 1e-45\n", true, {1, 2, 0x1p-149f}},
      {"1 2 1e-46\n", true, {1, 2, 0.0f}},
      {"1 2 1e12345\n", true, {1, 2, kInf}},  // five exponent digits
      {"1 2 -2.5e+000000000000000000001\n", true, {1, 2, -25.0f}},
      {"1 2 1.5e-99999999999999999999999\n", true, {1, 2, 0.0f}},
      {"1 2 12345678901234567890.\n", false, {}},  // "1." and ".5" forms of many digits: the
      {"1 2 .12345678901234567890\n", false, {}},  // statement's own scanner reads them
      {"1 2 1.5d0\n", false, {}},
      // numpy.savetxt's layout, pandas' and Python's repr.
      {"1.000000000000000000e+00 2.000000000000000000e+00 1.066562000000000010e+00\n", true,
       {1, 2, 1.066562000000000010f}},
      {"1.234000000000000000e+03 9.999999000000000000e+06 -4.404504000000000197e-01\n", true,
       {1234, 9999999, -4.404504000000000197e-01f}},
      {"1\t2\t0.44045040000000002\n", true, {1, 2, 0.44045040000000002f}},
      {"1,2,4.4721359999999997e-05\r\n", true, {1, 2, 4.4721359999999997e-05f}},
      // Indices in decimal and exponent form: taken when whole and below 2^24.
      {"12.0 40.000 0.25\n", true, {12, 40, 0.25f}},
      {"1.2e1 4.0E+01 0.25\n", true, {12, 40, 0.25f}},
      {"0.3e1 3e0 1\n", true, {3, 3, 1.0f}},
      {"12. 1.e1 1\n", true, {12, 10, 1.0f}},
      {"0.0e0 0e5 1\n", true, {0, 0, 1.0f}},
      {"1.6777215e7 1 1\n", true, {16777215, 1, 1.0f}},
      {"1.6777216e7 1 1\n", false, {}},  // 2^24
      {"2.5e0 4 1\n", false, {}},        // not whole: the statement rounds it
      {"1.0000001e0 4 1\n", false, {}},
      {"4 1.00000000000000000001 1\n", false, {}},
      {"1e10 4 1\n", false, {}},
      {"120e-1 4 1\n", false, {}},  // whole, but left to the statement
      {"1e8 4 1\n", false, {}},
      {"1.0e00001 4 1\n", false, {}},  // five exponent digits
      {"1e 4 1\n", false, {}},
      {"1.0e+ 4 1\n", false, {}},
      {"1.0d0 4 1\n", false, {}},
      {"1.0.0 4 1\n", false, {}},
      {"1.0e0.5 4 1\n", false, {}},
      {"-1.0e0 4 1\n", false, {}},
      {"12345678.0 4 1\n", false, {}},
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

// Lines near the plain shape: numbers of random lengths (values of up to 40 digits and exponents
// of up to 8, indices in decimal and exponent form), separators of one blank or of runs of blanks
// and tabs with now and then a comma or semicolon, blanks before and after, a carriage return now
// and then, and now and then a byte of another kind in a random place.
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
  auto exponent = [&](int most) {
    std::string x(1, pick(2) ? 'e' : 'E');
    if (pick(2)) x += pick(2) ? '-' : '+';
    return x + digits(pick(most + 1));
  };
  // An index in numpy's form now and then: "1.234000000000000000e+03", mostly zeros after the
  // point, so that whole numbers and the ones just aside are common.
  auto index = [&] {
    if (pick(3) != 0) return digits(1 + pick(8));
    std::string x = digits(1 + pick(3));
    if (pick(4) != 0) {
      x += '.';
      for (int n = pick(20); n > 0; --n) x += pick(5) == 0 ? static_cast<char>('0' + pick(10)) : '0';
    }
    if (pick(3) != 0) x += exponent(pick(4) == 0 ? 6 : 2);
    return x;
  };
  std::string line = blanks(pick(4) == 0 ? 12 : 0) + index();
  (line += separator()) += index();
  (line += separator()) += digits(1 + pick(pick(4) == 0 ? 12 : 3));
  if (pick(4) != 0) (line += '.') += digits(pick(pick(4) == 0 ? 30 : 18));
  if (pick(3) == 0) line += exponent(pick(4) == 0 ? 8 : 3);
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
  int decimal_index = 0;  // of them, lines whose first index has a point or an exponent
  for (int i = 0; i < 400000; ++i) {
    std::string line = near_plain_line(rng);
    line.resize(line.find('\n') + 1);  // the first line, when a line feed was put in
    const std::string text = padded(line);
    ContactRecord fast{};
    const char* next = plain_contact_line(text.data(), fast);
    if (next == nullptr) continue;
    ++taken;
    const std::size_t first = line.find_first_not_of(" \t");
    decimal_index += line.find_first_of(".eE", first) < line.find_first_of(" \t,;", first);
    SCOPED_TRACE(line);
    ASSERT_EQ(next, text.data() + line.size());  // the whole line, no more
    ContactRecord general{};
    ASSERT_TRUE(general_record(line, general));
    ASSERT_EQ(fast.first, general.first);
    ASSERT_EQ(fast.second, general.second);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(fast.value), std::bit_cast<std::uint32_t>(general.value));
  }
  EXPECT_GT(taken, 100000);  // the comparison covers a good share of lines
  EXPECT_GT(decimal_index, 5000);
}

// A list of lines the plain reader takes, mixed with lines only the statement reads, over many
// read blocks: every record, holder and warning as when each record is read by a statement.
TEST(PlainContactLineTest, ListsMixingPlainAndOtherLinesReadAsByStatements) {
  std::mt19937_64 rng(5);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  const char* other[] = {"4,,0.25\n", "7 8 0.5,\n", " 9 10 1.5d-3\n", "11 12\n13e-5\n", "2*3 0.5\n",
                         "5 6 7 / tail\n", "1.5 2.5 3\n", "20 21 0.1 extra\n", "\n", "30 31 inf\n",
                         "2.5e0 4.0e0 0.5\n", "1.0000001e0 7 0.5\n", "1e10 2 0.5\n", "120e-1 1 1\n",
                         ",4.000000000000000000e+00 2.5\n", "1 2 12345678901234567890.\n"};
  std::string text;
  char line[100];
  while (text.size() < 700000) {  // more than two read blocks
    const int i = 1 + pick(10000), j = 1 + pick(10000);
    const double v = pick(100000000) * 1e-9;
    switch (pick(12)) {
      case 0: text += other[pick(std::size(other))]; break;
      case 1:  // numpy.savetxt
        std::snprintf(line, sizeof line, "%.18e %.18e %.18e\n", static_cast<double>(i), static_cast<double>(j), v);
        text += line;
        break;
      case 2:  // pandas
        std::snprintf(line, sizeof line, "%d\t%d\t%.17g\n", i, j, v);
        text += line;
        break;
      default:
        text += std::to_string(i) + " " + std::to_string(j) + " 0.0" + std::to_string(pick(100000000)) + "\n";
    }
  }
  text += "1 2 0.5\n3 4 oops\n";

  // The reference: statement by statement, through the general statement only.
  std::vector<ContactRecord> expected;
  std::int64_t skipped = 0;  // an index of no 32-bit whole-number value
  {
    FreeFormReader reader = FreeFormReader::from_text(text, 1000);
    float holder[3] = {0, 0, 0};
    const ReadItem items[] = {ReadItem::real(holder[0]), ReadItem::real(holder[1]), ReadItem::real(holder[2])};
    while (reader.read(items) == ReadStatus::kOk) {
      ContactRecord r{};
      if (!round_index(holder[0], r.first) || !round_index(holder[1], r.second)) {
        ++skipped;
        continue;
      }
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
  {
    ContactListReader reader(frame, (dir / "list.txt").string());
    reader.for_each([&](const ContactRecord& r) { got.push_back(r); });
    reader.close();
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].first, expected[i].first) << i;
    ASSERT_EQ(got[i].second, expected[i].second) << i;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i].value), std::bit_cast<std::uint32_t>(expected[i].value)) << i;
  }
  const auto lines = static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'));
  EXPECT_EQ(err, "Falloff: warning: " + (dir / "list.txt").string() + ":" + std::to_string(lines) +
                     ": unreadable record; the rest of the list is ignored (" + std::to_string(got.size() + skipped) +
                     " records read): \"3 4 oops\"\n");
}

}  // namespace
}  // namespace bead
