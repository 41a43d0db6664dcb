// Tests of free-form reading: statement tables, integer fields, and the fast path against the
// general scanner.
#include "common/parse/freeform_read.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace bead {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Holders start with values no case produces, so "unchanged" is visible.
constexpr float kA = -71.0f, kB = -72.0f, kC = -73.0f;

std::string status_name(ReadStatus s) {
  switch (s) {
    case ReadStatus::kOk: return "ok";
    case ReadStatus::kEnd: return "end";
    case ReadStatus::kError: return "error";
  }
  return "?";
}

// Equal as binary32 values, -0 apart from 0 and any NaN equal to any NaN.
bool same(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

struct Statement {
  ReadStatus status;
  float a, b, c;  // the holders after the statement
};

struct ReadCase {
  std::string text;
  std::vector<Statement> statements;
};

// Block sizes: 1 and 2 keep every token cut by the buffer's end (the general path throughout), 7
// cuts some, the default cuts none (the fast path wherever it applies).
const std::size_t kBlockSizes[] = {1, 2, 7, FreeFormReader::kBlockSize};

void check_statements(const ReadCase& c) {
  for (std::size_t block : kBlockSizes) {
    SCOPED_TRACE("text \"" + c.text + "\", block " + std::to_string(block));
    FreeFormReader reader = FreeFormReader::from_text(c.text, block);
    float items[3] = {kA, kB, kC};
    for (std::size_t i = 0; i < c.statements.size(); ++i) {
      SCOPED_TRACE("statement " + std::to_string(i + 1));
      const Statement& want = c.statements[i];
      const ReadStatus got = reader.read_reals(items);
      EXPECT_EQ(status_name(got), status_name(want.status));
      EXPECT_TRUE(same(items[0], want.a)) << items[0] << " vs " << want.a;
      EXPECT_TRUE(same(items[1], want.b)) << items[1] << " vs " << want.b;
      EXPECT_TRUE(same(items[2], want.c)) << items[2] << " vs " << want.c;
    }
  }
}

constexpr auto kOk = ReadStatus::kOk;
constexpr auto kEnd = ReadStatus::kEnd;
constexpr auto kError = ReadStatus::kError;

TEST(FreeFormReaderTest, StatementsOfThreeReals) {
  const ReadCase cases[] = {
      {"1 2 0.5\n3 4 0.25\n", {{kOk, 1, 2, 0.5f}, {kOk, 3, 4, 0.25f}, {kEnd, 3, 4, 0.25f}}},
      {"1,2,0.5\n3 , 4 ,0.25\n", {{kOk, 1, 2, 0.5f}, {kOk, 3, 4, 0.25f}, {kEnd, 3, 4, 0.25f}}},
      {"1;2;3\n", {{kOk, 1, 2, 3}}},
      {"1 2\n0.5\n", {{kOk, 1, 2, 0.5f}, {kEnd, 1, 2, 0.5f}}},
      {"\n   \n\t \n1 2 0.5\n", {{kOk, 1, 2, 0.5f}}},
      {"5 6 0.125 extra 99\n7 8 9\n", {{kOk, 5, 6, 0.125f}, {kOk, 7, 8, 9}}},
      {"7 8 abc\n", {{kError, 7, 8, kC}}},
      {"9 10 1.0d0\n1 1 2.5D-1\n1 1 1.5q0\n", {{kOk, 9, 10, 1.0f}, {kOk, 1, 1, 0.25f}, {kOk, 1, 1, 1.5f}}},
      {"3*1.0\n", {{kOk, 1, 1, 1}}},
      {"2*2 0.5\n", {{kOk, 2, 2, 0.5f}}},
      {"1 2 /\n", {{kOk, 1, 2, kC}}},
      {"1,,3\n", {{kOk, 1, kB, 3}}},
      {",1,2\n", {{kOk, kA, 1, 2}}},
      {"1 2*\n", {{kOk, 1, kB, kC}}},
      {"1 2 inf\n1 2 NaN\n1 2 -Infinity\n", {{kOk, 1, 2, kInf}, {kOk, 1, 2, kNaN}, {kOk, 1, 2, -kInf}}},
      {"+1 -2 .5\n", {{kOk, 1, -2, 0.5f}}},
      {"1 2 0.5\r\n3 4 5\r\n", {{kOk, 1, 2, 0.5f}, {kOk, 3, 4, 5}}},
      {"", {{kEnd, kA, kB, kC}}},
      {"3 4", {{kEnd, 3, 4, kC}}},
      {"1,2,", {{kEnd, 1, 2, kC}}},
      {"1 2 'abc'\n", {{kError, 1, 2, kC}}},
      {"1 2 3e\n", {{kError, 1, 2, kC}}},
      {"1 2 0x10\n", {{kError, 1, 2, kC}}},
      {"0*1 2 3\n", {{kError, kA, kB, kC}}},
      // Beyond the rows above: exponents, separators, records and the special words.
      {"1.5+2 1-1 2.5E-1\n", {{kOk, 150, 0.1f, 0.25f}}},
      {"1 2 3", {{kOk, 1, 2, 3}, {kEnd, 1, 2, 3}}},           // last line without a line feed
      {"1 2 3\r", {{kOk, 1, 2, 3}}},                          // and a carriage return before the end
      {"1\r2 3\n", {{kError, kA, kB, kC}}},                   // a carriage return inside a line
      {"1\n/\n4 5 6\n", {{kOk, 1, kB, kC}, {kOk, 4, 5, 6}}},  // a slash on a later record
      {"1 , , 3\n", {{kOk, 1, kB, 3}}},
      {"1,\n2,\n3\n", {{kOk, 1, 2, 3}}},
      {"\t1\t2\t3\t\n", {{kOk, 1, 2, 3}}},
      {"5*7\n", {{kOk, 7, 7, 7}}},
      {"2147483647*1\n", {{kOk, 1, 1, 1}}},
      {"2147483648*1\n", {{kError, kA, kB, kC}}},
      {"1 2*,3\n", {{kOk, 1, kB, kC}}},
      {"1 2 nan(123)\n1 2 -nan()\n1 2 INF\n", {{kOk, 1, 2, kNaN}, {kOk, 1, 2, kNaN}, {kOk, 1, 2, kInf}}},
      {"1 2 nan(12\n", {{kError, 1, 2, kC}}},
      {"1 2 infinit\n", {{kError, 1, 2, kC}}},
      {"1 2 1.5.5\n", {{kError, 1, 2, kC}}},
      {"1 2 1_000\n", {{kError, 1, 2, kC}}},
      {"1 2 1.5e+\n", {{kError, 1, 2, kC}}},
      {"1 2 1.5d\n", {{kError, 1, 2, kC}}},
      {"1 2 +\n", {{kError, 1, 2, kC}}},
      {"1 2 .\n", {{kError, 1, 2, kC}}},
      {"1 2 \"3\"\n", {{kError, 1, 2, kC}}},
      {"1 2 3*\n", {{kOk, 1, 2, kC}}},
      {"1 2 3 # comment\n", {{kOk, 1, 2, 3}}},
      {std::string("1 2 3\n\0\n", 8), {{kOk, 1, 2, 3}, {kError, 1, 2, 3}}},
  };
  for (const ReadCase& c : cases) check_statements(c);
}

TEST(FreeFormReaderTest, ConversionRoundsOnceToNearestEven) {
  struct Case {
    const char* text;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {"1.00000005960464478", 0x3F800001},         // just above the midpoint above 1
      {"1.000000059604644775390625", 0x3F800000},  // the midpoint itself: ties to even
      {"1.000000178813934326171875", 0x3F800002},  // the midpoint above 1 + 1 ulp: ties up to even
      {"0.1", 0x3DCCCCCD},
      {"16777217", 0x4B800000},                    // 2^24 + 1: a tie, to even
      {"16777219", 0x4B800002},
      {"3.4028234664e38", 0x7F7FFFFF},
      {"3.40282356779733661637539395458142568448e38", 0x7F800000},  // the overflow midpoint
      {"3.4028235677973366e38", 0x7F7FFFFF},
      {"1e39", 0x7F800000},
      {"-1e400", 0xFF800000},
      {"1e-46", 0x00000000},
      {"-1e-46", 0x80000000},
      {"-0", 0x80000000},
      {"-0.0e5", 0x80000000},
      {"1.4e-45", 0x00000001},
      // 2^-150, the midpoint between zero and the smallest subnormal: ties to zero; a hair above
      // it rounds up.
      {"7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743319094"
       "181060791015625e-46",
       0x00000000},
      {"7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743319094"
       "1810607910156251e-46",
       0x00000001},
      {"1.1754942e-38", 0x007FFFFF},
      {"123456789012345678901234567890", 0x6FC77488},
      {"0.000000000000000000000000000000000000000000000000000000000000000001e66", 0x3F800000},
      {"1e+0000000000000000000000000000000000000000000000000000000001", 0x41200000},
      {"1e-99999999999999999999999", 0x00000000},
      {"1e99999999999999999999999", 0x7F800000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    float x = 0;
    ASSERT_TRUE(parse_real_token(c.text, x));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(x), c.bits);
    // The same through a statement, where the fast path may take it.
    const std::string line = std::string(c.text) + " 0 0\n";
    FreeFormReader reader = FreeFormReader::from_text(line);
    float items[3] = {kA, kB, kC};
    ASSERT_EQ(reader.read_reals(items), ReadStatus::kOk);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(items[0]), c.bits);
  }
}

