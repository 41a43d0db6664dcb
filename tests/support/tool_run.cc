// Test support: scratch folders and runs of the built tools.
#include "tests/support/tool_run.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifndef BEADTOOLS_BIN_DIR
// Fallback for builds that don't set the folder. Paths from tool_path are then relative, and run
// resolves them after its chdir.
#define BEADTOOLS_BIN_DIR "."
#endif

namespace bead::testing {

std::string tool_path(const std::string& tool) { return std::string(BEADTOOLS_BIN_DIR) + "/" + tool; }

namespace {

// Whether the folder holds an entry whose name starts with prefix.
bool entry_present(const std::filesystem::path& folder, const std::string& prefix) {
  // With the error_code overload, a folder that can't be opened gives an end iterator, so the
  // answer is false instead of an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    // Searching backwards from position 0 can match only at the start of the name: "out" finds
    // "out.tmp" but not "my_out".
    if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "beadtools-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so pattern must be writable and holds
  // the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void ScratchDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + name);
}

std::optional<std::string> ScratchDir::read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  // A file that can't be opened gives nullopt, while an empty one gives an empty string, so tests
  // can tell them apart.
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool ScratchDir::exists(const std::string& name) const {
  std::error_code ec;
  // symlink_status doesn't follow links, so a dangling symlink counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path_ / name, ec));
}

// Forks the program with its three standard streams on pipes, then serves all of them from one
// poll loop, so neither side can block the other on a full pipe. The status is the exit code, or
// 128 plus the signal number.
RunResult ScratchDir::run(const std::string& program, const std::vector<std::string>& args,
                          const RunOptions& options) const {
  // The pointers borrow from program and args, which outlive the call to execv; the list must end
  // with a null.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // If the child kept its copy of in_pipe[1], its own stdin would never reach end of file.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    // Groups go before the user: after setuid the process would no longer have the right to change
    // them.
    if (options.unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      static constexpr char kMessage[] = "cannot drop privileges\n";
      (void)!::write(2, kMessage, sizeof kMessage - 1);
      ::_exit(kCannotDropPrivileges);
    }
    // The runner ignores SIGPIPE; a tool starts with it as a shell would start it.
    ::signal(SIGPIPE, SIG_DFL);
    // Ignored signals stay ignored across execv, so the tool inherits this setting.
    for (const int sig : options.ignored_signals) ::signal(sig, SIG_IGN);
    // Relative names in args, and a relative program path, are therefore looked up in the scratch
    // folder.
    if (::chdir(path_.c_str()) != 0) ::_exit(127);
    if (options.address_limit) {
      struct rlimit lim = {*options.address_limit, *options.address_limit};
      ::setrlimit(RLIMIT_AS, &lim);
    }
    // A write past this limit raises SIGXFSZ; if ignored_signals holds that signal, the write
    // fails with EFBIG instead.
    if (options.file_size_limit) {
      struct rlimit lim = {*options.file_size_limit, *options.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::signal(SIGPIPE, SIG_IGN);
  bool err_open = true;
  if (options.stderr_closed) {
    ::close(err_pipe[0]);
    err_open = false;
  }

  const std::string input = options.stdin_text.value_or("");
  std::size_t written = 0;
  if (input.empty()) {
    ::close(in_pipe[1]);
    // -1 marks stdin as closed for the loop and for the final cleanup.
    in_pipe[1] = -1;
  } else {
    ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  }
  RunResult result;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(options.timeout_seconds);
  const auto delay = std::chrono::milliseconds(options.signal_delay_ms);
  bool signal_pending = options.signal != 0;
  std::optional<std::chrono::steady_clock::time_point> signal_at;
  // Without an entry to wait for, the delay counts from the start; otherwise signal_at stays empty
  // until the loop sees the entry.
  if (signal_pending && options.signal_after_entry.empty()) signal_at = start + delay;
  bool out_open = true;
  char buf[65536];
  while (out_open || err_open || (in_pipe[1] >= 0 && written < input.size())) {
    pollfd fds[3];
    int nfds = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) { out_i = nfds; fds[nfds++] = {out_pipe[0], POLLIN, 0}; }
    if (err_open) { err_i = nfds; fds[nfds++] = {err_pipe[0], POLLIN, 0}; }
    if (in_pipe[1] >= 0 && written < input.size()) { in_i = nfds; fds[nfds++] = {in_pipe[1], POLLOUT, 0}; }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      // The waitpid below still reaps the killed child, which gives status 137 (128 + 9).
      break;
    }
    if (signal_pending) {
      const auto now = std::chrono::steady_clock::now();
      if (!signal_at && entry_present(path_, options.signal_after_entry)) signal_at = now + delay;
      if (signal_at && now >= *signal_at) {
        ::kill(pid, options.signal);
        signal_pending = false;
      }
    }
    // While a signal waits, the folder and the clock are looked at every few milliseconds.
    const int wait_ms = signal_pending ? std::min<int>(5, static_cast<int>(left.count())) : static_cast<int>(left.count());
    // An interrupted or timed-out poll leaves every revents at 0, so the checks below do nothing
    // and the loop goes round again.
    if (::poll(fds, static_cast<nfds_t>(nfds), wait_ms) < 0 && errno != EINTR) break;
    // Any event leads to a read, hang-up included: remaining output is drained first, then a read
    // of 0 marks the end.
    if (out_i >= 0 && fds[out_i].revents) {
      const ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
      if (n <= 0) out_open = false; else result.out.append(buf, static_cast<std::size_t>(n));
    }
    if (err_i >= 0 && fds[err_i].revents) {
      const ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
      if (n <= 0) err_open = false; else result.err.append(buf, static_cast<std::size_t>(n));
    }
    if (in_i >= 0 && fds[in_i].revents) {
      // The descriptor is non-blocking, so a large input goes out in parts, with output drained in
      // between.
      const ssize_t n = ::write(in_pipe[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A tool may exit without reading all its input; the rest is then counted as written so that
      // the loop can end.
      if (n < 0 && errno != EAGAIN) written = input.size();
      if (written == input.size() && !options.stdin_stays_open) {
        ::close(in_pipe[1]);
        in_pipe[1] = -1;
      }
    }
  }
  // Closed before waitpid, so a tool still reading stdin gets end of file instead of holding up
  // the wait.
  if (in_pipe[1] >= 0) ::close(in_pipe[1]);
  ::close(out_pipe[0]);
  if (!options.stderr_closed) ::close(err_pipe[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
  return result;
}

void expect_contact_run(const std::string& tool, const std::string& output, const std::string& list,
                        const std::string& nres, const std::string& expected, const std::string& warning) {
  SCOPED_TRACE(tool + " on \"" + list + "\" with Nres " + nres);
  ScratchDir dir;
  dir.write("list.txt", list);
  const RunResult r = dir.run_tool(tool, {"list.txt", nres});
  // A failed assertion returns from this helper only; the calling test goes on.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read(output), expected);
  EXPECT_EQ(r.out, "");
  // The warning text follows the file name directly, so ":2: bad" expects "list.txt:2: bad" after
  // the tool's prefix. An empty warning requires a silent stderr.
  EXPECT_EQ(r.err, warning.empty() ? "" : tool + ": warning: list.txt" + warning + "\n");
}

}  // namespace bead::testing
