// An HDF5 file: groups, one-dimensional datasets read by ranges of elements, their raw chunks, and
// attributes; every failure a Status.  Each call is answered from the file's bytes by the
// project's own reader (hdf5_metadata.h) when it can answer it exactly as HDF5's C library would;
// at the first call it cannot (a structure it does not take, or anything that does not check
// out), the file is opened through HDF5's library (loaded then, hdf5_library.h), which answers
// that call and every later one, so that odd and corrupt files get HDF5's own answers and
// messages.  HDF5's printed error stack is silenced and folded into one message.
//
//   Hdf5File f;  f.open("sample.cool")            -> ok; "list.txt" -> "list.txt: not an HDF5 file"
//   Hdf5Dataset d;  f.dataset("pixels/count", d)   -> ok, d.length() 1370000
//   d.read(0, 3, values)                           -> the first three elements as int64 or double
//   f.members("resolutions")                       -> {"1000", "10000", "100000"} (in name order)
//
// HDF5's library is not safe to call from several threads at once: every call here belongs to one
// thread at a time (the reading thread); the raw chunk bytes it returns may be decoded anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/status.h"
#include "common/input/chunk_index.h"
#include "common/input/hdf5_metadata.h"

namespace bead {

// The 8 bytes every HDF5 file (without a user block) starts with.
inline constexpr std::string_view kHdf5Signature{"\x89HDF\r\n\x1a\n", 8};
// True when first_bytes start with kHdf5Signature.
bool has_hdf5_signature(std::string_view first_bytes);

// How a dataset's elements are stored, for decoding its raw chunks.
struct Hdf5Storage {
  enum class Kind { kSignedInt, kUnsignedInt, kFloat, kOther };
  Kind kind = Kind::kOther;
  std::size_t element_bytes = 0;  // 1 to 8
  bool little_endian = false;
  // Chunked, with exactly the filters shuffle then deflate: its raw chunks can be decoded by
  // decode_shuffled_deflate (input/chunk_decode.h).
  bool shuffle_deflate = false;
  std::uint64_t chunk_elements = 0;  // 0 when not chunked
};

class Hdf5File;

// Who answers a file's calls: the project's own reader first (handing over to HDF5's library when
// it cannot answer), or HDF5's library alone (for tests that compare the two).
enum class Hdf5Reading { kOwnFirst, kHdf5 };

class Hdf5Dataset {
 public:
  Hdf5Dataset() = default;
  Hdf5Dataset(Hdf5Dataset&& other) noexcept;
  Hdf5Dataset& operator=(Hdf5Dataset&& other) noexcept;
  Hdf5Dataset(const Hdf5Dataset&) = delete;
  Hdf5Dataset& operator=(const Hdf5Dataset&) = delete;
  ~Hdf5Dataset();

  bool is_open() const { return id_ >= 0 || own_; }
  // Its path in the file, for messages: "pixels/count".
  const std::string& path() const { return path_; }
  std::uint64_t length() const { return length_; }
  const Hdf5Storage& storage() const { return storage_; }
  // True for a numeric (integer or floating-point) dataset.
  bool is_numeric() const { return numeric_; }
  // True for a floating-point dataset.
  bool is_float() const { return storage_.kind == Hdf5Storage::Kind::kFloat; }

  // Elements [start, start + count) converted by HDF5 to the type of out (count <= length - start).
  Status read(std::uint64_t start, std::uint64_t count, std::int64_t* out) const;
  Status read(std::uint64_t start, std::uint64_t count, double* out) const;
  // All the elements as strings (a fixed- or variable-length string dataset).
  Status read_strings(std::vector<std::string>& out) const;

  // The stored bytes of chunk k (elements k x chunk_elements on) and the filter mask HDF5 gives it
  // (0: every filter of the pipeline applied); bytes gets `slack` bytes more after them (zero, or
  // what an earlier read left there), for a decoder that reads ahead.
  Status read_raw_chunk(std::uint64_t k, std::vector<unsigned char>& bytes, std::uint32_t& filter_mask,
                        std::size_t slack = 0) const;

  // Where chunk k is stored and its filter mask, as HDF5 finds it by the chunk's first element.
  Status chunk_info(std::uint64_t k, StoredChunk& out) const;

  // The boolean (or integer) attribute `name`: false when absent.
  bool flag_attribute(const char* name) const;

