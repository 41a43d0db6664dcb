// Tests of the reader's buffer: refills at the sentinel, line numbers, and a NUL in the text.
#include "common/parse/read_buffer.h"

#include <gtest/gtest.h>

#include <string_view>

#include "common/input/byte_source.h"

namespace bead {
namespace {

using namespace std::string_view_literals;

// The example of read_buffer.h.
TEST(ReadBufferTest, RefillsAtTheSentinel) {
  TextSource source("1 2\n3");
  ReadBuffer in(source, 2);
  EXPECT_EQ(in.peek(), '1');
  EXPECT_EQ(in.unread(), 2u);
  in.advance();
  in.advance();
  EXPECT_EQ(in.unread(), 0u);
  EXPECT_EQ(in.peek(), '2');
  in.skip_rest_of_record();
  EXPECT_EQ(in.line(), 2);
  EXPECT_EQ(in.peek(), '3');
  in.advance();
  EXPECT_EQ(in.peek(), ReadBuffer::kEndOfInput);
  EXPECT_EQ(in.first_bytes(), "1 2\n3"sv);
  EXPECT_FALSE(in.failed());
}

// A NUL byte of the text is a character like any other, in a block or at its end; blanks, line
// ends and carriage returns before line feeds are skipped, a stray carriage return is not.
TEST(ReadBufferTest, NulInTheTextAndCarriageReturns) {
  for (const std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
    SCOPED_TRACE(block);
    TextSource source(" \0\r\n \t\n\r\rx"sv);
    ReadBuffer in(source, block);
    EXPECT_EQ(in.skip_blanks(), 0);
    in.advance();
    EXPECT_EQ(in.skip_blanks(), ReadBuffer::kStrayChar);
    EXPECT_EQ(in.line(), 3);
    EXPECT_EQ(in.peek(), '\r');
    in.advance();
    EXPECT_EQ(in.peek(), 'x');
  }
}

}  // namespace
}  // namespace bead
