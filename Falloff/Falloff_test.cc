// End-to-end tests of Falloff: the separation profile lines for small lists, and its failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/tool_run.h"

namespace bead {
namespace {

using testing::RunOptions;
using testing::ScratchDir;

const char kLine1[] = "  0.100000001       1.00000000    \n";
const char kNegative[] = "skipped (a negative separation: only pairs with j > i are gathered)";

struct Case {
  std::string list;
  std::string nres;
  std::string dat;      // "Falloff.dat"
  std::string warning;  // standard error, without the "Falloff: warning: list.txt" prefix
};

void check(const Case& c) { testing::expect_contact_run("Falloff", "Falloff.dat", c.list, c.nres, c.dat, c.warning); }

TEST(FalloffTest, WorkedExample) {
  check({"1 2 1\n2 3 0.5\n1 3 0.25\n3 1 9\n", "3",
         std::string(kLine1) + "  0.200000003      0.250000000    \n  0.300000012                  NaN\n",
         std::string(": 1 record ") + kNegative});
}

TEST(FalloffTest, SeparationsAndMeans) {
  const Case cases[] = {
      // A pair in both orders is gathered once; one listed only larger index first, never.
      {"1 3 2\n3 1 2\n4 2 7\n", "3", std::string(kLine1) + "  0.200000003       2.00000000    \n"
                                     "  0.300000012                  NaN\n", std::string(": 2 records ") + kNegative},
      // Means of several records, zero sums, negative values.
      {"1 3 1\n2 4 2\n1 4 -1\n2 5 1\n", "4", std::string(kLine1) + "  0.200000003       1.50000000    \n"
                                             "  0.300000012       0.00000000    \n"
                                             "  0.400000006                  NaN\n", ""},
      {"", "4", std::string(kLine1) + "  0.200000003                  NaN\n  0.300000012                  NaN\n"
                                     "  0.400000006                  NaN\n", ""},
      {"1 2 5\n1 3 5\n", "1", kLine1, ": 1 record skipped (a separation above 1; the largest is 2)"},
      {"", "1", kLine1, ""},
      {"", "0", kLine1, ""},
      {"2 1 5\n", "-5", kLine1,
       std::string(": 1 record ") + kNegative +
           "; the list looks like a lower triangle: swap its columns, e.g. awk '{print $2, $1, $3}' list.txt | "
           "Falloff - -5"},
      {"1 3 5\n", "-5", kLine1, ": 1 record skipped (a separation above -5; the largest is 2)"},
      // Separations beyond Nres and beyond the 32-bit range are skipped and counted.
      {"1 9 5\n-2147483648 2147483520 1\n1 2 1\n", "3",
       std::string(kLine1) + "  0.200000003                  NaN\n  0.300000012                  NaN\n",
       ": 2 records skipped (a separation above 3; the largest is 4294967168); the indices look like positions in "
       "base pairs rather than bead numbers: divide them by the bin size\nFalloff: warning: list.txt: 1 record with an index of 16777216 "
       "(2^24) or more, where single precision cannot tell an index from its neighbours"},
  };
  for (const Case& c : cases) check(c);
}

// Lists of the wrong shape: what the warnings say about them, and the output they still give.
TEST(FalloffTest, WarningsSayWhatLooksWrong) {
  const std::string nan3 = std::string(kLine1) + "  0.200000003                  NaN\n  0.300000012       1.00000000    \n";
  const Case cases[] = {
      // The diagonal is silent; a lower triangle says so.
      {"1 1 5\n2 2 5\n", "2", std::string(kLine1) + "  0.200000003                  NaN\n", ""},
      {"2 1 1\n3 1 1\n2 2 1\n", "2", std::string(kLine1) + "  0.200000003                  NaN\n",
       std::string(": 2 records ") + kNegative +
           "; the list looks like a lower triangle: swap its columns, e.g. awk '{print $2, $1, $3}' list.txt | "
           "Falloff - 2"},
      // Separations up to 100 x Nres are only too large; beyond, the list looks written in base pairs.
      {"1 301 1\n", "3", std::string(kLine1) + "  0.200000003                  NaN\n  0.300000012                  NaN\n",
       ": 1 record skipped (a separation above 3; the largest is 300)"},
      {"0 10000 1\n10000 20000 1\n10000 10000 1\n", "3",
       std::string(kLine1) + "  0.200000003                  NaN\n  0.300000012                  NaN\n",
       ": 2 records skipped (a separation above 3; the largest is 10000); the indices look like positions in base "
       "pairs rather than bead numbers: divide them by the bin size"},
      // A NaN at separation 1 reaches no line of the output; the others do.
      {"1 2 nan\n1 3 nan\n2 4 NaN\n1 4 1\n", "3", nan3,
       ": 2 records with a NaN value, which make the means of their separations NaN; dropping such records keeps "
       "the rest of the profile, e.g. grep -vi nan list.txt | Falloff - 3"},
      {"1 2 nan\n1 3 1\n", "2", std::string(kLine1) + "  0.200000003       1.00000000    \n", ""},
      // Beyond 2^24 neighbouring beads read as one binary32 value: 16777217 as 16777216, so the
      // second record lands at separation 1.
      {"20000000 20000002 1\n16777215 16777217 2\n", "3",
       std::string(kLine1) + "  0.200000003       1.00000000    \n  0.300000012                  NaN\n",
       ": 2 records with an index of 16777216 (2^24) or more, where single precision cannot tell an index from its "
       "neighbours"},
  };
  for (const Case& c : cases) check(c);
}

// A separation with more than 2^24 records, through a pipe (about 100 MB, a fraction of a second):
// its count stops at 2^24.
TEST(FalloffTest, WarnsWhereACountStopsGrowing) {
  ScratchDir dir;
  // 16.8 million records: read in blocks of 64 bytes (Falloff_test_in_blocks) they take 90 s of
  // processor time, many times that on a loaded machine.
  RunOptions options;
  options.timeout_seconds = 3600;
  const auto r = dir.run("/bin/sh", {"-c", "{ echo '1 2 1'; echo '1 3 1'; yes '2 5 1' 2>/dev/null | head -n 16777217; } | " +
                                               testing::tool_path("Falloff") + " /dev/stdin 4"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Falloff: warning: /dev/stdin: separation 3 gathers 16777216 (2^24) records or more, where its "
                   "single-precision count stops growing: its mean is off\n");
  EXPECT_EQ(dir.read("Falloff.dat"), std::string(kLine1) + "  0.200000003       1.00000000    \n"
                                     "  0.300000012       1.00000000    \n  0.400000006                  NaN\n");
}

TEST(FalloffTest, ManyLinesOf34Characters) {
  // 300000 lines: the writer hands the file over in several blocks.
  ScratchDir dir;
  dir.write("list.txt", "1 3 0.5\n");
  ASSERT_EQ(dir.run_tool("Falloff", {"list.txt", "300000"}).status, 0);
  const std::string dat = *dir.read("Falloff.dat");
  ASSERT_EQ(dat.size(), 300000u * 35u);
  for (std::size_t at = 0; at < dat.size(); at += 35) ASSERT_EQ(dat[at + 34], '\n') << at;
  EXPECT_EQ(dat.substr(35, 35), "  0.200000003      0.500000000    \n");
  EXPECT_EQ(dat.substr(dat.size() - 35), "   30000.0020                  NaN\n");
}

TEST(FalloffTest, InputFromAPipe) {
  ScratchDir dir;
  RunOptions options;
  options.stdin_text = "1 3 0.25\n";
  const auto r = dir.run_tool("Falloff", {"/dev/stdin", "2"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("Falloff.dat"), std::string(kLine1) + "  0.200000003      0.250000000    \n");
}

TEST(FalloffTest, CutShortLastRecord) {
  check({"1 3 0.25\n2 4\n", "2", std::string(kLine1) + "  0.200000003      0.250000000    \n",
         ":2: last record cut short by the end of the file; it is ignored (1 record read)"});
}

TEST(FalloffTest, WriteFailureIsFatal) {
  ScratchDir dir;
  dir.write("list.txt", "1 2 1\n");
  std::filesystem::create_symlink("/dev/full", dir / "Falloff.dat");
  const auto r = dir.run_tool("Falloff", {"list.txt", "3"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Falloff: cannot write Falloff.dat: No space left on device"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace bead
