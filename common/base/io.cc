// The system calls every layer reads and writes with, retried when a signal interrupts them.
#include "common/base/io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace bead {

ssize_t read_some(int fd, char* buf, std::size_t n) {
  ssize_t got;
  do {
    got = ::read(fd, buf, n);
  } while (got < 0 && errno == EINTR);
  return got;
}

ssize_t pread_all(int fd, char* buf, std::size_t n, std::uint64_t offset) {
  std::size_t have = 0;
  while (have < n) {
    // Both the target and the offset move on by have, so a short read resumes where it stopped: 4
    // of 10 bytes got, then 6 asked at offset + 4.
    const ssize_t got = ::pread(fd, buf + have, n - have, static_cast<off_t>(offset + have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    // End of file; without this exit the loop would repeat forever, since have no longer grows.
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(have);
}

int write_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t got = ::write(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    // A zero return leaves p and n unchanged, so retrying it could loop endlessly.
    if (got <= 0) return got < 0 ? errno : ENOSPC;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return 0;
}

int poll_retrying(::pollfd* fds, unsigned long count, int timeout_ms) {
  int n;
  do {
    // Each retry passes the full timeout_ms again, so the wait restarts after a signal.
    n = ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace bead
