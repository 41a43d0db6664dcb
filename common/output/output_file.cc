// The output file's life cycle: resolving the name, the registered temporary, the rename.
#include "common/output/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <utility>

#include "common/base/io.h"
#include "common/tool/frame.h"

namespace bead {

namespace {

// ---------------------------------------------------------------------------------------------
// The registry of the one open temporary, read by the signal handler.

char g_temporary[PATH_MAX];
volatile std::sig_atomic_t g_armed = 0;

// The signals that end a run and so must not leave a temporary behind.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t end_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndSignals) sigaddset(&set, sig);
  return set;
}

// Holds SIGINT, SIGTERM and SIGHUP back while the registry and the file system disagree.
class EndSignalsHeld {
 public:
  EndSignalsHeld() {
    const sigset_t set = end_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~EndSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  EndSignalsHeld(const EndSignalsHeld&) = delete;
  EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// Removes the temporary, then ends the process by the same signal with its default action.
extern "C" void end_by_signal(int sig) {
  remove_open_temporary();
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);  // pending while the handler runs; unblocking delivers it
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + sig);  // not reached
}

// Installs end_by_signal for the end signals the run was not started with ignored.  Once.
void catch_end_signals() {
  static const bool installed = [] {
    for (int sig : kEndSignals) {
      struct sigaction old = {};
      if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
      struct sigaction act = {};
      act.sa_handler = end_by_signal;
      act.sa_mask = end_signal_set();
      ::sigaction(sig, &act, nullptr);
    }
    return true;
  }();
  (void)installed;
}

// ---------------------------------------------------------------------------------------------
// Resolving the output's name.

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Where the output's bytes go.
struct Resolution {
  enum class Way { kReplace, kThrough } way = Way::kThrough;
  std::string target;     // kReplace: the file to put in place (the name with its links followed)
  bool exists = false;    // kReplace: the target exists (a regular file)
  struct stat st = {};    // kReplace and exists: the target's status
};

// Follows the name's symbolic links to a regular file or a name not taken yet; anything else is
// written through under the name itself, so the system gives the same result and reason as a
// plain open would.  "out.dat" -> replace "out.dat"; "link" -> "../d/out.dat" gives replace
// "../d/out.dat"; "/dev/stdout" -> through; "folder" -> through (the open refuses it).
Resolution resolve(const std::string& name) {
  Resolution r;
  if (name.empty() || name.back() == '/') return r;
  std::string path = name;
  for (int hops = 0; hops <= 40; ++hops) {
    // Names under /proc stand for files already open (/dev/stdout -> /proc/self/fd/1).
    if (starts_with(path, "/proc/")) return r;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return r;
      r.way = Resolution::Way::kReplace;
      r.target = path;
      return r;
    }
    if (S_ISREG(st.st_mode)) {
      r.way = Resolution::Way::kReplace;
      r.target = path;
      r.exists = true;
      r.st = st;
      return r;
    }
    if (!S_ISLNK(st.st_mode)) return r;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return r;
    link.resize(static_cast<std::size_t>(n));
    // A relative link is taken from the folder the link is in.
    if (link.front() != '/') {
      const std::size_t slash = path.rfind('/');
      link = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + link;
    }
    path = std::move(link);
  }
  return r;  // too many links: the open says so
}

// The temporary's path for a target: "d/Falloff.dat" -> "d/.Falloff.dat." followed by the six
// random characters, the name shortened when the whole would exceed a file name's length.
std::string temporary_stem(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::string stem = target.substr(0, base) + ".";
  stem.append(target, base, std::min<std::size_t>(target.size() - base, NAME_MAX - 8));
  stem.push_back('.');
  return stem;
}

std::uint64_t random_bits() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    struct timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    bits = static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(::getpid()) << 32 ^
           static_cast<std::uint64_t>(now.tv_sec);
  }
  return bits;
}

