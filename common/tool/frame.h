// The frame every tool runs in: arguments, the usage check, Nres, files, arrays and the fatal stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/tool/options.h"

#include "common/output/output_file.h"

namespace bead {

class ByteSource;
class FreeFormReader;
class InputSource;

// Exit statuses of every tool.  A run that did not do its job never ends with kOk.
enum class ExitStatus : int {
  kOk = 0,       // normal end
  kMemory = 1,   // array storage could not be obtained
  kFailure = 2,  // unusable argument, wrong argument count, unreadable input, unwritable output
};

// The exact second line of the memory stop.
inline constexpr std::string_view kMemoryMessage = "Allocation would exceed memory limit";

class ToolFrame;

// A file open for sequential reading, and the source its bytes are read through: decoded when the
// file is compressed (see common/input_source.h).  Closing is explicit; the destructor closes
// silently.
class InputFile {
 public:
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile();

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // The bytes of the file, as the readers take them.
  ByteSource& source();
  // The source those bytes come through: its sniffed format, where its text starts.
  const InputSource& input() const;
  // Ends the run with status 2 naming the file when the reader's source failed.
  void check(const FreeFormReader& reader) const;
  void close();

 private:
  friend class ToolFrame;
  InputFile(const ToolFrame& frame, std::string name, int fd);
  const ToolFrame* frame_;
  std::string name_;
  int fd_;
  std::unique_ptr<InputSource> source_;  // decodes a compressed file; stopped before the close
};

// A dense array of binary32 values, indexed from 1, zero on arrival.  The storage comes straight
// from the system as zero pages, so elements a run never touches cost no memory.
class FloatArray {
 public:
  FloatArray() = default;
  FloatArray(FloatArray&& other) noexcept;
  FloatArray& operator=(FloatArray&& other) noexcept;
  ~FloatArray();

  // Element i, 1 <= i <= size().
  float& operator()(std::int64_t i) { return data_[i - 1]; }
  float operator()(std::int64_t i) const { return data_[i - 1]; }
  float* data() { return data_; }
  const float* data() const { return data_; }
  std::int64_t size() const { return size_; }
  // Releases the storage; the array is empty afterwards.
  void release();

 private:
  friend class ToolFrame;
  float* data_ = nullptr;
  std::int64_t size_ = 0;
  std::size_t bytes_ = 0;  // mapped bytes
};

class ToolFrame {
 public:
  // Width of an argument field: longer arguments are cut, shorter ones padded with blanks.
  static constexpr std::size_t kFieldWidth = 200;

  // Reads the command line (common/options.h).  -h and --help print the tool's help, -V and
  // --version its version, on standard output, and end the run with status 0; an unknown or
  // misused option is one line on standard error and status 2.  With -o, the folder the output
  // goes to must exist now, before anything is read: otherwise the run ends with status 2 naming
  // it.  info.name is the name every diagnostic starts with.
  ToolFrame(const ToolInfo& info, int argc, char** argv);
  // A frame for the named tool with no help text (for tests).
  ToolFrame(std::string_view tool, int argc, char** argv);

  const std::string& tool() const { return tool_; }
  // Number of positional arguments (the options and their values are not counted).
  int argument_count() const { return static_cast<int>(arguments_.size()); }
  // Positional argument k (from 1) cut or blank-padded to exactly kFieldWidth characters; 200
  // blanks when argument k is missing.
  std::string argument_field(int k) const;
  // Positional argument k with its trailing blanks removed, whole ("  a.txt  " -> "  a.txt"); ""
  // if missing.
  std::string file_name(int k) const;

  // The usage check of the contact tools: unless there are exactly `expected` arguments, writes
  // " Wrong Input!" and " Program ContactPfile Nres" to standard output and ends with status 2.
  void check_argument_count(int expected) const;

  // The usage check of Outerprod: with no positional argument, one usage line on standard error
  // and status 2.
  void require_argument() const;

  // Nres from argument k's field by the free-form rules, the field being one record:
  // "12 34" -> 12, "3*4" -> 4, "  0012" -> 12.  No value, a malformed value or a null value
  // ("", "1.5", "12abc", "2147483648", ",", "/", "5*") ends the run with status 2.
  std::int32_t read_nres(int k) const;

  // The output's name: the one given with -o when there is one, else the tool's fixed name.
  std::string output_name(std::string_view fixed) const { return output_.empty() ? std::string(fixed) : output_; }
  // Worker threads asked for with --threads; 0 when not given, and the tool chooses.
  int threads() const { return threads_; }

  // Opens an existing file (not a folder) for sequential reading, or ends the run with status 2.
  // "-" is standard input (through a duplicate of descriptor 0, so closing the file leaves
  // standard input open); diagnostics call it "-".  A file named "-" is given as "./-".
  InputFile open_input(const std::string& name) const;
  // The output under name, replaced by rename when closed (see common/output_file.h), or the
  // run ends with status 2.
  OutputFile open_output(const std::string& name) const;
  // Standard output as an output file, written in place.
  OutputFile standard_output() const;

  // An array of count zeroed values (empty when count <= 0), or the memory stop.  `what` names
  // the array in the diagnostic.
  FloatArray obtain_array(std::int64_t count, std::string_view what) const;
  // A rows x cols array, its byte count computed without overflow; a size that cannot be
  // represented or obtained is the memory stop.  Element (r, c) is at index (r - 1) * cols + c.
  FloatArray obtain_matrix(std::int32_t rows, std::int32_t cols, std::string_view what) const;
  // Grows `array` to at least count elements, keeping its values; more than asked may be
  // reserved so that repeated growth is cheap (size() stays the count asked for).
  void grow_array(FloatArray& array, std::int64_t count, std::string_view what) const;

  // The one place a run ends on failure: an open temporary output is removed, "<tool>: <message>"
  // goes to standard error (dropped when it cannot be written), then the exit.
  [[noreturn]] void fatal(ExitStatus status, std::string_view message) const;
  // The memory stop: a line naming the system error, then kMemoryMessage; status 1.
  [[noreturn]] void memory_stop(std::string_view what, std::uint64_t bytes, int err) const;
  // "<tool>: warning: <message>" on standard error; the run goes on, also when standard error
  // cannot take it (a closed pipe: the warning is dropped).
  void warn(std::string_view message) const;

  // "<name>: <system reason>" for a diagnostic about a file.
  static std::string file_reason(const std::string& name, int err);

 private:
  // Writes text to standard output and ends the run with status 0.
  [[noreturn]] void print_and_end(const std::string& text) const;
  // The output named with -o must not be a folder, and its folder must exist.
  void check_output_folder() const;

  std::string tool_;
  std::string usage_;                   // "Usage: Outerprod [OPTION]... valuelist"
  std::vector<std::string> arguments_;  // the positional arguments
  std::string output_;  // -o FILE
  int threads_ = 0;     // --threads N
};

}  // namespace bead
