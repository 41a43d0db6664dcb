// Reading and parsing one block: in memory, or from a plain file at its offset a chunk at a time.
#include "common/contacts/block_read.h"

#include <string.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "common/base/io.h"

namespace bead {

namespace {

// The longest line a block read a chunk at a time carries from one chunk to the next; a longer one
// ends the block's parse there, and the statement reader reads it.
constexpr std::size_t kMaxCarry = 4096;

// This thread's window of at least n bytes, its bytes defined.
// Fills b with the bytes of the file at offset, after the b.size it has; a short block ends the
// list.
void read_rest_at(Block& b, int fd, std::uint64_t offset, std::size_t block_size) {
  b.size += read_file_at(fd, b.bytes.get() + b.size, block_size - b.size, offset + b.size, b.status, b.failure);
}

}  // namespace

std::size_t read_file_at(int fd, char* to, std::size_t n, std::uint64_t offset, SourceStatus& status,
                         std::string& failure) {
  const ssize_t got = pread_all(fd, to, n, offset);
  if (got < 0) {
    status = SourceStatus::kError;
    failure = std::strerror(errno);
    return 0;
  }
  const std::size_t have = static_cast<std::size_t>(got);
  if (have < n) status = SourceStatus::kEnd;
  return have;
}

void parse_block(Block& b) {
  char* const bytes = b.bytes.get();
  std::memset(bytes + b.size, 0, 1 + kBlockPadding);  // the NUL, and defined bytes to look ahead at
  const void* nl = std::memchr(bytes, '\n', b.size);
  b.parsed = nl != nullptr;
  b.start = b.parsed ? static_cast<std::size_t>(static_cast<const char*>(nl) - bytes) + 1 : 0;
  b.parse->clear();
  b.stop = b.start;
  if (!b.parsed) return;
  b.stop = static_cast<std::size_t>(b.parse->parse(bytes + b.start) - bytes);
}

std::size_t read_window_bytes(std::size_t chunk_size) { return chunk_size + kMaxCarry + 1 + kBlockPadding; }

void read_and_parse_at(Block& b, int fd, std::uint64_t offset, std::size_t block_size, std::size_t chunk_size,
                       char* window) {
  const std::size_t size = block_size;
  const std::size_t chunk = std::min(chunk_size, size);
  b.offset = offset;
  std::size_t at = 0;  // where the window's text starts in the block
  std::size_t have = read_file_at(fd, window, chunk, offset, b.status, b.failure);
  const void* nl = std::memchr(window, '\n', have);
  if (nl == nullptr) {  // a first line longer than a chunk: the whole block in its own bytes
    std::memcpy(b.bytes.get(), window, have);
    b.size = have;
    if (b.status == SourceStatus::kOk) read_rest_at(b, fd, offset, block_size);
    parse_block(b);
    return;
  }
  b.parsed = true;
  b.start = static_cast<std::size_t>(static_cast<const char*>(nl) - window) + 1;
  std::memcpy(b.bytes.get(), window, b.start);
  b.parse->clear();
  std::size_t from = b.start;  // in the window
  for (;;) {
    // The lines of the window that end in it, cut off by a NUL after the last of them.
    const void* last = ::memrchr(window + from, '\n', have - from);
    const std::size_t end = last != nullptr ? static_cast<std::size_t>(static_cast<const char*>(last) - window) + 1 : from;
    const char cut = window[end];
    window[end] = '\0';
    const std::size_t stop = static_cast<std::size_t>(b.parse->parse(window + from) - window);
    window[end] = cut;
    const bool ended = b.status != SourceStatus::kOk || at + have == size;
    if (stop < end || ended || have - end > kMaxCarry) {
      // The parse stops here: the rest of the block goes to its own bytes.
      b.stop = at + stop;
      b.size = at + have;
      std::memcpy(b.bytes.get() + b.stop, window + stop, have - stop);
      b.hollow = b.stop > b.start;
      if (!ended) read_rest_at(b, fd, offset, block_size);
      return;
    }
    const std::size_t carry = have - end;
    std::memmove(window, window + end, carry);
    at += end;
    from = 0;
    have = carry + read_file_at(fd, window + carry, std::min(chunk, size - at - carry), offset + at + carry, b.status,
                                b.failure);
  }
}

bool read_middle_again(Block& b, int fd, std::string& failure) {
  const std::size_t n = b.stop - b.start;
  SourceStatus status = SourceStatus::kOk;
  std::string reason;
  if (read_file_at(fd, b.bytes.get() + b.start, n, b.offset + b.start, status, reason) < n) {
    failure = status == SourceStatus::kError ? reason : std::string("the file shrank while it was read");
    return false;
  }
  b.hollow = false;
  return true;
}

}  // namespace bead
