// Tests of the unreadable-line warning: the line the reader quotes, the escapes, and what the
// tools say a file is, end to end.
#include "common/contacts/unreadable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/parse/freeform_read.h"
#include "tests/support/tool_run.h"

namespace bead {
namespace {

using namespace std::string_literals;

// The line of the malformed value whatever the block size, also when it began blocks earlier or
// goes on past the buffer, and the first bytes of the input.
TEST(UnreadableLineTest, ReaderQuotesTheLineOfTheMalformedValue) {
  const std::string sixty(60, 'x');
  struct Case {
    std::string text;
    std::string line;
    bool cut;
  };
  const Case cases[] = {
      {"1 2 0.5\n3 x 1\n4 5 6\n", "3 x 1", false},
      {"1 2 abc", "1 2 abc", false},             // no line feed at the end
      {"1 2 abc\r\n", "1 2 abc", false},         // CR LF: the line end is not quoted
      {"1\r2 3\n", "1\r2 3", false},             // a stray carriage return inside the line
      {"1 2\n\n  x 4\n", "  x 4", false},      // a statement spread over lines
      {"1 2 " + sixty + "\n", ("1 2 " + sixty).substr(0, 60), true},
      {"1 2 x" + sixty.substr(5) + "\n", "1 2 x" + sixty.substr(5), false},  // exactly 60 bytes
      {"1 2 x" + sixty.substr(4) + "\r\n", ("1 2 x" + sixty).substr(0, 60), true},  // 61 bytes
      // The malformed value far into a long line: the quote is still the line's start.
      {"1 2 0.5\n" + sixty + sixty + " 1 2 x\n", sixty, true},
      {"\x89HDF\r\n\x1a\n", "\x89HDF", false},
  };
  for (const Case& c : cases) {
    for (const std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{7}, FreeFormReader::kBlockSize}) {
      SCOPED_TRACE(quote_line(c.text, false) + " in blocks of " + std::to_string(block));
      FreeFormReader reader = FreeFormReader::from_text(c.text, block);
      float items[3] = {0, 0, 0};
      ReadStatus status;
      while ((status = reader.read_reals(items)) == ReadStatus::kOk) {
      }
      ASSERT_EQ(status, ReadStatus::kError);
      bool cut = false;
      EXPECT_EQ(reader.current_line(cut), c.line);
      EXPECT_EQ(cut, c.cut);
      // Quoting reads on for the first bytes, whatever the block size, but not beyond the first line.
      const std::string head(reader.first_bytes());
      const std::size_t first_line = std::min(c.text.find('\n'), c.text.size() - 1) + 1;
      EXPECT_EQ(head, c.text.substr(0, head.size()));
      EXPECT_GE(head.size(), std::min(first_line, FreeFormReader::kHeadBytes));
      EXPECT_LE(head.size(), FreeFormReader::kHeadBytes);
    }
  }
}

TEST(UnreadableLineTest, QuotesEscapeControlAndNonAsciiBytes) {
  EXPECT_EQ(quote_line("bin1\tbin2 \"count\"", false), R"("bin1\tbin2 \"count\"")");
  EXPECT_EQ(quote_line("a\\b\r\x01\x7f\xc3\xa9"s + '\0', true), R"("a\\b\r\x01\x7f\xc3\xa9\x00"...)");
  EXPECT_EQ(shell_word("list.txt"), "list.txt");
  EXPECT_EQ(shell_word("my list's.txt"), R"('my list'\''s.txt')");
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
      {"Falloff", "\x89HDF\r\n\x1a\n\0\0\0\0"s,
       none + R"("\x89HDF"; an HDF5 file, such as a .cool or .mcool matrix: export it as text first, e.g. its )"
              R"(pixels as lines "i j count")"},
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
    SCOPED_TRACE(c.tool + " on " + quote_line(c.bytes, false));
    testing::ScratchDir dir;
    dir.write("list.txt", c.bytes);
    std::vector<std::string> args = {"list.txt"};
    if (c.tool != "Outerprod") args.push_back("500");
    const testing::RunResult r = dir.run_tool(c.tool, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.tool + ": warning: list.txt:" + c.said + "\n");
  }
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
