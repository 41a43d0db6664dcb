// End-to-end tests of the warning a tool gives for a list it cannot read: what it says the file
// is, and the command it advises.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace bead {
namespace {

using namespace std::string_literals;

// The bytes for a trace, with control and non-ASCII bytes as \xHH.
std::string printable(const std::string& bytes) {
  std::string s;
  for (const unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f) {
      s += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    }
  }
  return s;
}

// The warning each tool gives for a file it cannot read, from the first line on.
TEST(UnreadableLineTest, ToolsSayWhatTheFileIs) {
  struct Case {
    std::string tool;
    std::string bytes;
    std::string said;  // after "<tool>: warning: list.txt:"
  };
  const std::string none = "1: unreadable record; the rest of the list is ignored (0 records read): ";
  const std::string no_value = "1: unreadable value; the rest of the list is ignored (0 values read): ";
  const Case cases[] = {
      {"Skewmap", "bin1\tbin2\tcount\n1 2 3\n",
       none + R"("bin1\tbin2\tcount"; a header line: drop it with tail -n +2 list.txt | Skewmap - 500)"},
      {"Falloff", ",i,j,v\n1,2,3\n", none + R"(",i,j,v"; a header line: drop it with tail -n +2 list.txt | Falloff - 500)"},
      {"Outerprod", "value\n1\n", no_value + R"("value"; a header line: drop it with tail -n +2 list.txt | Outerprod -)"},
      {"Falloff", "\n\nbin1 bin2 count\n1 2 3\n",
       "3: unreadable record; the rest of the list is ignored (0 records read): \"bin1 bin2 count\"; a header line: "
       "drop it with tail -n +4 list.txt | Falloff - 500"},
      {"Skewmap", "# i j count\n1 2 3\n",
       none + R"("# i j count"; a comment line: drop such lines with grep -v '^#' list.txt | Skewmap - 500)"},
      // A first line with a number in it is no header; a later line without one neither.
      {"Skewmap", "1 2 abc\n", none + R"("1 2 abc")"},
      {"Falloff", "1 2 3\nbin1 bin2 count\n",
       "2: unreadable record; the rest of the list is ignored (1 record read): \"bin1 bin2 count\""},
      {"Skewmap", "BZh91AY&SY\x12\x34",
       none + R"("BZh91AY&SY\x124"; a bzip2 file: decompress it into the tool, e.g. bzip2 -dc list.txt | Skewmap - 500)"},
      {"Falloff", "\xfd" "7zXZ\0\0\x04"s,
       none + R"("\xfd7zXZ\x00\x00\x04"; an xz file: decompress it into the tool, e.g. xz -dc list.txt | Falloff - 500)"},
      {"Outerprod", "PK\3\4\x14\0"s,
       no_value + R"("PK\x03\x04\x14\x00"; a zip archive: unpack it into the tool, e.g. unzip -p list.txt | Outerprod -)"},
      {"Falloff", "## pairs format v1.0\n#columns: readID chrom1 pos1 chrom2 pos2\n"s,
       none + R"("## pairs format v1.0"; a .pairs file: it holds read pairs, not binned contacts: bin them into )"
              R"(a cooler first, e.g. cooler cload pairs -c1 2 -p1 3 -c2 4 -p2 5 CHROMSIZES:BINSIZE list.txt )"
              R"(out.cool, and give the tool out.cool)"},
      {"Skewmap", "BAM\1\x10\0\0\0"s, none + R"("BAM\x01\x10\x00\x00\x00"; a BAM file: it holds alignments, not contacts)"},
      {"Skewmap", "\xff\xfe" "1\0 \0"s,
       none + R"("\xff\xfe1\x00 \x00"; UTF-16 text: convert it, e.g. iconv -f UTF-16 -t UTF-8 list.txt | Skewmap - 500)"},
      {"Falloff", "\x7f" "ELF\2\1\1"s, none + R"("\x7fELF\x02\x01\x01"; not a text file)"},
      // A file of the zstd magic number's first bytes, too short to be decoded; a line that goes on
      // after them is none.
      {"Falloff", "\x28\xb5\x2f", none + R"("(\xb5/"; it looks like a zstd stream cut short after 3 bytes)"},
      {"Outerprod", "\x28\xb5", no_value + R"("(\xb5"; it looks like a zstd stream cut short after 2 bytes)"},
      {"Skewmap", "\x28\xb5\x2f\n",
       none + R"("(\xb5/"; a header line: drop it with tail -n +2 list.txt | Skewmap - 500)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " on " + printable(c.bytes));
    testing::ScratchDir dir;
    dir.write("list.txt", c.bytes);
    std::vector<std::string> args = {"list.txt"};
    if (c.tool != "Outerprod") args.push_back("500");
    const testing::RunResult r = dir.run_tool(c.tool, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.tool + ": warning: list.txt:" + c.said + "\n");
  }
}

// An HDF5 file named on the command line is read as a cooler; from a stream it is a list that
// cannot be read, with the advice to name it.
TEST(UnreadableLineTest, HdfFileFromAStreamIsToBeNamed) {
  testing::ScratchDir dir;
  testing::RunOptions options;
  options.stdin_text = "\x89HDF\r\n\x1a\n\0\0\0\0"s;
  const testing::RunResult r = dir.run_tool("Falloff", {"-", "500"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Falloff: warning: -:1: unreadable record; the rest of the list is ignored (0 records read): "
                   "\"\\x89HDF\"; an HDF5 file, such as a .cool or .mcool matrix: a cooler is read by its name "
                   "(FILE or FILE::GROUP), not from a stream\n");
  dir.write("list.txt", "\x89HDF\r\n\x1a\n\0\0\0\0"s);
  const testing::RunResult named = dir.run_tool("Falloff", {"list.txt", "500"});
  EXPECT_EQ(named.status, 2);
  EXPECT_EQ(named.err.rfind("Falloff: list.txt: corrupt or truncated HDF5 file", 0), 0u) << named.err;
}

// A list that is a stream already has no name to give the filter: it goes before the tool.
TEST(UnreadableLineTest, AdviceForAStreamPutsTheFilterInThePipe) {
  testing::ScratchDir dir;
  testing::RunOptions options;
  options.stdin_text = "i j v\n1 2 3\n";
  const testing::RunResult r = dir.run_tool("Falloff", {"/dev/stdin", "5"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Falloff: warning: /dev/stdin:1: unreadable record; the rest of the list is ignored (0 records "
                   "read): \"i j v\"; a header line: drop it with ... | tail -n +2 | Falloff - 5\n");
}

}  // namespace
}  // namespace bead
