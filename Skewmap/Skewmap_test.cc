// End-to-end tests of Skewmap: the bias profile lines for small lists, and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/output/freeform_write.h"
#include "tests/support/tool_run.h"

namespace bead {
namespace {

using testing::RunOptions;
using testing::ScratchDir;

struct Case {
  std::string list;
  std::string nres;
  std::string dat;      // "Skewmap.dat"
  std::string warning;  // standard error, without the "Skewmap: warning: list.txt: " prefix
};

void check(const Case& c) { testing::expect_contact_run("Skewmap", "Skewmap.dat", c.list, c.nres, c.dat, c.warning); }

TEST(SkewmapTest, WorkedExamples) {
  const Case cases[] = {
      {"1 2 1\n2 3 4\n", "3", "           2   2.00000000    \n", ""},
      {"2 3 3\n1 2 2\n", "3", "           2  0.584962487    \n", ""},
      {"1 2 4\n2 3 1\n", "3", "           2  -2.00000000    \n", ""},
      // The later record for a pair wins in both mirror elements, whatever its index order.
      {"2 5 1.0\n5 2 3.0\n1 2 1.0\n", "6", "           2   1.58496249    \n", ""},
      // A null value keeps the previous record's number ((4, 2, 0.25)), and is said.
      {"1 2 0.5\n4,,0.25\n", "4", "           2  -1.00000000    \n",
       ":2: 1 null value (an empty field, \",,\" or \"/\") kept the number of the record before it; a missing "
       "value is not read as missing: write it as nan"},
  };
  for (const Case& c : cases) check(c);
}

TEST(SkewmapTest, WindowsHoldTenBeadsEachSide) {
  // Bead 15: f(15, 5) and f(15, 25) lie ten places away and count; 4 and 26 lie eleven away.
  // Bead 5 has only a forward value and bead 25 only a backward one: no lines.
  check({"15 5 1\n15 4 100\n15 25 2\n26 15 100\n", "30", "          15   1.00000000    \n", ""});
  // Short windows near the ends: bead 2 sums f(2, 1) alone backward.
  check({"2 1 4\n2 12 1\n2 13 50\n", "13", "           2  -2.00000000    \n", ""});
}

TEST(SkewmapTest, EdgeCounts) {
  const Case cases[] = {
      {"", "5", "", ""},                      // no record: the file is still created, empty
      {"1 2 1\n", "2", "", ""},               // Nres 2: bead 1 has no backward, bead 2 no forward window
      {"1 1 5\n", "1", "", ""},
      {"1 2 1\n", "0", "", ": 1 record skipped (an index outside 1 to 0; their indices run from 1 to 2)"},
      {"1 2 0\n2 3 1\n", "3", "", ""},        // an all-zero window gives no line
      {"1 2 -1\n2 3 1\n", "3", "           2              NaN\n", ""},
      {"1 2 1e-30\n2 3 1e30\n", "3", "           2         Infinity\n", ""},
      {"1 2 1e30\n2 3 1e-30\n", "3", "           2        -Infinity\n", ""},
      {"1 2 nan\n2 3 1\n", "3", "           2              NaN\n",
       ": 1 record with a NaN value, which makes the windows that hold it NaN; dropping such records keeps the "
       "rest of the profile, e.g. grep -vi nan list.txt | Skewmap - 3"},
  };
  for (const Case& c : cases) check(c);
}

TEST(SkewmapTest, RecordsOutsideTheMatrixAreSkipped) {
  check({"0 2 1\n2 7 1\n-4 1 1\n1 2 1\nnan 2 1\n1e20 2 1\n2 -3e9 1\n2 3 4\n6 1 1\n", "6",
         "           2   2.00000000    \n", ": 6 records skipped (an index outside 1 to 6; their indices run from -4 to 7)"});
}

// Lists of the wrong shape: what the warnings say about them, and the output they still give.
TEST(SkewmapTest, WarningsSayWhatLooksWrong) {
  const std::string skipped = ": 2 records skipped (an index outside 1 to ";
  const Case cases[] = {
      {"0 1 1\n0 2 1\n1 2 1\n2 3 4\n", "4", "           2   2.00000000    \n",
       skipped + "4; their indices run from 0 to 2); the list looks counted from 0: shift it, e.g. "
                 "awk '{print $1+1, $2+1, $3}' list.txt | Skewmap - 4"},
      {"0 10000 1\n10000 20000 2\n", "3", "",
       skipped + "3; their indices run from 0 to 20000); they look like positions in base pairs rather than bead "
                 "numbers: divide them by the bin size"},
      // Up to 100 x Nres an index is only too large; a negative one is no count from 0.
      {"1 300 1\n-1 0 1\n", "3", "", skipped + "3; their indices run from -1 to 300)"},
      {"1 301 1\n-1 0 1\n", "3", "",
       skipped + "3; their indices run from -1 to 301); they look like positions in base pairs rather than bead "
                 "numbers: divide them by the bin size"},
      // Only a NaN the windows read is counted: not on the diagonal, beyond ten beads or skipped.
      {"1 2 nan\n3 3 nan\n1 15 nan\n-1 2 nan\n2 3 1\n", "20", "           2              NaN\n",
       ": 1 record skipped (an index outside 1 to 20; their indices run from -1 to 2)\n"
       "Skewmap: warning: list.txt: 1 record with a NaN value, which makes the windows that hold it NaN; dropping "
       "such records keeps the rest of the profile, e.g. grep -vi nan list.txt | Skewmap - 20"},
      {"4 2 nan\n2 4 NaN\n", "20", "",
       ": 2 records with a NaN value, which make the windows that hold them NaN; dropping such records keeps the "
       "rest of the profile, e.g. grep -vi nan list.txt | Skewmap - 20"},
      // Indices of 2^24 and more are skipped here, so they need no warning of their own.
      {"16777217 2 1\n", "20", "",
       ": 1 record skipped (an index outside 1 to 20; their indices run from 2 to 16777216); they look like "
       "positions in base pairs rather than bead numbers: divide them by the bin size"},
  };
  for (const Case& c : cases) check(c);
}

TEST(SkewmapTest, LinesAreInBeadOrderAnd29Characters) {
  std::string list;
  for (int i = 1; i < 40; ++i) list += std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i) + "\n";
  ScratchDir dir;
  dir.write("list.txt", list);
  ASSERT_EQ(dir.run_tool("Skewmap", {"list.txt", "40"}).status, 0);
  const std::string dat = *dir.read("Skewmap.dat");
  int expected_bead = 2, lines = 0;
  for (std::size_t at = 0; at < dat.size();) {
    const std::size_t nl = dat.find('\n', at);
    ASSERT_EQ(nl - at, 29u);
    EXPECT_EQ(std::stoi(dat.substr(at, 12)), expected_bead++);
    at = nl + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 38);
}

// Every element the windows read, in every order, with repeats: the profile is the one a plain
// Nres x Nres matrix gives, element for element.
TEST(SkewmapTest, DenseListAgreesWithAPlainMatrix) {
  for (const int n : {1, 2, 12, 20, 21, 22, 57}) {
    SCOPED_TRACE(n);
    std::mt19937_64 rng(static_cast<std::uint64_t>(n));
    auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<std::uint64_t>(k)); };
    std::vector<float> m(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0f);
    std::string list;
    for (int r = 0; r < 40 * n; ++r) {
      const int a = 1 + pick(n);
      const int b = std::clamp(a + pick(27) - 13, 1, n);  // some beyond the windows
      const float v = static_cast<float>(1 + pick(999)) / 64.0f;  // exact in text and binary
      list += std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(v) + "\n";
      m[static_cast<std::size_t>((a - 1) * n + (b - 1))] = v;
      m[static_cast<std::size_t>((b - 1) * n + (a - 1))] = v;
    }
    FreeFormWriter expected(nullptr);
    for (int j = 1; j <= n; ++j) {
      float forward = 0.0f, backward = 0.0f;
      for (int i = j + 1; i <= std::min(n, j + 10); ++i) forward = forward + m[static_cast<std::size_t>((j - 1) * n + (i - 1))];
      for (int i = std::max(1, j - 10); i <= j - 1; ++i) backward = backward + m[static_cast<std::size_t>((j - 1) * n + (i - 1))];
      if (forward != 0.0f && backward != 0.0f) {
        expected.integer(j).real(1.44269502f * std::log(forward / backward));
        expected.end_record();
      }
    }
    check({list, std::to_string(n), std::string(expected.contents()), ""});
  }
}

