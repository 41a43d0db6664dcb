// The registry of the one open temporary output, read by the handler of the end signals.
#include "common/output/temporary.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>

namespace bead {

namespace {

char g_temporary[PATH_MAX];
volatile std::sig_atomic_t g_armed = 0;

// Every signal whose default action ends the process, except SIGKILL (which cannot be caught)
// and SIGPIPE and SIGXFSZ (ignored for the whole run); end_signal_set adds the real-time signals.
constexpr int kEndSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP,   SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2, SIGALRM, SIGTERM, SIGXCPU,   SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

sigset_t end_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndSignals) sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

// Holds the end signals back while the registry and the file system disagree.
class EndSignalsHeld {
 public:
  EndSignalsHeld() {
    const sigset_t set = end_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~EndSignalsHeld() {
    if (!kept_) ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  EndSignalsHeld(const EndSignalsHeld&) = delete;
  EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;

  // Leaves the end signals held when this goes: to the end of the process.
  void keep() { kept_ = true; }

 private:
  sigset_t saved_;
  bool kept_ = false;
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

// Installs end_by_signal for the end signals that have their default action: one the run was
// started with ignored stays ignored, one with a handler of its own (a sanitizer's) keeps it.
void install_end_handler(int sig) {
  struct sigaction old = {};
  if (::sigaction(sig, nullptr, &old) != 0) return;
  if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) return;
  struct sigaction act = {};
  act.sa_handler = end_by_signal;
  act.sa_mask = end_signal_set();
  ::sigaction(sig, &act, nullptr);
}

// Installs end_by_signal for every end signal (install_end_handler).  Once.
void catch_end_signals() {
  static const bool installed = [] {
    for (int sig : kEndSignals) install_end_handler(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install_end_handler(sig);
    return true;
  }();
  (void)installed;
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

}  // namespace

void ignore_write_signals() {
  static const bool ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)ignored;
}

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

int rename_temporary(const std::string& temporary, const std::string& target) {
  EndSignalsHeld held;
  if (::rename(temporary.c_str(), target.c_str()) != 0) return errno;
  g_armed = 0;
  // The run has done its work: an end signal from here on waits for the exit, which drops it.
  held.keep();
  return 0;
}

void remove_open_temporary() {
  if (g_armed == 0) return;
  g_armed = 0;
  const int saved = errno;
  ::unlink(g_temporary);
  errno = saved;
}

}  // namespace bead
