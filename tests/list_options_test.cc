// End-to-end tests of the list tools' options: --table, --window, --bin-size, --zero-based,
// --columns and --strict, against hand-computed tables and against the fixed-layout outputs of the list they
// stand for.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace bead {
namespace {

using testing::RunOptions;
using testing::RunResult;
using testing::ScratchDir;

// Brackets around each argument keep empty ones and ones with spaces apart in a failure message:
// {"--window", "3"} gives "[--window][3]" and an empty argument gives "[]".
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& a : v) s += "[" + a + "]";
  return s;
}

// Runs tool on `list` (written as list.txt) with args after "list.txt nres"; expects status 0.
RunResult run_ok(const ScratchDir& dir, const std::string& tool, const std::string& list, const std::string& nres,
                 std::vector<std::string> args = {}) {
  // Each call writes list.txt anew, so a test that runs a tool directly afterwards reads the list
  // of the latest run_ok. An output file named the same in two calls is overwritten too; callers
  // that need the earlier contents read them before the next call.
  dir.write("list.txt", list);
  // args is taken by value, so putting the two positional arguments in front leaves the caller's
  // vector as it was.
  args.insert(args.begin(), {"list.txt", nres});
  RunResult r = dir.run_tool(tool, args);
  // EXPECT rather than ASSERT, because googletest's ASSERT macros need a function that returns
  // void; after a failed run the test goes on with the result it got.
  EXPECT_EQ(r.status, 0) << tool << " " << joined(args) << ": " << r.err;
  return r;
}

// ---- the tables ----------------------------------------------------------------------------------

TEST(TableTest, FalloffTableOfSumsCountsAndMeans) {
  // Over 4 beads: separation 1 gathers (1, 2, 7); separation 2 gathers 0.5 and 1.5; 3 and 4 none.
  const std::string list = "1 3 0.5\n2 4 1.5\n1 2 7\n";
  // With 4 beads, 4 - s pairs are possible at separation s: 3, 2, 1 and 0. mean_listed divides the
  // sum by the pairs in the list, mean_possible by the possible ones, so separation 1 gives 7/1
  // and 7/3. Separation 3 has none listed (0/0 is nan) but one possible (0/1 is 0); separation 4
  // has neither, so both means are nan.
  const std::string table =
      "separation\tpairs_listed\tpairs_possible\tsum\tmean_listed\tmean_possible\n"
      "1\t1\t3\t7\t7\t2.3333333\n"
      "2\t2\t2\t2\t1\t1\n"
      "3\t0\t1\t0\tnan\t0\n"
      "4\t0\t0\t0\tnan\tnan\n";
  ScratchDir dir;
  // This run without --table gives the reference profile. It has to be read before the next run,
  // which writes Falloff.dat again.
  const RunResult plain = run_ok(dir, "Falloff", list, "4");
  const std::string dat = *dir.read("Falloff.dat");
  const RunResult r = run_ok(dir, "Falloff", list, "4", {"--table", "t.tsv"});
  EXPECT_EQ(*dir.read("t.tsv"), table);
  EXPECT_EQ(*dir.read("Falloff.dat"), dat);  // line 1 stays 1.0 there
  EXPECT_EQ(r.out, "");
  // "-": the table on standard output, the profile written as ever.
  const RunResult out = run_ok(dir, "Falloff", list, "4", {"--table=-", "-o", "f.dat"});
  // With --table=- standard output must hold the table and nothing else, so the comparison is for
  // the whole text.
  EXPECT_EQ(out.out, table);
  EXPECT_EQ(*dir.read("f.dat"), dat);
  // With the bin size, the distance in base pairs; 20000-bp bins make the same beads of positions.
  run_ok(dir, "Falloff", "0 45000 0.5\n20000 79999 1.5\n0 39999 7\n", "4", {"--bin-size=20000", "--table", "bp.tsv"});
  // A position p falls in bead p / 20000 + 1, rounded down: 45000 is in bead 3, 79999 in bead 4
  // and 39999 in bead 2, which gives the pairs (1, 3), (2, 4) and (1, 2) again. The added column
  // is the separation times the bin size.
  EXPECT_EQ(*dir.read("bp.tsv"),
            "separation\tdistance_bp\tpairs_listed\tpairs_possible\tsum\tmean_listed\tmean_possible\n"
            "1\t20000\t1\t3\t7\t7\t2.3333333\n"
            "2\t40000\t2\t2\t2\t1\t1\n"
            "3\t60000\t0\t1\t0\tnan\t0\n"
            "4\t80000\t0\t0\t0\tnan\tnan\n");
  // The run above has no -o, so it wrote Falloff.dat itself; equal contents show that positions in
  // base pairs lead to the same profile as bead numbers.
  EXPECT_EQ(*dir.read("Falloff.dat"), dat);
}

// A chain of 7 beads where the window decides: (2, 6) is 4 beads apart.
const char kChain[] = "1 2 1\n1 4 2\n4 5 4\n4 7 8\n3 4 16\n2 6 32\n";