TEST(FreeFormReaderTest, LongMantissaInSmallBlocks) {
  // 1 followed by 100,000 zeros, scaled back: exactly 10, whatever the pieces it arrives in.
  std::string text = "1";
  text.append(100000, '0');
  text += "e-99999 0.5 0.";
  text.append(50000, '0');
  text += "25e50001\n";
  for (std::size_t block : {std::size_t{1}, std::size_t{4096}, FreeFormReader::kBlockSize}) {
    FreeFormReader reader = FreeFormReader::from_text(text, block);
    float items[3] = {kA, kB, kC};
    ASSERT_EQ(reader.read_reals(items), ReadStatus::kOk);
    EXPECT_EQ(items[0], 10.0f);
    EXPECT_EQ(items[1], 0.5f);
    EXPECT_EQ(items[2], 2.5f);
  }
}

struct IntegerCase {
  std::string field;
  ReadStatus status;
  std::int32_t value;  // the holder starts at -99
};

TEST(FreeFormReaderTest, IntegerFromAnArgumentField) {
  const IntegerCase cases[] = {
      {"12", kOk, 12},       {" 12 ", kOk, 12},     {"12,5", kOk, 12},     {"12 34", kOk, 12},
      {"12/", kOk, 12},      {"12;", kOk, 12},      {"  0012", kOk, 12},   {"3*4", kOk, 4},
      {"+7", kOk, 7},        {"-3", kOk, -3},       {"-2147483648", kOk, std::numeric_limits<std::int32_t>::min()},
      {"2147483647", kOk, 2147483647},
      {"2147483648", kError, -99}, {"-2147483649", kError, -99}, {"12abc", kError, -99},
      {"1.5", kError, -99},  {"1e3", kError, -99},  {"0x10", kError, -99}, {"1d2", kError, -99},
      {"abc", kError, -99},  {"inf", kError, -99},  {"1-1", kError, -99},  {"+", kError, -99},
      {"", kEnd, -99},       {",", kOk, -99},       {"/", kOk, -99},       {"5*", kOk, -99},
      {"0*4", kError, -99},  {"00000000000000000000000000000000012", kOk, 12},
      {"99999999999999999999999", kError, -99},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE("field \"" + c.field + "\"");
    std::string field = c.field;
    field.resize(200, ' ');
    FreeFormReader reader = FreeFormReader::from_text(field);
    std::int32_t v = -99;
    EXPECT_EQ(status_name(reader.read_integer(v)), status_name(c.status));
    EXPECT_EQ(v, c.value);
  }
}