TEST(SkewmapTest, InputFromAPipe) {
  ScratchDir dir;
  RunOptions options;
  options.stdin_text = "1 2 1\n2 3 4\n";
  const auto r = dir.run_tool("Skewmap", {"/dev/stdin", "3"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("Skewmap.dat"), "           2   2.00000000    \n");
}

TEST(SkewmapTest, StopsReadingAtAMalformedRecord) {
  check({"1 2 1\n2 3 4\n3 x 1\n2 3 100\n", "3", "           2   2.00000000    \n",
         ":3: unreadable record; the rest of the list is ignored (2 records read): \"3 x 1\""});
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Only the band is obtained (84 bytes per bead) and the profile (4), so any Nres whose band fits
// runs under an address limit far below Nres x Nres x 4 bytes.
TEST(SkewmapTest, LargeNresUnderAnAddressLimit) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address limit";
  ScratchDir dir;
  const std::string list = std::string(BEADTOOLS_SOURCE_DIR) + "/examples/contacts.txt";
  ASSERT_EQ(dir.run_tool("Skewmap", {list, "300", "-o", "nres300.dat"}).status, 0);
  RunOptions limited;
  limited.address_limit = std::uint64_t{1} << 30;

  // The example's 300 beads in a chain of 300,000 (a matrix of 360 GB): bead 300 now has a
  // forward window, beads 301 to 310, but no listed pair lies in it, so it gets no line, as it
  // gets none with Nres 300.  The file is the same: beads 2 to 299 and nothing else.
  const auto r = dir.run_tool("Skewmap", {list, "300000"}, limited);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string dat = *dir.read("Skewmap.dat");
  EXPECT_EQ(dat, dir.read("nres300.dat"));
  EXPECT_EQ(std::count(dat.begin(), dat.end(), '\n'), 298);
  EXPECT_TRUE(dat.starts_with("           2 ")) << dat.substr(0, 29);
  EXPECT_EQ(dat.substr(dat.size() - 30, 13), "         299 ");

  // A band or profile that does not fit is the memory stop, before the list is opened (a missing
  // list would be status 2), and the earlier output stays.
  struct Stop {
    const char* nres;
    const char* what;
  };
  for (const Stop& c : {Stop{"20000000", "bytes for the contact matrix's band: "},   // 1.68 GB band
                        Stop{"2147483647", "bytes for the bias profile: "}}) {     // 8.6 GB profile
    SCOPED_TRACE(c.nres);
    const auto stop = dir.run_tool("Skewmap", {"missing.txt", c.nres}, limited);
    EXPECT_EQ(stop.status, 1);
    EXPECT_NE(stop.err.find(c.what), std::string::npos) << stop.err;
    EXPECT_TRUE(stop.err.ends_with(": Cannot allocate memory\nAllocation would exceed memory limit\n")) << stop.err;
    EXPECT_EQ(dir.read("Skewmap.dat"), dat);
  }
}

TEST(SkewmapTest, WriteFailureIsFatal) {
  ScratchDir dir;
  dir.write("list.txt", "1 2 1\n2 3 4\n");
  std::filesystem::create_symlink("/dev/full", dir / "Skewmap.dat");
  const auto r = dir.run_tool("Skewmap", {"list.txt", "3"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Skewmap: cannot write Skewmap.dat: No space left on device"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace bead