// A pair (i, j) within the window adds its value to bead i's forward sum and to bead j's backward
// sum, and log2_ratio is log2(forward / backward). The field stays empty where either sum is 0.
// The same chain is run with three windows, so that pairs drop out or come in at known beads.
TEST(TableTest, SkewmapWindowsOnASmallChain) {
  ScratchDir dir;
  // Window 3: bead 4 sums 4 + 0 + 8 forward and 2 + 0 + 16 backward; (2, 6) is beyond the band.
  run_ok(dir, "Skewmap", kChain, "7", {"--window", "3", "--table", "w3.tsv"});
  // Read at once, since the later runs write Skewmap.dat again.
  const std::string w3 = *dir.read("Skewmap.dat");
  // The fixed layout has a line just for beads with a ratio. Here that is bead 4 alone: log2(12 /
  // 18) = -0.585.
  EXPECT_EQ(w3, "           4 -0.584962428    \n");
  // Bead 1 reaches bead 4 at exactly 3 beads, so the window includes its own limit: forward is 1 +
  // 2 = 3. The value 32 of (2, 6) shows up neither at bead 2 nor at bead 6.
  EXPECT_EQ(*dir.read("w3.tsv"),
            "bead\tforward\tbackward\tlog2_ratio\n"
            "1\t3\t0\t\n"
            "2\t0\t1\t\n"
            "3\t16\t0\t\n"
            "4\t12\t18\t-0.5849624\n"
            "5\t0\t4\t\n"
            "6\t0\t0\t\n"
            "7\t0\t8\t\n");
  // Window 1: neighbours only.
  run_ok(dir, "Skewmap", kChain, "7", {"--window=1", "--table", "w1.tsv"});
  // Three neighbour pairs are left: (1, 2), (3, 4) and (4, 5). Bead 4 has 4 forward and 16
  // backward, and log2(4 / 16) is -2.
  EXPECT_EQ(*dir.read("w1.tsv"),
            "bead\tforward\tbackward\tlog2_ratio\n"
            "1\t1\t0\t\n2\t0\t1\t\n3\t16\t0\t\n4\t4\t16\t-2\n5\t0\t4\t\n6\t0\t0\t\n7\t0\t0\t\n");
  // Window 10 (the default): (2, 6) reaches bead 2's forward window and bead 6's backward one.
  run_ok(dir, "Skewmap", kChain, "7", {"--table", "w10.tsv"});
  // Bead 2 now has 32 forward and 1 backward, so log2(32) = 5 and it gains a line. Bead 6 gets the
  // same 32 backward but has nothing forward, so it has no ratio and no line.
  EXPECT_EQ(*dir.read("Skewmap.dat"), "           2   5.00000000    \n           4 -0.584962428    \n");
  EXPECT_EQ(*dir.read("w10.tsv"),
            "bead\tforward\tbackward\tlog2_ratio\n"
            "1\t3\t0\t\n2\t32\t1\t5\n3\t16\t0\t\n4\t12\t18\t-0.5849624\n5\t0\t4\t\n6\t0\t32\t\n7\t0\t8\t\n");
  // The bead's start in base pairs with the bin size.
  run_ok(dir, "Skewmap", "0 100 1\n100 200 2\n", "3", {"--bin-size", "100", "--table", "bp.tsv"});
  // Positions 0, 100 and 200 are the beads 1, 2 and 3, and a bead's start is (bead - 1) * 100.
  // Bead 2 has 2 forward and 1 backward: log2(2) = 1.
  EXPECT_EQ(*dir.read("bp.tsv"),
            "bead\tstart_bp\tforward\tbackward\tlog2_ratio\n"
            "1\t0\t1\t0\t\n2\t100\t2\t1\t1\n3\t200\t0\t2\t\n");
}

// A list of `beads` beads, plain lines and lines the statement reader takes, with the records
// near the diagonal that Skewmap's band keeps and some far ones.
std::string bead_list(int beads, unsigned seed) {
  // The C++ standard fixes the numbers mt19937 gives for a seed, and taking remainders avoids the
  // library's distributions, whose results may differ between implementations. The same seed
  // therefore gives the same list everywhere.
  std::mt19937 random(seed);
  std::string list;
  for (int k = 0; k < 400; ++k) {
    const int i = 1 + static_cast<int>(random() % static_cast<unsigned>(beads));
    // Every fifth record may span the whole chain; the others span 0 to 11 beads, which covers the
    // diagonal, all of the default window of 10 and one step beyond it.
    const int span = k % 5 == 0 ? static_cast<int>(random() % static_cast<unsigned>(beads)) : static_cast<int>(random() % 12);
    // Cutting j off at the last bead keeps both indices within 1 to beads, and j is never below i.
    // With 60 beads, i = 55 and a span of 11 give j = 60. The list thus has no index out of range
    // and no negative separation to warn about.
    const int j = std::min(beads, i + span);
    // Every seventh line has a comma after the first index, and the values carry an exponent, as
    // in "3,7 12e-3 ", so that both ways of reading a line occur in one list.
    list += std::to_string(i) + (k % 7 == 0 ? "," : " ") + std::to_string(j) + " " +
            std::to_string(static_cast<int>(random() % 1000)) + "e-3\n";
  }
  return list;
}

// The list again with every index i written as f(i), whatever else the line holds.
template <class F>
std::string renumbered(const std::string& list, F f) {
  // Works on the lines bead_list writes: an index, a space or comma, an index, a space, a value.
  // With f(i) = i - 1, "3,7 12e-3" becomes "2,6 12e-3".
  std::string out;
  std::size_t at = 0;
  while (at < list.size()) {
    // Every line has to end in a newline, the last one included. Otherwise end would be npos, and
    // end + 1 below would wrap round to 0 and start the list again.
    const std::size_t end = list.find('\n', at);
    const std::string line = list.substr(at, end - at);
    // The first separator may be a space or a comma, the second is a space. The first is copied
    // back as it was and the second stays in front of the value, so a line keeps its form and just
    // the indices change.
    const std::size_t a = line.find_first_of(" ,");
    const std::size_t b = line.find(' ', a + 1);
    // The language does not fix which of the two calls of f runs first. A function that keeps a
    // count, as the one for positions below does, must give a valid result in either order.
    out += std::to_string(f(std::stoll(line.substr(0, a)))) + line[a] +
           std::to_string(f(std::stoll(line.substr(a + 1, b - a - 1)))) + line.substr(b) + "\n";
    at = end + 1;
  }
  return out;
}

