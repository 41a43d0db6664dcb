// The plain byte sources: a file descriptor and a text in memory.
#include "common/input/byte_source.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/base/io.h"

namespace bead {

// A pipe, a terminal or a failed fstat leaves size_at_open_ at -1, which turns off both the shrink
// check and regular_file().
FdSource::FdSource(int fd) : fd_(fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size_at_open_ = static_cast<std::int64_t>(st.st_size);
}

SourceRead FdSource::read(char* buf, std::size_t n) {
  // The ending is remembered, so later calls repeat it without touching the descriptor again.
  if (err_ != 0 || shrank_) return {0, SourceStatus::kError};
  if (done_) return {0, SourceStatus::kEnd};
  const ssize_t got = read_some(fd_, buf, n);
  if (got < 0) {
    // Saved at once, before another library call can overwrite errno.
    err_ = errno;
    return {0, SourceStatus::kError};
  }
  if (got == 0) {
    // The end of a regular file is where the descriptor stands now, read to it.
    const off_t at = size_at_open_ >= 0 ? ::lseek(fd_, 0, SEEK_CUR) : -1;
    // The offset is absolute, so the check also holds for a descriptor that was not at 0 at the
    // start. If lseek fails, the end counts as an ordinary one.
    if (at >= 0 && static_cast<std::int64_t>(at) < size_at_open_) {
      shrank_ = true;
      return {0, SourceStatus::kError};
    }
    done_ = true;
    return {0, SourceStatus::kEnd};
  }
  return {static_cast<std::size_t>(got), SourceStatus::kOk};
}

std::string FdSource::failure() const {
  if (shrank_) return "the file shrank while it was read";
  return err_ == 0 ? std::string() : std::string(std::strerror(err_));
}

int FdSource::regular_file(std::uint64_t* next, std::uint64_t* size_at_open) const {
  if (size_at_open_ < 0 || done_ || err_ != 0 || shrank_) return -1;
  // The offset is asked of the descriptor, not tracked, so whoever moves it also changes what
  // read() gives next.
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return -1;
  *next = static_cast<std::uint64_t>(at);
  *size_at_open = static_cast<std::uint64_t>(size_at_open_);
  return fd_;
}

SourceRead TextSource::read(char* buf, std::size_t n) {
  const std::size_t take = std::min(n, text_.size() - pos_);
  // As n is at least 1, zero bytes to take means the text is used up.
  if (take == 0) return {0, SourceStatus::kEnd};
  std::memcpy(buf, text_.data() + pos_, take);
  pos_ += take;
  return {take, SourceStatus::kOk};
}

SourceRead ReplaySource::read(char* buf, std::size_t n) {
  // One read never joins the two parts: head "ab" and rest "cd" come as two reads even into a
  // large buffer.
  if (pos_ == head_.size()) return rest_.read(buf, n);
  const std::size_t take = std::min(n, head_.size() - pos_);
  std::memcpy(buf, head_.data() + pos_, take);
  pos_ += take;
  return {take, SourceStatus::kOk};
}

int ReplaySource::regular_file(std::uint64_t* next, std::uint64_t* size_at_open) const {
  const int fd = rest_.regular_file(next, size_at_open);
  const std::uint64_t ahead = head_.size() - pos_;
  // *next is looked at only once the rest has given a descriptor, and the comparison keeps the
  // unsigned subtraction from wrapping. Rest at 300 with 60 bytes of head to come gives 240, which
  // is right only if the head was read from just before the rest's position.
  if (fd < 0 || *next < ahead) return -1;
  *next -= ahead;
  return fd;
}

}  // namespace bead
