// Test support: runs a built tool in a scratch folder and captures its output and exit status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bead::testing {

// Path of a built tool ("Skewmap" -> <build>/bin/Skewmap).
std::string tool_path(const std::string& tool);

struct RunResult {
  int status = -1;       // exit status, or 128 + signal number when killed by a signal
  std::string out;       // standard output
  std::string err;       // standard error
};

struct RunOptions {
  std::optional<std::string> stdin_text;         // fed to standard input (else /dev/null)
  bool stdin_stays_open = false;                 // the writer keeps it open after the text, until
                                                 //   the child has closed its outputs (has ended)
  std::optional<std::uint64_t> address_limit;    // RLIMIT_AS in bytes, like `ulimit -v`
  int timeout_seconds = 600;                     // the child is killed after this: a hang, not
                                                 //   slowness (a loaded machine), is what it catches
  std::optional<std::uint64_t> file_size_limit;  // RLIMIT_FSIZE in bytes, like `ulimit -f`
  int signal = 0;                                // sent to the child when not 0, signal_delay_ms
  int signal_delay_ms = 0;                       //   after the start, or after an entry of the
  std::string signal_after_entry;                //   folder whose name starts with this appears
  std::vector<int> ignored_signals;              // ignored in the child from its start, like nohup
  bool stderr_closed = false;                    // standard error's reader is gone from the start
  bool unprivileged = false;                     // run as uid and gid 65534 when started as root
};

// The status of a run with `unprivileged` that could not drop its privileges.
inline constexpr int kCannotDropPrivileges = 125;

// A fresh empty folder, removed with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes a file in the folder.
  void write(const std::string& name, const std::string& bytes) const;
  // Reads a file of the folder; nullopt when it does not exist.
  std::optional<std::string> read(const std::string& name) const;
  bool exists(const std::string& name) const;

  // Runs program (a path) with args, the folder as working directory.
  RunResult run(const std::string& program, const std::vector<std::string>& args,
                const RunOptions& options = {}) const;
  // Runs a built tool by name.
  RunResult run_tool(const std::string& tool, const std::vector<std::string>& args,
                     const RunOptions& options = {}) const {
    return run(tool_path(tool), args, options);
  }

 private:
  std::filesystem::path path_;
};

// Runs a contact tool (Skewmap or Falloff) in a fresh folder on a list file "list.txt" holding
// `list`, with the Nres argument `nres`, and expects status 0, nothing on standard output, the
// output file `output` holding `expected`, and standard error holding the warning line
// "<tool>: warning: list.txt<warning>" (nothing when warning is empty).
void expect_contact_run(const std::string& tool, const std::string& output, const std::string& list,
                        const std::string& nres, const std::string& expected, const std::string& warning);

}  // namespace bead::testing
