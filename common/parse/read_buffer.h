// The free-form reader's window on its bytes: one bounded block of a byte source at a time, the
// number of the line being read, and what the warning about an unreadable line quotes.
//
// The buffered text runs from pos() to a NUL sentinel at the end of the block, so that scanning
// loops stop there without a bounds test; kLookAhead bytes after the sentinel may be read, though
// their values mean nothing (they may hold stale bytes of an earlier block, and every scan stops
// at the sentinel first).  A NUL may also stand in the text: peek() tells the two apart and reads
// the next block at the sentinel.  The block is refilled only once the text before the sentinel
// is consumed, so no token is ever kept whole: a 10 MB line costs no more memory than a short
// one.  Line numbers count the line feeds passed, from 1.
//   "1 2\n3" in blocks of 2 is buffered as "1 ", then "2\n", then "3": peek() gives '1'; after
//   two advance() it reads the block "2\n" and gives '2'; after skip_rest_of_record(), line() is
//   2 and peek() gives '3'; after one more advance(), peek() gives kEndOfInput.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace bead {

class ByteSource;

class ReadBuffer {
 public:
  // Bytes after the sentinel that word-wide loads may read.
  static constexpr std::size_t kLookAhead = 16;
  // Bytes of the line kept for the quote of an unreadable line.
  static constexpr std::size_t kQuoteBytes = 60;
  // Bytes of the input kept for first_bytes().
  static constexpr std::size_t kHeadBytes = 16;

  // What peek() gives at the end of the input, and peek_resolved() for a carriage return that is
  // not before a line feed (a character no token takes).
  static constexpr int kEndOfInput = -1;
  static constexpr int kStrayChar = 256;

  // Reads the source (kept alive by the caller) in blocks of at most block_size bytes (at least 1).
  ReadBuffer(ByteSource& source, std::size_t block_size);

  // The read position: the buffered text from here runs to a NUL (see above).
  const char* pos() const { return cur_; }
  // Moves past one byte of the buffered text, which peek() has shown.
  void advance() { ++cur_; }
  // Moves to p, inside the buffered text or at its sentinel, past `lines` line feeds.
  void move_to(const char* p, std::int64_t lines = 0) {
    cur_ = p;
    line_no_ += lines;
  }
  // Buffered bytes not yet consumed: 0 when the next peek() reads a new block.
  std::size_t unread() const { return static_cast<std::size_t>(end_ - cur_); }
  // 1-based number of the line holding the read position.
  std::int64_t line() const { return line_no_; }

  // The character at the read position (read from the next block at the sentinel), kEndOfInput
  // at the end of the input.
  int peek() {
    if (*cur_ == '\0' && cur_ == end_ && !fill()) return kEndOfInput;
    return static_cast<unsigned char>(*cur_);
  }

  // Like peek(), but a carriage return is resolved: before a line feed or at the end of the input
  // it is a blank (consumed; the line feed or the end is returned), otherwise kStrayChar.
  int peek_resolved() {
    int c = peek();
    if (c != '\r') return c;
    ++cur_;
    c = peek();
    return (c == '\n' || c == kEndOfInput) ? c : kStrayChar;
  }

  // Skips blanks, tabs and line ends; returns the first other character (a resolved peek).
  int skip_blanks() {
    for (;;) {
      const char c = *cur_;
      if (c == ' ' || c == '\t') {
        ++cur_;
      } else if (c == '\n') {
        ++cur_;
        ++line_no_;
      } else if (c == '\0' && cur_ == end_) {
        if (!fill()) return kEndOfInput;
      } else if (c == '\r') {
        const int r = peek_resolved();
        if (r != '\n' && r != kEndOfInput) return r;
      } else {
        return static_cast<unsigned char>(c);
      }
    }
  }

  // Moves past the next line feed (or to the end of the input), looking at nothing else.
  void skip_rest_of_record() {
    for (;;) {
      const void* nl = std::memchr(cur_, '\n', unread());
      if (nl != nullptr) {
        cur_ = static_cast<const char*>(nl) + 1;
        ++line_no_;
        return;
      }
      cur_ = end_;
      if (!fill()) return;
    }
  }

  // The line holding the read position from its first non-blank, without its line end, cut to
  // kQuoteBytes bytes; `cut` says whether more followed.  It reads on to the end of that line
  // (and, while the first line is not all in, for first_bytes()), so it is for when reading is
  // over.
  //   "1 2 0.5\n3 x 1\n" at the 'x' -> "3 x 1";  "7 8\r\n" -> "7 8";  80 x "1" -> 60 x "1", cut
  //   100 blanks, then "abc 3 4" -> "abc 3 4"
  std::string current_line(bool& cut);
  // The first kHeadBytes bytes of the input (fewer when it is shorter), as read so far.
  std::string_view first_bytes() const { return {head_, head_size_}; }

  // True when the source failed, which ended the input; failure() then says why.
  bool failed() const { return failed_; }
  std::string failure() const;

 private:
  // Reads the next block; false (and the read position at the sentinel) at the end of the input
  // or after a failed read.
  bool fill();
  // Before the buffer is refilled: the first bytes of the line in progress at its end, after the
  // last line feed there, or more of the line kept from earlier blocks when there is none.
  void keep_line_start();

  ByteSource* source_;
  std::size_t block_;
  // buf_[0, end_ - buf_) and the sentinel at *end_, then kLookAhead bytes of padding.
  std::unique_ptr<char[]> buf_;
  const char* cur_;
  char* end_;
  bool eof_ = false;
  bool failed_ = false;
  std::int64_t line_no_ = 1;

  // The first bytes of the input, and the first bytes of the line in progress when the last
  // block ended, for the quote of a line that began in an earlier block.  Both are kept at fill()
  // time only, so scanning pays nothing for them.
  char head_[kHeadBytes] = {};
  std::size_t head_size_ = 0;
  char line_start_[kQuoteBytes + 1] = {};
  std::size_t line_start_size_ = 0;
};

}  // namespace bead