 private:
  friend class Hdf5File;
  Status read_as(std::uint64_t start, std::uint64_t count, std::int64_t memory_type, void* out) const;
  // read() into ints or reals (the other nullptr).
  Status read_numbers(std::uint64_t start, std::uint64_t count, std::int64_t* ints, double* reals) const;
  void close();
  // True when the own reader answers for the dataset.
  bool by_own() const;
  // The dataset open through HDF5 (the file handed over to it first when the own reader answered
  // so far): ok, or why it cannot be opened there.
  Status through_hdf5(const std::string& refused) const;

  const Hdf5File* owner_ = nullptr;
  mutable bool own_ = false;  // answered by the own reader, from facts_ and object_
  Hdf5DatasetFacts facts_;
  const Hdf5Object* object_ = nullptr;
  mutable std::int64_t id_ = -1;
  std::string path_;
  std::string file_;  // the file's name, for messages
  std::uint64_t file_size_ = 0;  // the file's bytes, 0 when not known
  std::uint64_t length_ = 0;
  Hdf5Storage storage_;
  bool numeric_ = false;
};

class Hdf5File {
 public:
  Hdf5File() = default;
  Hdf5File(const Hdf5File&) = delete;
  Hdf5File& operator=(const Hdf5File&) = delete;
  ~Hdf5File();

  // Opens name read-only: ok, or "<name>: <why>" ("not an HDF5 file", "corrupt or truncated HDF5
  // file (<HDF5's innermost reason>)").
  Status open(const std::string& name, Hdf5Reading reading = Hdf5Reading::kOwnFirst);
  // True once HDF5's library answers for the file (opened so, or handed over to it).
  bool through_hdf5() const { return own_ == nullptr; }
  // Ok, or why HDF5's library could not open the file when the own reader handed it over (then
  // every later call fails or finds nothing).
  const Status& hdf5_status() const { return hdf5_open_; }
  // Why the own reader handed the file over ("" when it was never read so), for tests.
  const std::string& hand_over_reason() const { return hand_over_reason_; }
  const std::string& name() const { return name_; }

  // True when path names a group (or a dataset, for exists) in the file; "" and "/" are the root.
  bool is_group(const std::string& path) const;
  bool exists(const std::string& path) const;
  // The names in group path, in HDF5's name order; empty when it is not a group.
  std::vector<std::string> members(const std::string& path) const;
  // The string attribute `name` of the object at path, "" when absent or not a string.
  std::string string_attribute(const std::string& path, const char* name) const;
  // The integer attribute `name` of the object at path (a scalar or a one-element array): false
  // when absent or not an integer.
  bool integer_attribute(const std::string& path, const char* name, std::int64_t& out) const;
  // Opens the one-dimensional dataset at path: ok, or "<name>: no dataset <path>", "<name>:
  // <path> is not a one-dimensional dataset".
  Status dataset(const std::string& path, Hdf5Dataset& out) const;

  // The stored chunks [first, end) of the chunked dataset d, read from the file's bytes
  // (read_chunk_table), and, when the file is read through HDF5, checked against it at the range's
  // first and last chunks and a few between: "" or why they cannot be read so (then d's chunks are
  // read through read_raw_chunk).
  std::string chunk_table(const Hdf5Dataset& d, std::uint64_t first, std::uint64_t end, ChunkTable& out) const;
  // The file for reads by offset, from any thread (not open when the file could not be opened so).
  const RawFile& raw() const { return raw_; }

 private:
  friend class Hdf5Dataset;
  // Opens the file through HDF5 and drops the own reader (once): ok, or why HDF5 cannot open it.
  const Status& hand_over(const std::string& why) const;
  Status open_hdf5() const;
  // True, with object (nullptr when there is none), when the own reader tells what is at path;
  // false when it cannot (the file is then handed over to HDF5) or the file is read through HDF5.
  bool own_found(const std::string& path, const Hdf5Object*& object) const;
  // The own reader's attribute `name` of the object at path: "" with a set (nullptr when the
  // object or the attribute is not there), or why the own reader cannot tell.
  std::string own_attribute(const std::string& path, const char* name, const Hdf5Attribute*& a) const;

  mutable std::int64_t id_ = -1;
  std::string name_;
  RawFile raw_;
  mutable std::unique_ptr<Hdf5Metadata> own_;  // nullptr: read through HDF5
  mutable bool hdf5_tried_ = false;
  mutable std::string hand_over_reason_;
  mutable Status hdf5_open_;
};

// HDF5's innermost error message since the last call, and the stack cleared ("" when none, and
// when the library is not loaded); the library prints nothing (its automatic printing is turned
// off on first use).
std::string hdf5_reason();

}  // namespace bead
