// The tool frame: arguments, Nres, files, arrays, and the one place a run ends.
#include "common/tool/frame.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include "common/base/io.h"
#include "common/base/text.h"
#include "common/parse/freeform_read.h"
#include "common/output/freeform_write.h"
#include "common/output/temporary.h"

namespace bead {

namespace {

// Writes all of s to fd, ignoring failures: used only for diagnostics on standard error.
void write_all_best_effort(int fd, std::string_view s) { (void)write_all(fd, s.data(), s.size()); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// ToolFrame

namespace {

// Parses a tool's command line once, then serves its arguments, files and arrays from the stored
// result. The helpers that open, allocate or read Nres either return something usable or end the
// process, so their callers test nothing. stop picks the exit status from a Status's kind, and
// fatal prints the message and exits. Help and version text end the run from inside the
// constructor, with kOk, while warn reports and returns.
ToolInfo named(std::string_view tool) {
  ToolInfo info;
  info.name = tool;
  return info;
}

}  // namespace

ToolFrame::ToolFrame(std::string_view tool, int argc, char** argv) : ToolFrame(named(tool), argc, argv) {}

// Threads that allocate share kMallocArenas heaps: glibc would otherwise reserve 64 MiB of address
// space for each thread's own heap, which under an address-space limit (ulimit -v) leaves no room
// for the blocks in flight.  The reading threads allocate only when they start, so they do not
// contend for the heaps.
constexpr int kMallocArenas = 2;

// usage_ is built from tool_, so the class has to declare tool_ first. For Falloff with the
// arguments "ContactPfile Nres" it reads "Usage: Falloff [OPTION]... ContactPfile Nres".
ToolFrame::ToolFrame(const ToolInfo& info, int argc, char** argv)
    : tool_(info.name), usage_("Usage: " + tool_ + " [OPTION]... " + std::string(info.arguments)) {
#ifdef M_ARENA_MAX
  ::mallopt(M_ARENA_MAX, kMallocArenas);
#endif
  CommandLine line = parse_command_line(argc, argv, info.options);
  // The first three cases need no break: print_and_end and fatal end the process, so only kRun
  // reaches the assignments below.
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
  cooler_ = std::move(line.cooler);
  list_ = std::move(line.list);
  if (!output_.empty()) check_output_folder(output_);
  if (!list_.table.empty() && list_.table != "-") {
    // output_ is already stored at this point, so output_name can answer with the -o name where
    // one was given.
    if (list_.table == output_name(info.fixed_output)) {
      fatal(ExitStatus::kFailure, "--table " + list_.table + " names the output itself; give the table a name of its own");
    }
    check_output_folder(list_.table);
  }
}

void ToolFrame::print_and_end(const std::string& text) const {
  OutputFile out = standard_output();
  // Both the write and the close are checked, so help text that could not be delivered ends as a
  // failure and not with kOk.
  check(out.write(text.data(), text.size()));
  check(out.close());
  std::exit(static_cast<int>(ExitStatus::kOk));
}

void ToolFrame::check_output_folder(const std::string& name) const { check(OutputFile::check_name(name)); }

// The result is kFieldWidth characters long whatever k is: a longer argument is cut, a shorter one
// padded with blanks, and a k out of range gives blanks only.
std::string ToolFrame::argument_field(int k) const {
  std::string field;
  if (k >= 1 && k <= argument_count()) field = arguments_[k - 1].substr(0, kFieldWidth);
  field.resize(kFieldWidth, ' ');
  return field;
}

std::string ToolFrame::file_name(int k) const {
  if (k < 1 || k > argument_count()) return {};
  std::string name = arguments_[k - 1];
  // For "list.txt  " the last non-blank is at 7, so erasing starts at 8. A name of blanks only
  // gives npos, and npos + 1 wraps to 0, which empties it.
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
  // Flushed by hand, so the usage lines are handed on before fatal writes its message and exits.
  check(usage.flush());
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
      // A read can succeed without assigning, which leaves nres at its initial 0; assigned() tells
      // that apart from a 0 the user wrote.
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
  InputFile file;
  check(file.open(name, threads_));
  return file;
}

OutputFile ToolFrame::open_output(const std::string& name) const {
  ignore_write_signals();
  std::optional<OutputFile> out;
  // The optional stays empty until open succeeds, and check ends the run otherwise, so the
  // dereference below has a value.
  check(OutputFile::open(name, out));
  return std::move(*out);
}

OutputFile ToolFrame::standard_output() const {
  ignore_write_signals();
  return OutputFile::standard_output();
}

FloatArray ToolFrame::obtain_array(std::int64_t count, std::string_view what) const {
  FloatArray array;
  check(array.grow(count, what));
  return array;
}

FloatArray ToolFrame::obtain_matrix(std::int32_t rows, std::int32_t cols, std::string_view what) const {
  FloatArray array;
  check(array.grow_matrix(rows, cols, what));
  return array;
}

void ToolFrame::stop(const Status& status) const {
  fatal(status.kind() == Status::Kind::kMemory ? ExitStatus::kMemory : ExitStatus::kFailure, status.message());
}

void ToolFrame::fatal(ExitStatus status, std::string_view message) const {
  // std::exit does not run the destructors of local objects, so an OutputFile still open in a
  // caller would not clean up after itself; the temporary has to be removed here.
  remove_open_temporary();
  ignore_write_signals();
  std::string line = tool_ + ": ";
  line.append(message);
  line.push_back('\n');
  write_all_best_effort(STDERR_FILENO, line);
  std::exit(static_cast<int>(status));
}

void ToolFrame::warn(std::string_view message) const {
  ignore_write_signals();
  std::string line = tool_ + ": warning: ";
  line.append(message);
  line.push_back('\n');
  write_all_best_effort(STDERR_FILENO, line);
}

// The bead:: is needed: the bare name would find this member first and call itself without end.
std::string ToolFrame::file_reason(const std::string& name, int err) { return bead::file_reason(name, err); }

}  // namespace bead