// Creates the temporary exclusively with 0666 less the umask and registers it.  Returns its
// descriptor, or -1 with errno set.
int create_temporary(const std::string& target, std::string& temporary) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string stem = temporary_stem(target);
  if (stem.size() + 6 >= sizeof g_temporary) {
    errno = ENAMETOOLONG;
    return -1;
  }
  catch_end_signals();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t bits = random_bits();
    temporary = stem;
    for (int i = 0; i < 6; ++i, bits /= 62) temporary.push_back(kLetters[bits % 62]);
    const EndSignalsHeld held;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      temporary.copy(g_temporary, temporary.size());
      g_temporary[temporary.size()] = '\0';
      g_armed = 1;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// The folder refuses a new file (as against a missing folder, a full disk, a name too long).
bool creation_refused(int err) { return err == EACCES || err == EPERM || err == EROFS; }

}  // namespace

void ignore_write_signals() {
  static const bool ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)ignored;
}

void remove_open_temporary() {
  if (g_armed == 0) return;
  g_armed = 0;
  const int saved = errno;
  ::unlink(g_temporary);
  errno = saved;
}

// ---------------------------------------------------------------------------------------------
// OutputFile

OutputFile::OutputFile(const ToolFrame& frame, std::string name, int fd, bool owned)
    : frame_(&frame), name_(std::move(name)), fd_(fd), owned_(owned) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : frame_(other.frame_),
      name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)),
      owned_(other.owned_),
      target_(std::exchange(other.target_, {})),
      temporary_(std::exchange(other.temporary_, {})) {}

OutputFile::~OutputFile() {
  if (fd_ >= 0 && owned_) ::close(fd_);
  if (!temporary_.empty()) remove_open_temporary();
}

OutputFile OutputFile::standard_output(const ToolFrame& frame) {
  return OutputFile(frame, "standard output", STDOUT_FILENO, false);
}

OutputFile OutputFile::open(const ToolFrame& frame, std::string name) {
  const Resolution r = resolve(name);
  // A target the run may not write is left to the plain open, which refuses it as it always has.
  const bool replace = r.way == Resolution::Way::kReplace &&
                       (!r.exists || ::faccessat(AT_FDCWD, r.target.c_str(), W_OK, AT_EACCESS) == 0);
  if (replace) {
    std::string temporary;
    const int fd = create_temporary(r.target, temporary);
    if (fd >= 0) {
      OutputFile out(frame, std::move(name), fd, true);
      out.target_ = r.target;
      out.temporary_ = std::move(temporary);
      if (r.exists) {
        // The owner and group where the system allows it (they clear set-id bits, so first),
        // then the permission bits.
        const uid_t uid = r.st.st_uid == ::geteuid() ? static_cast<uid_t>(-1) : r.st.st_uid;
        if (::fchown(fd, uid, r.st.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), r.st.st_gid);
        if (::fchmod(fd, r.st.st_mode & 07777) != 0) {
          frame.fatal(ExitStatus::kFailure, "cannot create " + ToolFrame::file_reason(out.name_, errno));
        }
      }
      return out;
    }
    if (!r.exists || !creation_refused(errno)) {
      frame.fatal(ExitStatus::kFailure, "cannot create " + ToolFrame::file_reason(name, errno));
    }
    // A folder that refuses new files, holding an output the run may write: written through.
  }
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) frame.fatal(ExitStatus::kFailure, "cannot create " + ToolFrame::file_reason(name, errno));
  return OutputFile(frame, std::move(name), fd, true);
}

void OutputFile::write(const void* data, std::size_t n) {
  // A write that takes nothing without an error cannot go on: write_all calls it a full device.
  const int err = write_all(fd_, data, n);
  if (err != 0) frame_->fatal(ExitStatus::kFailure, "cannot write " + ToolFrame::file_reason(name_, err));
}

void OutputFile::close() {
  if (fd_ < 0) return;
  const int fd = std::exchange(fd_, -1);
  if (!owned_) return;
  if (::close(fd) != 0) frame_->fatal(ExitStatus::kFailure, "cannot complete " + ToolFrame::file_reason(name_, errno));
  if (temporary_.empty()) return;
  int err = 0;
  {
    const EndSignalsHeld held;
    if (::rename(temporary_.c_str(), target_.c_str()) == 0) {
      g_armed = 0;
    } else {
      err = errno;
    }
  }
  if (err != 0) frame_->fatal(ExitStatus::kFailure, "cannot replace " + ToolFrame::file_reason(name_, err));
  temporary_.clear();
}

}  // namespace bead
