// Refilling the reader's buffer from its byte source, and quoting the line it stands in.
#include "common/parse/read_buffer.h"

#include <algorithm>

#include "common/input/byte_source.h"

namespace bead {

ReadBuffer::ReadBuffer(ByteSource& source, std::size_t block_size)
    : source_(&source), block_(std::max<std::size_t>(block_size, 1)), buf_(new char[block_ + 1 + kLookAhead]()) {
  cur_ = end_ = buf_.get();
  *end_ = '\0';
}

void ReadBuffer::keep_line_start() {
  const char* const b = buf_.get();
  const std::size_t n = static_cast<std::size_t>(end_ - b);
  const char* from = b;
  if (const void* nl = memrchr(b, '\n', n)) {
    from = static_cast<const char*>(nl) + 1;
    line_start_size_ = 0;
  }
  // The quote starts at the line's first non-blank, so blanks before it are not kept.
  if (line_start_size_ == 0) {
    while (from < end_ && (*from == ' ' || *from == '\t')) ++from;
  }
  const std::size_t take = std::min(static_cast<std::size_t>(end_ - from), sizeof line_start_ - line_start_size_);
  std::memcpy(line_start_ + line_start_size_, from, take);
  line_start_size_ += take;
}

bool ReadBuffer::fill() {
  keep_line_start();
  cur_ = end_ = buf_.get();
  *end_ = '\0';
  if (eof_) return false;
  const SourceRead got = source_->read(buf_.get(), block_);
  if (got.status != SourceStatus::kOk) {
    eof_ = true;
    failed_ = got.status == SourceStatus::kError;
    return false;
  }
  end_ = buf_.get() + got.bytes;
  *end_ = '\0';
  if (head_size_ < sizeof head_) {
    const std::size_t take = std::min(got.bytes, sizeof head_ - head_size_);
    std::memcpy(head_ + head_size_, buf_.get(), take);
    head_size_ += take;
  }
  return true;
}

std::string ReadBuffer::current_line(bool& cut) {
  constexpr std::size_t kKeep = kQuoteBytes + 1;  // one more byte tells whether the line goes on
  std::string text;
  const char* from = buf_.get();
  if (const void* nl = memrchr(from, '\n', static_cast<std::size_t>(cur_ - from))) {
    from = static_cast<const char*>(nl) + 1;
  } else {
    text.assign(line_start_, line_start_size_);  // the line began in an earlier block
  }
  // The quote starts at the line's first non-blank: a long run of blanks shows nothing.
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  text.erase(0, std::min(text.size(), text.find_first_not_of(" \t")));
  for (;;) {
    if (text.empty()) {
      while (from < end_ && blank(*from)) ++from;
    }
    while (from < end_ && *from != '\n' && text.size() < kKeep) text.push_back(*from++);
    if (from < end_ || text.size() >= kKeep) break;
    // The line goes on beyond the buffer: read on (reading is over, so nothing else needs the
    // bytes).
    cur_ = end_;
    if (!fill()) break;
    from = buf_.get();
  }
  const bool line_end = from < end_ && *from == '\n';
  if (line_end && !text.empty() && text.back() == '\r') text.pop_back();  // CR LF line end
  cut = text.size() > kQuoteBytes;
  if (cut) text.resize(kQuoteBytes);
  // The first bytes too, when reading stopped before them (a slow pipe), but only through the first
  // line: a line typed at a terminal must not wait for more.
  while (head_size_ < kHeadBytes && std::memchr(head_, '\n', head_size_) == nullptr) {
    cur_ = end_;
    if (!fill()) break;
  }
  return text;
}

std::string ReadBuffer::failure() const { return failed_ ? source_->failure() : std::string(); }

}  // namespace bead