TEST(FreeFormReaderTest, NullValuesAreServedButNotAssigned) {
  FreeFormReader reader = FreeFormReader::from_text("4,,0.25\n,\n");
  float items[3] = {kA, kB, kC};
  ASSERT_EQ(reader.read_reals(items), ReadStatus::kOk);
  EXPECT_EQ(reader.served(), 3);
  EXPECT_EQ(reader.assigned(), 2);
  float one = 1.0f;
  ASSERT_EQ(reader.read_reals({&one, 1}), ReadStatus::kOk);
  EXPECT_EQ(reader.assigned(), 0);
  EXPECT_EQ(one, 1.0f);
}

TEST(FreeFormReaderTest, LinesOfErrorsAndCutShortStatements) {
  {
    FreeFormReader reader = FreeFormReader::from_text("1 2 3\n\n4 5\nx 7\n");
    float items[3];
    ASSERT_EQ(reader.read_reals(items), ReadStatus::kOk);
    ASSERT_EQ(reader.read_reals(items), ReadStatus::kError);
    EXPECT_EQ(reader.statement_line(), 3);
    EXPECT_EQ(reader.line(), 4);
  }
  {
    FreeFormReader reader = FreeFormReader::from_text("1 2 3\n4\n\n5");
    float items[3];
    ASSERT_EQ(reader.read_reals(items), ReadStatus::kOk);
    ASSERT_EQ(reader.read_reals(items), ReadStatus::kEnd);
    EXPECT_EQ(reader.served(), 2);
    EXPECT_EQ(reader.statement_line(), 2);
  }
}