// The outputs of the plain bead list are the reference; the same records written as positions or
// counted from 0 must lead to byte-equal files.
TEST(RenumberingTest, PositionsAndZeroBasedListsGiveTheBeadListsOutputs) {
  const int beads = 60;
  const std::string list = bead_list(beads, 11);
  for (const std::string tool : {"Skewmap", "Falloff"}) {
    ScratchDir dir;
    const std::string fixed = tool + ".dat";
    run_ok(dir, tool, list, std::to_string(beads), {"--table", "beads.tsv"});
    // Both reference files are read into memory here, because the runs below write to the same
    // fixed output name.
    const std::string expected = *dir.read(fixed);
    const std::string expected_table = *dir.read("beads.tsv");
    // Positions anywhere in the bead's bin, bins of 7 (plain lines) and 300000 bp (up to 18 Mb:
    // the statement reader's lines).
    for (const std::int64_t bin : {std::int64_t{7}, std::int64_t{300000}}) {
      SCOPED_TRACE(tool + " bin " + std::to_string(bin));
      std::int64_t n = 0;
      // Bead i covers the positions (i - 1) * bin to i * bin - 1, and the counter moves the offset
      // within that range. With bins of 7 the offsets run 0, 2, 4, 6, 1, 3, 5, so bead 3 appears
      // as any of 14 to 20. The offset is below bin whatever the count, so the bead stays the
      // same.
      const std::string positions = renumbered(list, [&](std::int64_t i) { return (i - 1) * bin + (n++ * 7919) % bin; });
      run_ok(dir, tool, positions, std::to_string(beads), {"--bin-size", std::to_string(bin), "--table", "bp.tsv"});
      EXPECT_EQ(*dir.read(fixed), expected);
      // The table: the beads' table with the distance or start column.
      const std::string bp = *dir.read("bp.tsv");
      // Takes the second column out of each row: the text up to the first tab is joined to the
      // text from the second tab on. "2\t14\t5" becomes "2\t5", which is how the table looks
      // without --bin-size.
      std::string without;
      for (std::size_t at = 0; at < bp.size();) {
        const std::size_t tab = bp.find('\t', at);
        const std::size_t next = bp.find('\t', tab + 1);
        without += bp.substr(at, tab - at) + bp.substr(next, bp.find('\n', next) - next) + "\n";
        at = bp.find('\n', next) + 1;
      }
      EXPECT_EQ(without, expected_table);
    }
    SCOPED_TRACE(tool + " zero-based");
    // The fixed layout numbers beads from 1 even when the list counts from 0, so the output must
    // equal that of the list of beads.
    run_ok(dir, tool, renumbered(list, [](std::int64_t i) { return i - 1; }), std::to_string(beads), {"--zero-based"});
    EXPECT_EQ(*dir.read(fixed), expected);
    // Window 10 and the other options that change no number leave the fixed layout as it is.
    run_ok(dir, tool, list, std::to_string(beads),
           tool == "Skewmap" ? std::vector<std::string>{"--window", "10", "--strict"} : std::vector<std::string>{"--strict"});
    // --strict is passed as well: this list raises no warning, so status 0 and a written output
    // are expected, not status 3.
    EXPECT_EQ(*dir.read(fixed), expected);
  }
}

// The numbers in a warning are beads after conversion, not the positions written in the list.
TEST(RenumberingTest, WarningsCountTheBeads) {
  // Position 100 with 10-bp bins is bead 11, beyond 10 beads: the warning gives the beads.
  ScratchDir dir;
  // Checks the status and leaves list.txt in place for the two direct runs below, whose standard
  // error is compared in full. Positions 5 and 15 are beads 1 and 2, so the second record is fine.
  run_ok(dir, "Skewmap", "0 100 1\n5 15 2\n", "10", {"--bin-size=10"});
  EXPECT_EQ(dir.run_tool("Skewmap", {"list.txt", "10", "--bin-size=10"}).err,
            "Skewmap: warning: list.txt: 1 record skipped (an index outside 1 to 10; their indices run from 1 to 11)\n");
  // The same list is now read as indices counted from 0. The pair (0, 100) is 100 apart and
  // skipped; (5, 15) is exactly 10 apart, which is still allowed, so the count is 1.
  EXPECT_EQ(dir.run_tool("Falloff", {"list.txt", "10", "--zero-based"}).err,
            "Falloff: warning: list.txt: 1 record skipped (a separation above 10; the largest is 100)\n");
}

// ---- pandas ------------------------------------------------------------------------------------

