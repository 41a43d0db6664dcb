// Tests of the unreadable-line warning: the line the reader quotes and its escapes.
#include "common/contacts/unreadable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/parse/freeform_read.h"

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
      {"1 2\n\n  x 4\n", "x 4", false},        // a statement spread over lines
      // The quote starts at the first non-blank, however long the run of blanks before it.
      {"1 2 0.5\n" + std::string(100, ' ') + "\t abc 3 4\n", "abc 3 4", false},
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

}  // namespace
}  // namespace bead
