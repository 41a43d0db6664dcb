// The system calls every layer reads and writes with, retried when a signal interrupts them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct pollfd;

namespace bead {

// One read(2) of up to n bytes: the bytes read (0 at the end), or -1 with errno set.
ssize_t read_some(int fd, char* buf, std::size_t n);

// Reads n bytes at offset with pread(2), fewer only at the file's end: the bytes read, or -1 with
// errno set (then some bytes may have been read).
ssize_t pread_all(int fd, char* buf, std::size_t n, std::uint64_t offset);

// Writes all n bytes, retrying short writes: 0, or the errno of the failed write (ENOSPC for a
// write that takes nothing without an error).
int write_all(int fd, const void* data, std::size_t n);

// poll(2) of fds, retried after a signal: as poll, without EINTR.
int poll_retrying(::pollfd* fds, unsigned long count, int timeout_ms);

}  // namespace bead