TEST(TableTest, PandasAndNumpyLoadTheTablesExactly) {
  // The tables are loaded by pandas and by numpy, and each value is turned to binary32 and printed
  // in its shortest form. This shows that the digits in the table are enough to get the same
  // binary32 number back.
  ScratchDir dir;
  // A machine without python3, pandas or numpy skips the test instead of failing it.
  if (dir.run("/bin/sh", {"-c", "/usr/bin/python3 -c 'import pandas, numpy'"}).status != 0) {
    GTEST_SKIP() << "no /usr/bin/python3 with pandas and numpy";
  }
  // The NaN lands at separation 1 alone, and 1e30 at separation 2 swallows 0.1 and 0.2 in
  // binary32. With --bin-size 1 the numbers are positions, so 1 and 3 mean beads 2 and 4; the
  // separations are unchanged and distance_bp equals them.
  run_ok(dir, "Falloff", "1 3 0.1\n2 4 0.2\n1 2 nan\n1 3 1e30\n", "5", {"--table", "f.tsv", "--bin-size", "1"});
  run_ok(dir, "Skewmap", kChain, "7", {"--table", "s.tsv", "--window", "3"});
  // Each column as pandas reads it, as binary32 values written back by numpy's shortest repr.
  dir.write("load.py",
            "import numpy, pandas\n"
            "for name in ('f.tsv', 's.tsv'):\n"
            "    t = pandas.read_csv(name, sep='\\t')\n"
            "    text = pandas.read_csv(name, sep='\\t', dtype=str, keep_default_na=False)\n"
            "    g = numpy.genfromtxt(name, delimiter='\\t', names=True)\n"
            "    print(name, ' '.join(t.columns))\n"
            "    for c in t.columns:\n"
            "        v = t[c].to_numpy()\n"
            "        assert numpy.array_equal(v, g[c], equal_nan=True), c\n"
            "        if t[c].dtype.kind == 'f':\n"
            "            f = v.astype(numpy.float32)\n"
            "            exact = numpy.array([numpy.float32(x) if x else numpy.nan for x in text[c]], dtype=numpy.float32)\n"
            "            assert numpy.array_equal(f, exact, equal_nan=True), c\n"
            "            v = [numpy.format_float_positional(x) if x == x else 'nan' for x in f]\n"
            "        print(c, t[c].dtype.kind, ' '.join(str(x) for x in v))\n");
  const RunResult r = dir.run("/usr/bin/python3", {"load.py"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The letter after a column's name is numpy's kind of type: i for whole numbers, f for floating
  // point. Columns of counts must load as i, which a single empty or nan field would prevent.
  // Skewmap's empty log2_ratio fields load as nan. At separation 2 three pairs are listed and 5 -
  // 2 = 3 possible, so both means are the same.
  EXPECT_EQ(r.out,
            "f.tsv separation distance_bp pairs_listed pairs_possible sum mean_listed mean_possible\n"
            "separation i 1 2 3 4 5\n"
            "distance_bp i 1 2 3 4 5\n"
            "pairs_listed i 1 3 0 0 0\n"
            "pairs_possible i 4 3 2 1 0\n"
            "sum f nan 1000000000000000000000000000000. 0. 0. 0.\n"
            "mean_listed f nan 333333340000000000000000000000. nan nan nan\n"
            "mean_possible f nan 333333340000000000000000000000. 0. 0. nan\n"
            "s.tsv bead forward backward log2_ratio\n"
            "bead i 1 2 3 4 5 6 7\n"
            "forward i 3 0 16 12 0 0 0\n"
            "backward i 0 1 0 18 4 0 8\n"
            "log2_ratio f nan nan nan -0.5849624 nan nan nan\n");
}

// ---- --strict ----------------------------------------------------------------------------------

TEST(StrictTest, EachWarningKindEndsWithStatus3AndKeepsTheOutputs) {
  // Each case is run without and then with --strict, once from a file and once from standard
  // input. The first run shows which warnings are given and that the outputs are written; the
  // second must repeat those warnings, add one line, end with status 3 and leave both outputs
  // alone.
  struct Case {
    std::string tool, list, nres, warning;  // warning: a part of the warning line
  };
  // An empty warning marks the empty list: nothing is warned about, yet --strict refuses it
  // because no record was read. The list with just a comment does give a warning, so it is refused
  // for that reason instead.
  const Case cases[] = {
      {"Falloff", "1 2 1\nbin1 bin2 count\n", "5", "unreadable record"},
      {"Skewmap", "1 2 1\n2 3", "5", "cut short"},
      {"Falloff", "", "5", ""},
      {"Skewmap", "# only a comment\n", "5", "unreadable record"},
      {"Skewmap", "1 2 1\n0 3 1\n", "5", "an index outside 1 to 5"},
      {"Falloff", "1 2 1\n1 9 1\n", "5", "a separation above 5"},
      {"Falloff", "1 2 1\n3 1 1\n", "5", "a negative separation"},
      {"Falloff", "1 2 1\n1 3 nan\n", "5", "a NaN value"},
      {"Skewmap", "1 2 1\n2 3 nan\n", "5", "a NaN value"},
      {"Falloff", "1 2 1\n1 3e10 1\n", "5", "skipped"},
      {"Skewmap", "1 2 0.5\n4,,0.25\n", "5", "null value"},
      {"Falloff", "1,3,0.5\n2,4,\n3,5,0.25\n", "5", "more than one line"},
  };
  for (const Case& c : cases) {
    for (const std::string list_name : {"list.txt", "-"}) {
      SCOPED_TRACE(c.tool + " " + c.list + " " + list_name);
      ScratchDir dir;
      dir.write("list.txt", c.list);
      // Marker contents in both output files make it visible whether a run replaced them.
      dir.write("out.dat", "earlier\n");
      dir.write("t.tsv", "earlier table\n");
      const std::vector<std::string> args = {list_name, c.nres, "-o", "out.dat", "--table", "t.tsv"};
      RunOptions in;
      // list.txt is there in both rounds, but with "-" the list has to come in through standard
      // input.
      if (list_name == "-") in.stdin_text = c.list;
      // Without --strict: status 0, the outputs written.
      const RunResult loose = dir.run_tool(c.tool, args, in);
      EXPECT_EQ(loose.status, 0) << loose.err;
      EXPECT_NE(*dir.read("out.dat"), "earlier\n");
      // The run above has just replaced both files. The markers are put back so that the checks
      // after the strict run can tell "not touched" from "written with the same result".
      dir.write("out.dat", "earlier\n");
      dir.write("t.tsv", "earlier table\n");
      std::vector<std::string> strict = args;
      strict.push_back("--strict");
      const RunResult r = dir.run_tool(c.tool, strict, in);
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.out, "");
      const std::string shown = list_name == "-" ? "standard input" : "list.txt";
      // The strict run's last line gives one of two reasons: no record at all, or the warnings
      // printed before it.
      const std::string why = c.warning.empty() ? "no record read from " + shown : "the warnings above about " + shown;
      // Building the expected text from the loose run's standard error shows that --strict changes
      // none of the warnings and puts its own line last.
      EXPECT_EQ(r.err, loose.err + c.tool + ": --strict: " + why +
                           "; out.dat and t.tsv not written (status 3: the input was read but is not trusted)\n");
      // For the case with an empty warning this holds for any text, since an empty string is found
      // at position 0.
      EXPECT_NE(loose.err.find(c.warning), std::string::npos) << loose.err;
      EXPECT_EQ(*dir.read("out.dat"), "earlier\n");
      EXPECT_EQ(*dir.read("t.tsv"), "earlier table\n");
      // Counts the names starting with a dot, which is where a half-written output would show.
      // grep -c prints 0 but exits with 1 when nothing matches, hence "|| true".
      EXPECT_EQ(dir.run("/bin/sh", {"-c", "ls -A | grep -c '^\\.' || true"}).out, "0\n");  // no temporary left
    }
  }
}

// ---- values a record did not have -------------------------------------------------------------

TEST(SilentValuesTest, NullValuesAndRecordsOverSeveralLinesAreSaid) {
  // The wording shared by several cases; a case puts the place and the count in front, as in
  // "list.txt:2: 2 null values".
  const std::string null = " (empty fields, \",,\" or \"/\"), the first here, kept the numbers of the records before them; "
                           "a missing value is not read as missing: write it as nan";
  const std::string spread = " from more than one line (a line that ends in a separator or holds fewer than three numbers "
                             "goes on on the next): give each line i, j and a value";
  // err leaves out the leading "Falloff: warning: " and the final newline, which the check at the
  // end adds. A case with two warnings therefore spells out the prefix of its second one. An empty
  // err means that nothing at all may be printed.
  const struct {
    std::string list, err;
  } cases[] = {
      {"1 5 0.5\n4,,0.25\n2 4 /\n", "list.txt:2: 2 null values" + null},
      {"1 2 0.5\n4 5 1\n, , /\n", "list.txt:3: 3 null values" + null},
      // pandas' empty last field: the line goes on on the next one.
      {"1,3,0.5\n2,4,\n3,5,0.25\n", "list.txt:2: 1 record takes its numbers" + spread +
                                      "\nFalloff: warning: list.txt:3: 1 line holds more numbers than a record takes, 5 "
                                      "on this one: only the first three of a line are read (i, j, value)"},
      {"1 2\n3\n1 3 1\n2 4\n5\n", "list.txt:1: 2 records, the first here, take their numbers" + spread},
      {"1 2 0.5\n2,3,1\n1 3 2.5e0\n", ""},
      // Numbers after the record's: a dense matrix's rows, a pandas index column, words.
      {"1 2 3 4 5 6\n4 5 6 7 8 9\n", "list.txt:1: 2 lines hold more numbers than a record takes, 6 on this one: only the "
                                    "first three of a line are read (i, j, value); a dense matrix? the tools read a list "
                                    "of pairs, a line \"i j value\" for each"},
      {"1 2 0.5\n1 3 1 5\n", "list.txt:2: 1 line holds more numbers than a record takes, 4 on this one: only the first "
                             "three of a line are read (i, j, value)"},
      {"0 1 2 1\n1 2 3 1\n3 4 5 1\n", "list.txt:1: 3 lines hold more numbers than a record takes, 4 on this one: only "
                                      "the first three of a line are read (i, j, value)"},
      {"1 2 0.5 x\n1 3 1 x5\n1 4 1\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    ScratchDir dir;
    dir.write("list.txt", c.list);
    const RunResult r = dir.run_tool("Falloff", {"list.txt", "9"});
    EXPECT_EQ(r.status, 0);
    // Without --strict a warning does not change the status, so these texts are the sole sign of
    // what was read differently from what the list's writer may have meant.
    EXPECT_EQ(r.err, c.err.empty() ? "" : "Falloff: warning: " + c.err + "\n");
  }
}

// ---- the hints, run as printed ------------------------------------------------------------------

// The command at the end of a warning's advice: after its last "e.g. " or " with ".
std::string printed_command(const std::string& err) {
  // Looks at the first line of standard error, so the command has to come from the first warning.
  // Of the two markers the later one counts: "x with a, e.g. b" and "e.g. a with b" both give "b".
  // With neither marker the result is empty, which the caller treats as a failure.
  std::string line = err.substr(0, err.find('\n'));
  const std::size_t eg = line.rfind("e.g. ");
  const std::size_t with = line.rfind(" with ");
  // npos is the largest value of its type, so a missing " with " has to be tested for before the
  // two positions are compared.
  if (eg != std::string::npos && (with == std::string::npos || eg > with)) return line.substr(eg + 5);
  return with == std::string::npos ? std::string() : line.substr(with + 6);
}

// Each case makes a list that the tool warns about, takes the command out of the warning and runs
// it in a shell. The output must then equal that of a plain list with the right records, and the
// warning must be gone.
TEST(HintsTest, EachHintRunAsPrintedGivesTheListsOutput) {
  struct Case {
    // list is what follows the tool's name and may hold options before the file. producer is the
    // command piped into the tool when the list is "-", and is empty otherwise. right is the plain
    // list that gives the expected output.
    std::string tool, make, list, producer, right;  // make: the shell command that makes `list`
  };
  const Case cases[] = {
      {"Skewmap", "printf '0,1,0.5\\n1,2,0.25\\n' > l.csv", "l.csv", "", "1 2 0.5\n2 3 0.25\n"},
      {"Skewmap", "printf '0;1;0.5\\n1;2;0.25\\n' > l.csv", "l.csv", "", "1 2 0.5\n2 3 0.25\n"},
      {"Falloff", "printf '2,1,0.5\\n3,1,0.25\\n' > l.csv", "l.csv", "", "1 2 0.5\n1 3 0.25\n"},
      {"Falloff", "printf 'i j v\\n1 2 3\\n' | gzip > l.gz", "l.gz", "", "1 2 3\n"},
      {"Skewmap", "printf '# c\\n1 2 1\\n2 3 2\\n' | zstd -q > l.zst", "l.zst", "", "1 2 1\n2 3 2\n"},
      {"Falloff", "printf 'i,j,v\\n1,3,3\\n' | gzip > l.gz", "-", "cat l.gz", "1 3 3\n"},
      {"Falloff", "printf '0 1 2 0.5\\n1 2 3 0.25\\n2 1 3 2\\n' > ix.txt", "ix.txt", "", "1 2 0.5\n2 3 0.25\n1 3 2\n"},
      {"Skewmap", "printf '0,1,2,0.5\\n1,2,3,0.25\\n' > ix.csv", "ix.csv", "", "1 2 0.5\n2 3 0.25\n"},
      // NaN values from empty fields read by --columns (and written ones beside them), the lines
      // left out by the fields as the tool splits them.
      {"Falloff", "printf '1,2,0.5\\n1,3,\\n2,3,0.25\\n' > e.csv", "--columns 1,2,3 e.csv", "", "1 2 0.5\n2 3 0.25\n"},
      {"Falloff", "printf 'c\\t1\\t2\\tc\\t2\\t3\\t0.5\\nc\\t1\\t2\\tc\\t3\\t4\\tnan\\n  c 2 3 c 3 4 0.25\\nc 1 2 c 3 4 ,\\n' | gzip > j.gz",
       "--columns 2,5,7 j.gz", "", "1 2 0.5\n2 3 0.25\n"},
      {"Skewmap", "printf 'c;1;c;3;;x\\nc;1;c;2;0.5;x\\nc;2;c;3;0.25;x\\n' | zstd -q > j.zst", "--columns 2,4,5 -", "cat j.zst",
       "1 2 0.5\n2 3 0.25\n"},
      // A NaN written in a compressed list; a list counted from 0 read by columns.
      {"Falloff", "printf '1 2 0.5\\n1 3 nan\\n2 3 0.25\\n' | gzip > n.gz", "n.gz", "", "1 2 0.5\n2 3 0.25\n"},
      {"Skewmap", "printf 'c 0 c 1 0.5\\nc 1 c 2 0.25\\n' > z.txt", "--columns 2,4,5 z.txt", "", "1 2 0.5\n2 3 0.25\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + ": " + c.make);
    // The reference run has a folder of its own, so its output cannot be mistaken for one written
    // by the runs under test.
    ScratchDir right;
    run_ok(right, c.tool, c.right, "3");
    const std::string expected = *right.read(c.tool + ".dat");
    ScratchDir dir;
    ASSERT_EQ(dir.run("/bin/sh", {"-c", c.make}).status, 0);
    const std::string run = (c.producer.empty() ? "" : c.producer + " | ") + testing::tool_path(c.tool) + " " + c.list + " 3";
    const RunResult warned = dir.run("/bin/sh", {"-c", run});
    EXPECT_EQ(warned.status, 0);
    std::string hint = printed_command(warned.err);
    ASSERT_FALSE(hint.empty()) << warned.err;
    if (!c.producer.empty()) {
      // For a list from a pipe the hint starts with "... | ", where the dots stand for the user's
      // own command. Dropping these three characters and putting the producer there makes it
      // runnable: "... | x" becomes "cat l.gz | x".
      ASSERT_TRUE(hint.starts_with("... | ")) << hint;
      hint = c.producer + hint.substr(3);
    }
    // A hint names the tool without a folder, so the folder of the tools is put first in PATH; it
    // is tool_path("") without its last character.
    const RunResult r = dir.run("/bin/sh", {"-c", "PATH=" + testing::tool_path("").substr(0, testing::tool_path("").size() - 1) +
                                                      ":$PATH; " + hint});
    EXPECT_EQ(r.status, 0) << hint;
    // Following the advice must settle the matter: a warning from the second run would mean that
    // the hint leads to yet another problem.
    EXPECT_EQ(r.err, "") << hint;
    EXPECT_EQ(*dir.read(c.tool + ".dat"), expected) << hint;
  }
}

// ---- the options' errors -----------------------------------------------------------------------

TEST(ListOptionsTest, MisusedOptionsEndWithStatus2BeforeReading) {
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::string message;
  };
  // The limits are tried on both sides where it matters: 0 and 1001 for a window of 1 to 1000, 0
  // and 2147483648 for a bin size up to 2^31 - 1. Options that belong to other tools must be
  // reported as unknown, and a table may not share the output's name, be it the default one or one
  // given by -o.
  const Case cases[] = {
      {"Skewmap", {"--window", "0"}, "--window needs a whole number of beads from 1 to 1000, not \"0\"; try --help"},
      {"Skewmap", {"--window=1001"}, "--window needs a whole number of beads from 1 to 1000, not \"1001\"; try --help"},
      {"Skewmap", {"--window=3.5"}, "--window needs a whole number of beads from 1 to 1000, not \"3.5\"; try --help"},
      {"Falloff", {"--window=3"}, "unknown option \"--window=3\"; try --help"},
      {"Outerprod", {"--table", "t.tsv"}, "unknown option \"--table\"; try --help"},
      {"Outerprod", {"--strict"}, "unknown option \"--strict\"; try --help"},
      {"Falloff", {"--bin-size", "0"}, "--bin-size needs a whole number of base pairs from 1 to 2147483647, not \"0\"; try --help"},
      {"Falloff", {"--bin-size=2147483648"},
       "--bin-size needs a whole number of base pairs from 1 to 2147483647, not \"2147483648\"; try --help"},
      {"Skewmap", {"--bin-size=-5"}, "--bin-size needs a whole number of base pairs from 1 to 2147483647, not \"-5\"; try --help"},
      {"Skewmap", {"--bin-size"}, "option --bin-size needs a value; try --help"},
      {"Falloff", {"--zero-based", "--bin-size=10"},
       "--zero-based and --bin-size do not go together: positions in base pairs count from 0; try --help"},
      {"Falloff", {"--strict=1"}, "option --strict takes no value; try --help"},
      {"Skewmap", {"--table="}, "option --table needs a file name, not an empty one; try --help"},
      {"Skewmap", {"--table", "Skewmap.dat"}, "--table Skewmap.dat names the output itself; give the table a name of its own"},
      {"Falloff", {"-o", "x.dat", "--table", "x.dat"}, "--table x.dat names the output itself; give the table a name of its own"},
      {"Falloff", {"--table", "no/t.tsv"}, "cannot create no/t.tsv: folder no: No such file or directory"},
      {"Falloff", {"--columns=1,2"}, "--columns needs three field numbers I,J,V from 1 to 1000, not \"1,2\"; try --help"},
      {"Skewmap", {"--columns", "0,1,2"}, "--columns needs three field numbers I,J,V from 1 to 1000, not \"0,1,2\"; try --help"},
      {"Skewmap", {"--columns", "1,2,3,4"}, "--columns needs three field numbers I,J,V from 1 to 1000, not \"1,2,3,4\"; try --help"},
      {"Outerprod", {"--columns=1,2,3"}, "unknown option \"--columns=1,2,3\"; try --help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + joined(c.args));
    ScratchDir dir;
    // This file does not exist in the folder. A tool that opened its list first would complain
    // about it, so the exact message about the option shows that options and output names are
    // checked before reading.
    std::vector<std::string> args = {"missing.txt"};
    // Outerprod is run without the number of beads that the other two tools take after the list.
    if (c.tool != "Outerprod") args.push_back("5");
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = dir.run_tool(c.tool, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.tool + ": " + c.message + "\n");
  }
}

// /dev/full is a Linux device that can be opened but refuses every write for lack of space. The
// failure thus comes from writing the table, not from creating it, and the message says "cannot
// write".
TEST(ListOptionsTest, AFailedTableWriteEndsWithStatus2) {
  ScratchDir dir;
  dir.write("list.txt", "1 2 1\n");
  const RunResult r = dir.run_tool("Falloff", {"list.txt", "30000", "--table", "/dev/full"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Falloff: cannot write /dev/full: No space left on device\n");
}

// ---- columns -----------------------------------------------------------------------------------

TEST(ColumnsTest, ExportsReadByColumnsGiveTheirRecords) {
  // Every case stands for the records (1, 3, 5), (2, 4, 2), (1, 2, 3) over 4 beads, unless it says
  // otherwise: the outputs equal those of `plain`, and standard error is `err`.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string list;
    std::string plain;
    std::string err;
  };
  const std::string records = "1 3 5\n2 4 2\n1 2 3\n";
  // --columns names the fields of I, J and V in that order. With 3,1,2 the line "3,5,1" gives i =
  // 1, j = 3 and value 5. In the joined dump the fields 2, 5 and 7 are the two starts and the
  // count, so with 10000-bp bins 0 and 20000 become beads 1 and 3. An empty index field drops the
  // line, while an empty value field is kept as NaN.
  const Case cases[] = {
      {"cooler dump --join", {"--columns", "2,5,7", "--bin-size", "10000"},
       "chr1\t0\t10000\tchr1\t20000\t30000\t5\nchr1\t10000\t20000\tchr1\t30000\t40000\t2\n"
       "chr1\t0\t10000\tchr1\t10000\t20000\t3\n",
       records, ""},
      {"4-column dump with a header", {"--columns=1,2,4", "--zero-based"},
       "bin1_id bin2_id count balanced\n0 2 10 5\n1 3 4 2\n0 1 8 3\n", records,
       "Falloff: warning: skipped the header line 1 in list.txt\n"},
      {"fields swapped, commas and semicolons", {"--columns", "3,1,2"}, "3,5,1\n4;2;2\n  2 , 3\t1\r\n", records, ""},
      {"comment lines", {"--columns", "1,2,3"}, "# from pairtools\n1 3 5\n#\n2 4 2\n\n1 2 3\n", records,
       "Falloff: warning: skipped 2 comment lines starting with '#' in list.txt, the first on line 1\n"},
      {"empty fields", {"--columns", "1,2,3"}, "1,3,5\n,4,2\n2,4,\n1,,7\n1,2,3\n", "1 3 5\n2 4 nan\n1 2 3\n",
       "Falloff: warning: list.txt:2: 2 lines skipped for an empty index field (--columns I or J)\n"
       "Falloff: warning: list.txt:3: 1 record with a NaN value, which makes the mean of its separation NaN; 1 record "
       "read had an empty field 3 (--columns V), the first here, read as NaN; leaving such lines out keeps the rest of "
       "the profile, e.g. awk -F '[ \\t\\r]*[,;][ \\t\\r]*|[ \\t\\r]+' '{ sub(/^[ \\t\\r]+/, \"\") } $3 != \"\"' list.txt | "
       "Falloff --columns 1,2,3 - 4\n"},
      {"a bad line ends reading", {"--columns", "1,2,3"}, "1 3 5\n2 x 2\n1 2 3\n", "1 3 5\n",
       "Falloff: warning: list.txt:2: unreadable record; the rest of the list is ignored (1 record read): \"2 x 2\"\n"},
      {"a second header ends reading", {"--columns", "1,2,3"}, "i j v\n1 3 5\ni j v\n1 2 3\n", "1 3 5\n",
       "Falloff: warning: list.txt:3: unreadable record; the rest of the list is ignored (1 record read): \"i j v\"\n"
       "Falloff: warning: skipped the header line 1 in list.txt\n"},
      {"a line short of a field ends reading", {"--columns", "2,5,7"}, "c 1 9 c 3 9 5\nc 2 9 c 4\n", "1 3 5\n",
       "Falloff: warning: list.txt:2: unreadable record; the rest of the list is ignored (1 record read): \"c 2 9 c 4\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // The plain list is run first and its files are read, because the run by columns writes to the
    // same Falloff.dat.
    run_ok(dir, "Falloff", c.plain, "4", {"--table", "plain.tsv"});
    const std::string dat = *dir.read("Falloff.dat");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--table", "t.tsv"});
    const RunResult r = run_ok(dir, "Falloff", c.list, "4", args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(*dir.read("Falloff.dat"), dat);
    const std::string table = *dir.read("t.tsv");
    // Just the first case has more than two arguments, and the size is tested first so that
    // args[2] exists. With a bin size the table has a distance_bp column that plain.tsv lacks, so
    // it is compared with one worked out by hand.
    if (c.args.size() > 2 && c.args[2] == "--bin-size") {
      // By hand: separation 1 gathers 3, separation 2 gathers 5 and 2.
      EXPECT_EQ(table,
                "separation\tdistance_bp\tpairs_listed\tpairs_possible\tsum\tmean_listed\tmean_possible\n"
                "1\t10000\t1\t3\t3\t3\t1\n"
                "2\t20000\t2\t2\t7\t3.5\t3.5\n"
                "3\t30000\t0\t1\t0\tnan\t0\n"
                "4\t40000\t0\t0\t0\tnan\tnan\n");
    } else {
      EXPECT_EQ(table, *dir.read("plain.tsv"));
    }
  }
}

// Reading a list by columns, from whichever field and by whichever route it arrives, must give the
// same files and the same standard error as reading it plainly.
TEST(ColumnsTest, LeadingThreeColumnsAreTheListItselfOnEveryInput) {
  const std::string list = bead_list(40, 9);
  // The same records in the fields 4, 2 and 6 among words, for the line-by-line reading.
  std::string words;
  // Commas become spaces first, so that one search finds both ends of the indices. "3,7 12e-3"
  // turns into "chrX 7 x 3 y 12e-3": i is field 4, j is field 2 and the value is field 6, hence
  // the columns 4,2,6 below.
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\n', at);
    std::string line = list.substr(at, end - at);
    for (char& ch : line) ch = ch == ',' ? ' ' : ch;
    const std::size_t a = line.find(' ');
    const std::size_t b = line.find(' ', a + 1);
    words += "chrX " + line.substr(a + 1, b - a - 1) + " x " + line.substr(0, a) + " y " + line.substr(b + 1) + "\n";
    at = end + 1;
  }
  for (const std::string tool : {"Skewmap", "Falloff"}) {
    ScratchDir dir;
    const RunResult plain = run_ok(dir, tool, list, "40", {"--table", "t.tsv"});
    const std::string fixed = *dir.read(tool + ".dat");
    const std::string table = *dir.read("t.tsv");
    dir.write("words.txt", words);
    // Each entry is a piece of shell that prepares the input and sets $1 to the list and $2 to the
    // columns. "exec < file" makes the file the shell's standard input, which the tool started
    // afterwards inherits and reads as "-".
    for (const std::string way : {"set -- list.txt 1,2,3", "set -- words.txt 4,2,6",
                                  "gzip -c list.txt > l.gz && set -- l.gz 1,2,3", "exec < list.txt && set -- - 1,2,3",
                                  "gzip -c words.txt > w.gz && exec < w.gz && set -- - 4,2,6"}) {
      SCOPED_TRACE(tool + ": " + way);
      // The pieces are joined by "&&", so a failing gzip ends the script with its own status. The
      // last exec replaces the shell by the tool, whose status is then the one checked.
      const RunResult r = dir.run("/bin/sh", {"-c", way + " && exec " + testing::tool_path(tool) +
                                                        " \"$1\" 40 --columns \"$2\" --table t2.tsv -o o.dat --strict"});
      EXPECT_EQ(r.status, 0) << r.err;
      // --strict would end with status 3 on a warning about the list, and the text must match the
      // plain run's as well.
      EXPECT_EQ(r.err, plain.err);
      EXPECT_EQ(*dir.read("o.dat"), fixed);
      EXPECT_EQ(*dir.read("t2.tsv"), table);
    }
    // Positions in base pairs read by columns: the beads' outputs.
    const std::string positions = renumbered(list, [](std::int64_t i) { return (i - 1) * 1000 + 999; });
    run_ok(dir, tool, positions, "40", {"--columns", "1,2,3", "--bin-size", "1000"});
    EXPECT_EQ(*dir.read(tool + ".dat"), fixed);
  }
}

// ---- every input -------------------------------------------------------------------------------

TEST(ListOptionsTest, CompressedAndPipedListsGiveTheSameOutputs) {
  const std::string list = bead_list(40, 5);
  // Counting from 0 makes the option matter: if one of the input routes ignored --zero-based, each
  // index would be one too low and the first bead would fall out of range.
  const std::string zero = renumbered(list, [](std::int64_t i) { return i - 1; });
  for (const std::string tool : {"Skewmap", "Falloff"}) {
    ScratchDir dir;
    run_ok(dir, tool, list, "40", {"--table", "t.tsv"});
    const std::string fixed = *dir.read(tool + ".dat");
    const std::string table = *dir.read("t.tsv");
    dir.write("zero.txt", zero);
    // Covers gzip and zstd files, a plain list on standard input and a gzip stream on standard
    // input. The last one has no file name to go by, so the tool has to recognise the compression
    // from the data.
    for (const std::string way : {"gzip -c zero.txt > z.gz && set -- z.gz", "zstd -q -c zero.txt > z.zst && set -- z.zst",
                                  "exec < zero.txt && set -- -", "gzip -c zero.txt > z.gz && exec < z.gz && set -- -"}) {
      SCOPED_TRACE(tool + ": " + way);
      const RunResult r = dir.run("/bin/sh", {"-c", way + " && exec " + testing::tool_path(tool) +
                                                        " \"$1\" 40 --zero-based --table t2.tsv -o o.dat --strict"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(*dir.read("o.dat"), fixed);
      EXPECT_EQ(*dir.read("t2.tsv"), table);
    }
  }
}

}  // namespace
}  // namespace bead
