// The tool frame: arguments, Nres, files, arrays and the fatal stop.
#include "common/tool/frame.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "common/base/io.h"
#include "common/base/text.h"
#include "common/input/byte_source.h"
#include "common/parse/freeform_read.h"
#include "common/output/freeform_write.h"
#include "common/input/input_source.h"

namespace bead {

namespace {

// Writes all of s to fd, ignoring failures: used only for diagnostics on standard error.
void write_all_best_effort(int fd, std::string_view s) { (void)write_all(fd, s.data(), s.size()); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// InputFile

InputFile::InputFile(const ToolFrame& frame, std::string name, int fd)
    : frame_(&frame), name_(std::move(name)), fd_(fd), source_(open_byte_source(fd)) {}

InputFile::InputFile(InputFile&& other) noexcept
    : frame_(other.frame_),
      name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)),
      source_(std::move(other.source_)) {}

InputFile::~InputFile() {
  if (source_ != nullptr) source_->close();
  if (fd_ >= 0) ::close(fd_);
}

ByteSource& InputFile::source() { return *source_; }

const InputSource& InputFile::input() const { return *source_; }

void InputFile::check(const FreeFormReader& reader) const {
  if (!reader.failed()) return;
  const std::string why = reader.failure();
  source_->close();  // joins a decoder thread before the exit
  frame_->fatal(ExitStatus::kFailure, "cannot read " + name_ + ": " + why);
}

void InputFile::close() {
  if (source_ != nullptr) source_->close();  // a decoder thread reads fd_ until it is stopped
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---------------------------------------------------------------------------------------------
// FloatArray

FloatArray::FloatArray(FloatArray&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      bytes_(std::exchange(other.bytes_, 0)) {}

FloatArray& FloatArray::operator=(FloatArray&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

FloatArray::~FloatArray() { release(); }

void FloatArray::release() {
  if (data_ != nullptr) ::munmap(data_, bytes_);
  data_ = nullptr;
  size_ = 0;
  bytes_ = 0;
}

// ---------------------------------------------------------------------------------------------
// ToolFrame

namespace {

ToolInfo named(std::string_view tool) {
  ToolInfo info;
  info.name = tool;
  return info;
}

// The folder a file name puts its file in: "a/b/x.dat" -> "a/b", "/x" -> "/", "x.dat" -> "".
std::string folder_of(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : name.substr(0, slash);
}

}  // namespace

ToolFrame::ToolFrame(std::string_view tool, int argc, char** argv) : ToolFrame(named(tool), argc, argv) {}

ToolFrame::ToolFrame(const ToolInfo& info, int argc, char** argv)
    : tool_(info.name), usage_("Usage: " + tool_ + " [OPTION]... " + std::string(info.arguments)) {
  CommandLine line = parse_command_line(argc, argv);
  switch (line.action) {
    case CommandLine::Action::kHelp:
      print_and_end(help_text(info));
    case CommandLine::Action::kVersion:
      print_and_end(version_text(tool_));
    case CommandLine::Action::kError:
      fatal(ExitStatus::kFailure, line.error);
    case CommandLine::Action::kRun:
      break;
  }
  arguments_ = std::move(line.positional);
  output_ = std::move(line.output);
  threads_ = line.threads;
  if (!output_.empty()) check_output_folder();
}

void ToolFrame::print_and_end(const std::string& text) const {
  OutputFile out = standard_output();
  out.write(text.data(), text.size());
  out.close();
  std::exit(static_cast<int>(ExitStatus::kOk));
}

void ToolFrame::check_output_folder() const {
  struct stat st;
  if (::stat(output_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    fatal(ExitStatus::kFailure, "cannot create " + file_reason(output_, EISDIR));
  }
  const std::string folder = folder_of(output_);
  if (folder.empty()) return;  // the current folder
  if (::stat(folder.c_str(), &st) != 0) {
    fatal(ExitStatus::kFailure, "cannot create " + output_ + ": folder " + file_reason(folder, errno));
  }
  if (!S_ISDIR(st.st_mode)) fatal(ExitStatus::kFailure, "cannot create " + output_ + ": folder " + file_reason(folder, ENOTDIR));
}

std::string ToolFrame::argument_field(int k) const {
  std::string field;
  if (k >= 1 && k <= argument_count()) field = arguments_[k - 1].substr(0, kFieldWidth);
  field.resize(kFieldWidth, ' ');
  return field;
}

std::string ToolFrame::file_name(int k) const {
  if (k < 1 || k > argument_count()) return {};
  std::string name = arguments_[k - 1];
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

void ToolFrame::require_argument() const {
  if (argument_count() == 0) fatal(ExitStatus::kFailure, "no argument given. " + usage_ + "; try --help");
}

void ToolFrame::check_argument_count(int expected) const {
  if (argument_count() == expected) return;
  OutputFile out = standard_output();
  FreeFormWriter usage(&out);
  usage.text("Wrong Input!").end_record();
  usage.text("Program ContactPfile Nres").end_record();
  usage.flush();
  fatal(ExitStatus::kFailure, "expected " + std::to_string(expected) + " arguments (ContactPfile Nres), got " +
                                  std::to_string(argument_count()));
}

std::int32_t ToolFrame::read_nres(int k) const {
  const std::string field = argument_field(k);
  FreeFormReader reader = FreeFormReader::from_text(field);
  std::int32_t nres = 0;
  const ReadStatus status = reader.read_integer(nres);
  const std::string shown = quoted(file_name(k));
  switch (status) {
    case ReadStatus::kOk:
      if (reader.assigned() == 1) return nres;
      fatal(ExitStatus::kFailure, "Nres argument " + shown + " gives no value");
    case ReadStatus::kEnd:
      fatal(ExitStatus::kFailure, "Nres argument " + shown + " holds no value");
    case ReadStatus::kError:
      break;
  }
  fatal(ExitStatus::kFailure, "Nres argument " + shown + " is not a signed 32-bit integer");
}

InputFile ToolFrame::open_input(const std::string& name) const {
  const int fd = name == "-" ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0) : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fatal(ExitStatus::kFailure, "cannot open " + file_reason(name, errno));
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    fatal(ExitStatus::kFailure, "cannot read " + file_reason(name, EISDIR));
  }
  return InputFile(*this, name, fd);
}

OutputFile ToolFrame::open_output(const std::string& name) const {
  ignore_write_signals();
  return OutputFile::open(*this, name);
}

OutputFile ToolFrame::standard_output() const {
  ignore_write_signals();
  return OutputFile::standard_output(*this);
}

namespace {

std::size_t page_round(std::size_t bytes) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

FloatArray ToolFrame::obtain_array(std::int64_t count, std::string_view what) const {
  FloatArray array;
  if (count <= 0) return array;
  grow_array(array, count, what);
  return array;
}

FloatArray ToolFrame::obtain_matrix(std::int32_t rows, std::int32_t cols, std::string_view what) const {
  if (rows <= 0 || cols <= 0) return FloatArray{};
  std::int64_t count = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(rows), static_cast<std::int64_t>(cols), &count)) {
    memory_stop(what, std::numeric_limits<std::uint64_t>::max(), ENOMEM);
  }
  return obtain_array(count, what);
}

void ToolFrame::grow_array(FloatArray& array, std::int64_t count, std::string_view what) const {
  if (count <= array.size_) return;
  std::uint64_t want = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(count), sizeof(float), &want) ||
      want > std::numeric_limits<std::size_t>::max() / 2) {
    memory_stop(what, std::numeric_limits<std::uint64_t>::max(), ENOMEM);
  }
  if (want > array.bytes_) {
    // Grown arrays reserve twice what they had, so that appending one value at a time is linear.
    const std::size_t bytes = page_round(array.data_ == nullptr ? want : std::max<std::size_t>(want, 2 * array.bytes_));
    void* p = array.data_ == nullptr
                  ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                  : ::mremap(array.data_, array.bytes_, bytes, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) memory_stop(what, want, errno);
    // Huge pages would make every touched element cost 2 MB; sparse use is the point here.
    ::madvise(p, bytes, MADV_NOHUGEPAGE);
    array.data_ = static_cast<float*>(p);
    array.bytes_ = bytes;
  }
  array.size_ = count;
}

void ToolFrame::fatal(ExitStatus status, std::string_view message) const {
  remove_open_temporary();
  ignore_write_signals();
  std::string line = tool_ + ": ";
  line.append(message);
  line.push_back('\n');
  write_all_best_effort(STDERR_FILENO, line);
  std::exit(static_cast<int>(status));
}

void ToolFrame::memory_stop(std::string_view what, std::uint64_t bytes, int err) const {
  std::string message = "cannot obtain ";
  message += bytes == std::numeric_limits<std::uint64_t>::max() ? std::string("more than 2^64") : std::to_string(bytes);
  message += " bytes for ";
  message.append(what);
  message += ": ";
  message += std::strerror(err);
  message += '\n';
  message.append(kMemoryMessage);
  fatal(ExitStatus::kMemory, message);
}

void ToolFrame::warn(std::string_view message) const {
  ignore_write_signals();
  std::string line = tool_ + ": warning: ";
  line.append(message);
  line.push_back('\n');
  write_all_best_effort(STDERR_FILENO, line);
}

std::string ToolFrame::file_reason(const std::string& name, int err) { return bead::file_reason(name, err); }

}  // namespace bead
