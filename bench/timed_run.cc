// Runs one command and records its exit status, wall time and peak resident memory, for the
// benchmark script (so that it needs no /usr/bin/time).
//
//   timed_run REPORT PROGRAM [ARG...]
//
// PROGRAM is looked up on PATH and inherits standard input, output and error.  Once it has ended,
// one line "status seconds max_rss_kib cpu_seconds" is appended to REPORT, e.g.
// "0 1.234567 45120 1.201000", cpu_seconds being user plus system time; status is
// the exit status, 128 + the signal number when a signal ended it, 127 when it could not be
// started.  timed_run itself ends with that status, or 2 when it cannot fork or write REPORT.
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double now_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: timed_run REPORT PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  double start = now_seconds();
  pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "timed_run: fork: %s\n", std::strerror(errno));
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "timed_run: %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  int raw = 0;
  rusage usage{};
  while (wait4(child, &raw, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "timed_run: wait4: %s\n", std::strerror(errno));
      return 2;
    }
  }
  double seconds = now_seconds() - start;
  int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);

  std::FILE* report = std::fopen(argv[1], "a");
  if (report == nullptr) {
    std::fprintf(stderr, "timed_run: %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  // ru_maxrss is in kibibytes on Linux.
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  std::fprintf(report, "%d %.6f %ld %.6f\n", status, seconds, usage.ru_maxrss, cpu);
  if (std::fclose(report) != 0) {
    std::fprintf(stderr, "timed_run: %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  return status;
}
