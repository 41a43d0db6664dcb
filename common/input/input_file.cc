// The input file: opening a name (standard input, a file, never a folder) and closing it.
#include "common/input/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/base/text.h"

namespace bead {

// Turns a name into a descriptor and the source that reads through it. open() sets the members
// only after its checks, so a refused name leaves the object unchanged. The source borrows the
// descriptor, which this class alone closes; a move leaves -1 behind so that it is closed once.
InputFile::InputFile(InputFile&& other) noexcept
    : name_(std::move(other.name_)), fd_(std::exchange(other.fd_, -1)), source_(std::move(other.source_)) {}

InputFile::~InputFile() { close(); }

Status InputFile::open(const std::string& name, int thread_limit) {
  const int fd = name == "-" ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0) : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::failure("cannot open " + file_reason(name, errno));
  struct stat st;
  // A folder opens read-only without error, so its type has to be asked for; if fstat itself
  // fails, the descriptor is accepted.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Status::failure("cannot read " + file_reason(name, EISDIR));
  }
  name_ = name;
  fd_ = fd;
  source_ = open_byte_source(fd, thread_limit);
  return Status::ok();
}

ByteSource& InputFile::source() { return *source_; }

Status InputFile::failure_of(std::string_view why) const {
  std::string message = "cannot read " + name_ + ": ";
  message.append(why);
  return Status::failure(std::move(message));
}

std::string InputFile::decoding_filter() const { return source_ != nullptr ? source_->decoding_filter() : std::string(); }

Status InputFile::check_to_end() {
  if (source_ == nullptr || source_->check_to_end() != SourceStatus::kError) return Status::ok();
  return failure_of(source_->failure());
}

// Repeating it is harmless: the source returns early and fd_ is -1. source_ stays allocated, so
// decoding_filter() and check_to_end() still answer from what it saved.
void InputFile::close() {
  if (source_ != nullptr) source_->close();  // a decoder thread reads fd_ until it is stopped
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace bead
