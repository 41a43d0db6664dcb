// The output file's life cycle: a temporary beside the output, renamed over it once complete.
//
// A run replaces its output only when every byte has been written.  Each step returns a Status;
// none ends the run.  The tool frame (ToolFrame::open_output, ToolFrame::check) turns a failed
// one into "<tool>: <message>" on standard error and status 2, the temporary removed first.
//
//   0. check   OutputFile::check_name(name), at the start of the run for a name given with -o:
//              the resolution of step 1, then the folder the output goes to must exist (the
//              target's folder where the name is a link), and a descriptor name must stand for
//              a descriptor open for writing.  Refuses at once what step 1 would refuse only
//              after the input is read.
//   1. open    OutputFile::open(name, out) resolves the name: a symbolic link is followed (each
//              hop; a relative target is taken from the link's own folder) to the file it leads
//              to, the target.  For a regular target, or none yet, a new file is created
//              exclusively in the target's folder as "." + the target's name + "." + six random
//              characters ("Falloff.dat" -> ".Falloff.dat.k3Xq9Z"), so that `ls` hides it and a
//              stray one is recognisable.  It takes an existing target's permission bits (and,
//              where the system allows, its owner and group); a new target gets 0666 less the
//              umask.  The temporary is registered (common/output/temporary.h), so that the
//              fatal stop and the end signals can remove it.
//   2. write   Every write is checked; a failure removes the temporary and returns the failure
//              naming the output ("cannot write Falloff.dat: File too large").
//   3. close   The temporary is closed (checked), then renamed over the target: a reader of the
//              name sees the earlier file or the new one, never a part.  A failed close or
//              rename removes the temporary and returns the failure ("cannot complete ...",
//              "cannot replace ...").  Once renamed, the run has succeeded: an end signal that
//              comes after it waits for the exit and is dropped (status 0).
//   Until step 3 the earlier output stays byte for byte, whatever ends the run: a failed write,
//   a full disk, a file-size limit, or any signal whose default action ends the process (SIGINT,
//   SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGUSR1, ...).  Nothing is flushed to the disk (no fsync):
//   a power loss may lose either file.  A kill that cannot be caught (SIGKILL) may leave the
//   temporary behind.
//
// Links in shared folders: the resolution follows a link found in a folder that is sticky and
// writable by all (/tmp) only where the system's protected_symlinks rule would follow it, the
// link being the run's user's own or the folder owner's; another user's link there is refused,
// at whatever hop ("cannot create shared/out.dat: a symbolic link of another user in a sticky
// world-writable folder, not followed"), and nothing is written.
//
// Descriptors: "/dev/stdout", "/dev/stderr", "/dev/stdin", "/dev/fd/N" and "/proc/self/fd/N"
// (named, or reached through a link) stand for the descriptor the run already has, as a shell's
// redirection takes them: the output goes to a duplicate of it, nothing is opened again or
// truncated, so `Skewmap l.txt 300 -o /dev/stdout >> log.dat` appends to log.dat.  A descriptor
// not open ("cannot create /dev/fd/7: descriptor 7 is not open") or open for reading only is
// refused.
//
// Where a rename cannot serve, the output is written through, truncated in place as the user's
// own open would do it:
//   - the name is, or leads to, something that is not a regular file: "/dev/null", "/dev/full",
//     a FIFO, or any other name that leads through /proc (the user chose where the bytes go);
//   - the target's folder refuses a new file (permission denied, read-only) while the existing
//     target itself is writable.
// A name that leads to a folder, or an existing target the run may not write, is refused as the
// system's own open refuses it ("cannot create Falloff.dat: Is a directory" / "Permission
// denied").
//
// Signals (common/output/temporary.h): SIGPIPE and SIGXFSZ are ignored for the whole run, so a
// closed pipe or a file-size limit reaches the checked writes as EPIPE or EFBIG; every other
// signal whose default action ends the process removes an open temporary and ends the process by
// the same signal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/base/status.h"

namespace bead {

// An output being written, by replacement or through (see above).  Standard output is an
// OutputFile too: written in place, never closed.
class OutputFile {
 public:
  // Resolves name and opens the temporary or the file itself (step 1): ok with the output in
  // out, or the failure with out left empty ("folder" -> "cannot create folder: Is a
  // directory").
  [[nodiscard]] static Status open(std::string name, std::optional<OutputFile>& out);
  // Step 0: ok when open(name) would get as far as creating its file, or the failure it would
  // return, found before anything is read: "nodir/out.dat" -> "cannot create nodir/out.dat:
  // folder nodir: No such file or directory"; a link "lnk" -> "nodir/out.dat" -> "cannot create
  // lnk: folder nodir: No such file or directory"; "sub" (a folder) -> "cannot create sub: Is a
  // directory"; "/dev/fd/7" with 7 not open -> "cannot create /dev/fd/7: descriptor 7 is not
  // open"; "out.dat" -> ok.
  [[nodiscard]] static Status check_name(const std::string& name);
  // Standard output, written in place; its diagnostics call it "standard output".
  static OutputFile standard_output();

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  // An output never closed is abandoned: its temporary is removed, the earlier output stays.
  ~OutputFile();

  // The name the output was asked for, as every diagnostic shows it.
  const std::string& name() const { return name_; }
  // Writes all n bytes (retrying short writes and EINTR): ok, or the failure naming the output
  // ("cannot write out.dat: No space left on device").  A failed output is abandoned at once (its
  // temporary removed, the earlier output kept); every later write and close returns the same
  // failure.
  [[nodiscard]] Status write(const void* data, std::size_t n);
  // Completes the output: closes it and puts the temporary in the target's place (step 3); ok, or
  // the failure ("cannot complete out.dat: ...", "cannot replace out.dat: ...") with the
  // temporary removed.  Standard output is left open.
  [[nodiscard]] Status close();

 private:
  OutputFile(std::string name, int fd, bool owned);
  // Closes the descriptor, removes the temporary and keeps failure for every later call.
  Status abandon(Status failure);

  std::string name_;
  int fd_;
  bool owned_;            // the descriptor is ours to close (not standard output itself)
  std::string target_;    // replaced by rename at close; empty when written through
  std::string temporary_; // the temporary's path; empty when written through or removed
  Status failure_;        // the failure that abandoned the output; ok while it is usable
};

}  // namespace bead
