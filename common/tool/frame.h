// The frame every tool runs in: arguments, the usage check, Nres, files, arrays, and the one place
// a run ends (fatal, and check of a failed Status).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/status.h"
#include "common/input/input_file.h"
#include "common/output/output_file.h"
#include "common/tool/float_array.h"
#include "common/tool/options.h"

namespace bead {

// Exit statuses of every tool.  A run that did not do its job never ends with kOk.
enum class ExitStatus : int {
  kOk = 0,       // normal end
  kMemory = 1,   // array storage could not be obtained
  kFailure = 2,  // unusable argument, wrong argument count, unreadable input, unwritable output
  kUntrusted = 3,  // --strict: the input was read but is not trusted (a warning, or no record)
};

class ToolFrame {
 public:
  // Width of an argument field: longer arguments are cut, shorter ones padded with blanks.
  static constexpr std::size_t kFieldWidth = 200;

  // Reads the command line (common/tool/options.h).  -h and --help print the tool's help, -V and
  // --version its version, on standard output, and end the run with status 0; an unknown or
  // misused option is one line on standard error and status 2.  With -o, the folder the output
  // goes to must exist now, before anything is read: otherwise the run ends with status 2 naming
  // it; so must the folder of a --table FILE, which may not be the output itself.  info.name is
  // the name every diagnostic starts with, info.options the list options the tool takes.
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
  // --region, --balance and --column, for a cooler input.
  const CoolerOptions& cooler_options() const { return cooler_; }
  // The list tools' options (--table, --window, --bin-size, --zero-based, --strict).
  const ListOptions& list_options() const { return list_; }

  // Opens an existing file (not a folder) for sequential reading (InputFile::open), or ends the
  // run with status 2.  "-" is standard input; a file named "-" is given as "./-".  A compressed
  // file decodes on at most --threads threads when it is given.
  InputFile open_input(const std::string& name) const;
  // The output under name, replaced by rename when closed (see common/output/output_file.h), or
  // the run ends with status 2.  Its writes and its close go through check().
  OutputFile open_output(const std::string& name) const;
  // Standard output as an output file, written in place.
  OutputFile standard_output() const;

  // An array of count zeroed values (empty when count <= 0), or the memory stop.  `what` names
  // the array in the diagnostic.
  FloatArray obtain_array(std::int64_t count, std::string_view what) const;
  // A rows x cols array, its byte count computed without overflow; a size that cannot be
  // represented or obtained is the memory stop.  Element (r, c) is at index (r - 1) * cols + c.
  FloatArray obtain_matrix(std::int32_t rows, std::int32_t cols, std::string_view what) const;
  // Grows `array` to at least count elements, keeping its values (FloatArray::grow), or the
  // memory stop.
  void grow_array(FloatArray& array, std::int64_t count, std::string_view what) const {
    check(array.grow(count, what));
  }

  // Returns when status is ok; otherwise ends the run by fatal: a Status::failure with its
  // message and status 2 ("cannot write out.dat: No space left on device"), a Status::memory as
  // the memory stop (its two lines, the second kMemoryMessage) with status 1.
  void check(const Status& status) const {
    if (!status.is_ok()) stop(status);
  }
  // The one place a run ends on failure: an open temporary output is removed, "<tool>: <message>"
  // goes to standard error (dropped when it cannot be written), then the exit.
  [[noreturn]] void fatal(ExitStatus status, std::string_view message) const;
  // "<tool>: warning: <message>" on standard error; the run goes on, also when standard error
  // cannot take it (a closed pipe: the warning is dropped).
  void warn(std::string_view message) const;

  // "<name>: <system reason>" for a diagnostic about a file.
  static std::string file_reason(const std::string& name, int err);

 private:
  // check() of a failed status.
  [[noreturn]] void stop(const Status& status) const;
  // Writes text to standard output and ends the run with status 0.
  [[noreturn]] void print_and_end(const std::string& text) const;
  // An output named on the command line (-o, --table) passes OutputFile::check_name: not a
  // folder, its folder there (the folder it leads to, for a link), a descriptor name open for
  // writing.
  void check_output_folder(const std::string& name) const;

  std::string tool_;
  std::string usage_;                   // "Usage: Outerprod [OPTION]... valuelist"
  std::vector<std::string> arguments_;  // the positional arguments
  std::string output_;  // -o FILE
  int threads_ = 0;     // --threads N
  CoolerOptions cooler_;
  ListOptions list_;
};

}  // namespace bead
