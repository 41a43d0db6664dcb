// The output file's life cycle: a temporary beside the output, renamed over it once complete.
//
// A run replaces its output only when every byte has been written:
//
//   1. open    ToolFrame::open_output(name) resolves the name: a symbolic link is followed (each
//              hop; a relative target is taken from the link's own folder) to the file it leads
//              to, the target.  For a regular target, or none yet, a new file is created
//              exclusively in the target's folder as "." + the target's name + "." + six random
//              characters ("Falloff.dat" -> ".Falloff.dat.k3Xq9Z"), so that `ls` hides it and a
//              stray one is recognisable.  It takes an existing target's permission bits (and,
//              where the system allows, its owner and group); a new target gets 0666 less the
//              umask.  The temporary is registered, so that the fatal stop and the signals below
//              can remove it.
//   2. write   Every write is checked; a failure removes the temporary and stops the run with
//              status 2 naming the output ("cannot write Falloff.dat: File too large").
//   3. close   The temporary is closed (checked), then renamed over the target: a reader of the
//              name sees the earlier file or the new one, never a part.  A failed close or
//              rename removes the temporary and stops the run with status 2.
//   Until step 3 the earlier output stays byte for byte, whatever ends the run: a failed write,
//   a full disk, a file-size limit, SIGINT, SIGTERM or SIGHUP.  Nothing is flushed to the disk
//   (no fsync): a power loss may lose either file.  A kill that cannot be caught (SIGKILL) may
//   leave the temporary behind.
//
// Where a rename cannot serve, the output is written through, truncated in place as the user's
// own open would do it:
//   - the name is, or leads to, something that is not a regular file: "/dev/null", "/dev/full",
//     a FIFO, or any name that leads through /proc such as "/dev/stdout" or "/dev/fd/1" (the user
//     chose where the bytes go);
//   - the target's folder refuses a new file (permission denied, read-only) while the existing
//     target itself is writable.
// A name that leads to a folder, or an existing target the run may not write, is refused as
// before ("cannot create Falloff.dat: Is a directory" / "Permission denied"), status 2.
//
// Signals: SIGPIPE and SIGXFSZ are ignored for the whole run (ignore_write_signals), so a closed
// pipe or a file-size limit reaches the checked writes as EPIPE or EFBIG.  While a temporary is
// open, SIGINT, SIGTERM and SIGHUP remove it and then end the process by the same signal with
// its default action, so the caller still sees the interruption (status 130, 143, 129 in a
// shell).  A signal the run was started with ignored stays ignored.
#pragma once

#include <cstddef>
#include <string>

namespace bead {

class ToolFrame;

// SIGPIPE and SIGXFSZ ignored from here to the end of the run.  Idempotent; the frame calls it
// before anything is written.
void ignore_write_signals();

// Removes the open temporary, if any.  Async-signal-safe; the fatal stop calls it.
void remove_open_temporary();

// An output being written, by replacement or through (see above).  Standard output is an
// OutputFile too: written in place, flushed, never closed.
class OutputFile {
 public:
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  // An output never closed is abandoned: its temporary is removed, the earlier output stays.
  ~OutputFile();

  // The name the output was asked for, as every diagnostic shows it.
  const std::string& name() const { return name_; }
  // Writes all n bytes (retrying short writes and EINTR), or stops the run.
  void write(const void* data, std::size_t n);
  // Completes the output: closes it and puts the temporary in the target's place; any failure
  // stops the run.  Standard output is left open.
  void close();

 private:
  friend class ToolFrame;
  // Resolves name and opens the temporary or the file itself (step 1), or stops the run.
  static OutputFile open(const ToolFrame& frame, std::string name);
  static OutputFile standard_output(const ToolFrame& frame);
  OutputFile(const ToolFrame& frame, std::string name, int fd, bool owned);

  const ToolFrame* frame_;
  std::string name_;
  int fd_;
  bool owned_;            // the descriptor is ours to close (not standard output)
  std::string target_;    // replaced by rename at close; empty when written through
  std::string temporary_; // the temporary's path; empty when written through
};

}  // namespace bead
