// Dense arrays of binary32 values on zero pages from the system, and the failure to obtain them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/base/status.h"

namespace bead {

// The exact second line of the memory stop.
inline constexpr std::string_view kMemoryMessage = "Allocation would exceed memory limit";

// The memory stop's text for bytes that could not be obtained for `what`: a line naming the
// system error, then kMemoryMessage, as a Status::memory (the frame ends the run with status 1).
// bytes == UINT64_MAX stands for a size beyond 64 bits.
//   (4000, "the value list", ENOMEM) -> "cannot obtain 4000 bytes for the value list: Cannot
//                                        allocate memory\nAllocation would exceed memory limit"
//   (UINT64_MAX, "the band", ENOMEM) -> "cannot obtain more than 2^64 bytes for the band: ..."
Status memory_failure(std::string_view what, std::uint64_t bytes, int err);

// A dense array of binary32 values, indexed from 1, zero on arrival.  The storage comes straight
// from the system as zero pages, so elements a run never touches cost no memory.
class FloatArray {
 public:
  FloatArray() = default;
  FloatArray(FloatArray&& other) noexcept;
  FloatArray& operator=(FloatArray&& other) noexcept;
  ~FloatArray();

  // Element i, 1 <= i <= size().
  float& operator()(std::int64_t i) { return data_[i - 1]; }
  float operator()(std::int64_t i) const { return data_[i - 1]; }
  float* data() { return data_; }
  const float* data() const { return data_; }
  std::int64_t size() const { return size_; }

  // Grows the array to at least count elements, keeping its values, the new ones zero; a count
  // not above size() leaves it as it is.  More than asked may be reserved so that repeated growth
  // is cheap (size() is the count asked for).  Storage that cannot be obtained is the
  // memory_failure for `what`, the array unchanged.
  [[nodiscard]] Status grow(std::int64_t count, std::string_view what) {
    if (count <= size_) return Status::ok();
    if (static_cast<std::uint64_t>(count) <= bytes_ / sizeof(float)) {
      size_ = count;
      return Status::ok();
    }
    return reserve(count, what);
  }
  // Grows the array to rows x cols elements, their count computed without overflow (a count
  // beyond 64 bits is the memory_failure); element (r, c) is at index (r - 1) * cols + c.  No
  // rows or no columns leave the array as it is.
  [[nodiscard]] Status grow_matrix(std::int32_t rows, std::int32_t cols, std::string_view what);
  // Releases the storage; the array is empty afterwards.
  void release();

 private:
  // grow beyond the reserved bytes: maps or remaps the storage.
  Status reserve(std::int64_t count, std::string_view what);

  float* data_ = nullptr;
  std::int64_t size_ = 0;
  std::size_t bytes_ = 0;  // mapped bytes
};

}  // namespace bead