// The plain tokens the fast path takes must convert to exactly the bits the general scanner and
// strtof give: short tokens, tokens of up to 48 digits, exponents of up to 30 digits, and the
// "%.18e" and "%.17g" texts of doubles, which numpy and pandas write.
TEST(FreeFormReaderTest, FastPathAgreesWithTheGeneralScanner) {
  std::mt19937_64 rng(20261218);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  std::string text;
  std::vector<std::string> tokens;
  char printed[64];
  for (int i = 0; i < 300000; ++i) {
    std::string t;
    if (pick(4) == 0) t += pick(2) ? "-" : "+";
    if (pick(5) == 0) {
      // A double of any magnitude a list holds, as numpy and pandas print it.
      const double x = std::ldexp(static_cast<double>(rng() >> 11), -53 - pick(140) + pick(130));
      std::snprintf(printed, sizeof printed, pick(2) ? "%.18e" : "%.17g", x);
      tokens.push_back(t += printed);
      text += t;
      text += '\n';
      continue;
    }
    const bool wide = pick(4) == 0;
    const int int_len = pick(wide ? 25 : 12);
    const int frac_len = pick(wide ? 25 : 12);
    for (int k = 0; k < int_len; ++k) t += static_cast<char>('0' + pick(10));
    if (frac_len > 0 || int_len == 0) {
      t += '.';
      for (int k = 0; k < std::max(frac_len, int_len == 0 ? 1 : 0); ++k) t += static_cast<char>('0' + pick(10));
    }
    if (pick(2)) {
      t += pick(2) ? 'e' : 'E';
      if (pick(2)) t += pick(2) ? "-" : "+";
      if (pick(10) == 0) {  // a long exponent: leading zeros, or far too many digits
        t += std::string(static_cast<std::size_t>(pick(8)), '0');
        for (int k = pick(22); k >= 0; --k) t += static_cast<char>('0' + pick(10));
      } else {
        t += std::to_string(pick(2) ? pick(25) : pick(45));
      }
    }
    tokens.push_back(t);
    text += t;
    text += pick(2) ? "\n" : " ignored\r\n";
  }
  // One token a line, one item a statement: the reader meets each token at full speed.
  FreeFormReader reader = FreeFormReader::from_text(text);
  for (const std::string& t : tokens) {
    float general = 0;
    ASSERT_TRUE(parse_real_token(t, general)) << t;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(general), std::bit_cast<std::uint32_t>(std::strtof(t.c_str(), nullptr)))
        << t;
    float fast = 0;
    ASSERT_EQ(reader.read_reals({&fast, 1}), ReadStatus::kOk) << t;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(fast), std::bit_cast<std::uint32_t>(general)) << t;
  }
}

// Whole statements: the fast path over lines of plain tokens, and its hand-over to the general
// scanner part way through a line, give what the general scanner alone gives (a block of one byte
// keeps every token cut by the buffer's end, so only the general scanner runs).
TEST(FreeFormReaderTest, FastStatementsAgreeWithTheGeneralScanner) {
  std::mt19937_64 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  // Forms only the general scanner takes; none is malformed, so the comparison runs to the end.
  const char* odd[] = {",", " ,", ";", "\t", "\r\n", "\n", " / ", "2*", "3*0.5", "+.5", "1.5+2", "nan", "1d3", ",,", "1E-40", "12345678901234567890"};
  std::string text;
  for (int line = 0; line < 20000; ++line) {
    for (int t = 0; t < 3 + pick(2); ++t) {
      if (pick(20) == 0) (text += " ") += odd[pick(16)];
      text += std::string(static_cast<std::size_t>(1 + pick(2)), pick(8) == 0 ? '\t' : ' ');
      char printed[64];
      switch (pick(6)) {
        case 0: text += std::to_string(pick(100000)); break;
        case 4:  // numpy.savetxt and pandas
        case 5:
          std::snprintf(printed, sizeof printed, pick(2) ? "%.18e" : "%.17g", pick(100000000) * 1e-9);
          text += printed;
          break;
        case 1:
          text += "0.000";
          text += std::to_string(pick(10000000));
          break;
        case 2:
          text += std::to_string(pick(10));
          text += '.';
          text += std::to_string(pick(1000000));
          text += "e-0";
          text += std::to_string(pick(10));
          break;
        default:
          if (pick(2)) text += '-';
          text += std::to_string(pick(1000));
          text += '.';
          text += std::to_string(pick(1000));
          break;
      }
    }
    text += pick(10) == 0 ? "\r\n" : "\n";
  }
  FreeFormReader fast = FreeFormReader::from_text(text);
  FreeFormReader general = FreeFormReader::from_text(text, 1);
  float a[3] = {kA, kB, kC}, b[3] = {kA, kB, kC};
  int statement = 1;
  for (;; ++statement) {
    const ReadStatus sa = fast.read_reals(a);
    const ReadStatus sb = general.read_reals(b);
    ASSERT_EQ(status_name(sa), status_name(sb)) << "statement " << statement;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(same(a[i], b[i])) << "statement " << statement << " item " << i;
    ASSERT_EQ(fast.line(), general.line()) << "statement " << statement;
    if (sa != ReadStatus::kOk) break;
  }
  EXPECT_GT(statement, 15000);  // reached the end, not a malformed value on the way
}

}  // namespace
}  // namespace bead
