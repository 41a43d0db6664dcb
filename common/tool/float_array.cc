// Float arrays on anonymous mappings: zero pages on arrival, grown by remapping.
#include "common/tool/float_array.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace bead {

namespace {

// Keeps float arrays directly on private anonymous mappings, so untouched elements stay zero
// pages. Growth within the mapped bytes only moves the size; beyond them reserve maps or remaps,
// and the members change only once that has succeeded. Failures come back as a memory status, with
// this largest value marking a size too big to state.
constexpr std::uint64_t kBeyond64Bits = std::numeric_limits<std::uint64_t>::max();

// With 4096-byte pages, 1 and 4096 give 4096, and 4097 gives 8192.
std::size_t page_round(std::size_t bytes) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

Status memory_failure(std::string_view what, std::uint64_t bytes, int err) {
  std::string message = "cannot obtain ";
  message += bytes == kBeyond64Bits ? std::string("more than 2^64") : std::to_string(bytes);
  message += " bytes for ";
  message.append(what);
  message += ": ";
  message += std::strerror(err);
  message += '\n';
  message.append(kMemoryMessage);
  return Status::memory(std::move(message));
}

// The source is left empty, so its destructor unmaps nothing.
FloatArray::FloatArray(FloatArray&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      bytes_(std::exchange(other.bytes_, 0)) {}

FloatArray& FloatArray::operator=(FloatArray&& other) noexcept {
  // On self-assignment, release would unmap the very pages being moved.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

FloatArray::~FloatArray() { release(); }

void FloatArray::release() {
  // Unmapping takes the mapped length, which can exceed what size_ elements need.
  if (data_ != nullptr) ::munmap(data_, bytes_);
  data_ = nullptr;
  size_ = 0;
  bytes_ = 0;
}

Status FloatArray::grow_matrix(std::int32_t rows, std::int32_t cols, std::string_view what) {
  if (rows <= 0 || cols <= 0) return Status::ok();
  std::int64_t count = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(rows), static_cast<std::int64_t>(cols), &count)) {
    return memory_failure(what, kBeyond64Bits, ENOMEM);
  }
  return grow(count, what);
}

Status FloatArray::reserve(std::int64_t count, std::string_view what) {
  std::uint64_t want = 0;
  // The half-range limit keeps the page rounding from wrapping. A count of 2^60 wants 2^62 bytes
  // and goes on to the system; 2147483647 x 2147483647 elements pass the limit and are refused
  // here.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(count), sizeof(float), &want) ||
      want > std::numeric_limits<std::size_t>::max() / 2) {
    return memory_failure(what, kBeyond64Bits, ENOMEM);
  }
  // Grown arrays reserve twice what they had, so that appending one value at a time is linear.
  const std::size_t bytes = page_round(data_ == nullptr ? want : std::max<std::size_t>(want, 2 * bytes_));
  // With 4096-byte pages, 3 floats map 4096 bytes, room for 1024; the 1025th doubles that to 8192.
  // The mapping may move, so pointers taken from data() do not survive growth.
  void* p = data_ == nullptr ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                             : ::mremap(data_, bytes_, bytes, MREMAP_MAYMOVE);
  // The message gives the bytes needed, not the rounded or doubled request.
  if (p == MAP_FAILED) return memory_failure(what, want, errno);
  // Huge pages would make every touched element cost 2 MB; sparse use is the point here.
  ::madvise(p, bytes, MADV_NOHUGEPAGE);
  data_ = static_cast<float*>(p);
  bytes_ = bytes;
  size_ = count;
  return Status::ok();
}

}  // namespace bead
