// An input file open for sequential reading: its name, its descriptor and the source its bytes are
// read through.
//
// Opening returns a Status and never ends the run; the tool frame turns a failure into its message:
//   "list.txt"     -> ok
//   "missing.txt"  -> "cannot open missing.txt: No such file or directory"
//   "folder"       -> "cannot read folder: Is a directory"
//   "-"            -> standard input, through a duplicate of descriptor 0 (closing the file leaves
//                     standard input open); diagnostics call it "-"
//   "./-"          -> the file named "-"
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/base/status.h"
#include "common/input/input_source.h"

namespace bead {

class ByteSource;

// A file open for sequential reading, and the source its bytes are read through: decoded when the
// file is compressed (see common/input/input_source.h).  Closing is explicit; the destructor closes
// silently.
class InputFile {
 public:
  // A file not open: open() opens it.
  InputFile() = default;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile();

  // Opens name (see above) on a file not open yet: ok, or the failure naming the file, the file
  // staying not open.  A compressed file decodes on at most `thread_limit` threads (0: as many as
  // the process has cores).
  Status open(const std::string& name, int thread_limit = 0);

  bool is_open() const { return fd_ >= 0; }
  // The descriptor and the name as opened ("-" for standard input).
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // True for "-": the file is the process's standard input.
  bool is_standard_input() const { return name_ == "-"; }
  // The bytes of the open file, as the readers take them.
  ByteSource& source();
  // The format the open file's first bytes show: plain text, gzip or zstd.
  InputFormat format() const { return source_->format(); }
  // Bytes of the file before its text: 3 for a dropped byte-order mark, else 0.
  std::size_t text_start() const { return source_->text_start(); }
  // The threads that parse a compressed file at the pace it is decoded
  // (ByteSource::parse_threads_at_pace), 0 for a plain one.
  int parse_threads_at_pace() const { return source_->parse_threads_at_pace(); }

  // The failure of a read of this file whose reason is why (a reader's failure(), a source's):
  //   "list.txt", "Input/output error" -> "cannot read list.txt: Input/output error"
  Status failure_of(std::string_view why) const;
  // A command that decodes what the source refused though it is valid ("zstd -dc --long=31");
  // empty for any other failure, and while there is none.  Kept after close().
  std::string decoding_filter() const;

  // For a compressed file, decodes the rest of the stream (the text no reader took) and checks it to
  // its end: ok for a sound stream, else the failure as failure_of() names it ("cannot read
  // bad.gz: corrupt gzip data (CRC-32 mismatch in member 1)").  A plain file: ok, nothing read.
  Status check_to_end();

  // Stops a decoder thread, if any, and closes the descriptor; the file is not open afterwards.
  void close();

 private:
  std::string name_;
  int fd_ = -1;
  std::unique_ptr<InputSource> source_;  // decodes a compressed file; stopped before the close
};

}  // namespace bead
