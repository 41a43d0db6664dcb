// An HDF5 file read by the project's own reader, or through HDF5's C library where that reader
// hands over: groups, datasets by ranges, raw chunks, attributes.
#include "common/input/hdf5_file.h"

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <memory>
#include <utility>

#include "common/input/hdf5_library.h"

namespace bead {

namespace {

// The loaded library: every call below comes after Hdf5File::open has loaded it.
const Hdf5Library& h5() { return *hdf5_library(nullptr); }

// H5F_ACC_RDONLY's value (the macro also calls into the library, which is started as it loads).
constexpr unsigned kReadOnly = 0x0000u;

// Turns HDF5's automatic printing of its error stack off, once per thread: a thread-safe build of
// the library keeps an error stack, and its printing, for each thread.
void silence_hdf5() {
  thread_local bool silenced = false;
  if (!silenced) h5().H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  silenced = true;
}

// Called by H5Ewalk2 for each entry of the error stack. Walking upward starts where the error was
// first detected, so entry 0 has the most specific words; later entries are passed over, and
// returning 0 lets the walk go on.
herr_t innermost(unsigned n, const H5E_error2_t* err, void* data) {
  auto* text = static_cast<std::string*>(data);
  if (n == 0 && err->desc != nullptr) *text = err->desc;
  return 0;
}

// The reason of a failed call, with HDF5's own words in parentheses when it has some.
std::string with_reason(std::string what) {
  // hdf5_reason also empties the error stack, so the words must be fetched here, right after the
  // failed call and before another HDF5 call can replace them.
  const std::string why = hdf5_reason();
  if (!why.empty()) what += " (" + why + ")";
  return what;
}

// Closes an HDF5 identifier of any kind when it goes out of scope.
class Handle {
 public:
  // Takes over one reference to id. A negative id, which HDF5 returns from a failed call, is
  // accepted: ok() is then false and the destructor leaves it alone, so a call's result can be
  // wrapped before it is checked.
  explicit Handle(hid_t id) : id_(id) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    // H5Idec_ref drops a reference of whatever kind of identifier, so dataspaces, types,
    // attributes, groups and property lists need no close function of their own here.
    if (id_ >= 0) h5().H5Idec_ref(id_);
  }
  hid_t get() const { return id_; }
  bool ok() const { return id_ >= 0; }

 private:
  hid_t id_;
};

// True when every component of path exists as a link in the file, from the root down.
bool links_exist(hid_t file, const std::string& path) {
  std::size_t pos = 0;
  while (pos < path.size() && path[pos] == '/') ++pos;
  // An empty path or one of slashes alone is the root group, which has no link to look up.
  if (pos == path.size()) return true;
  for (;;) {
    const std::size_t slash = path.find('/', pos);
    // The prefix grows by one component a turn: "/a/b" is tested as "/a", then "/a/b". H5Lexists
    // fails, rather than answering no, when a component before the last is missing, so the full
    // path cannot be asked for at once. With no slash left, substr(0, npos) is the whole path.
    const std::string prefix = path.substr(0, slash);
    if (h5().H5Lexists(file, prefix.c_str(), H5P_DEFAULT) <= 0) return false;
    // A soft or external link can exist while its target does not; such a path counts as missing.
    if (h5().H5Oexists_by_name(file, prefix.c_str(), H5P_DEFAULT) <= 0) return false;
    if (slash == std::string::npos) return true;
    pos = slash + 1;
    // A path that ends in a slash, such as "/a/", is settled once "/a" has been found.
    if (pos == path.size()) return true;
  }
}

// The root may be given as an empty path, but HDF5's calls by name need a name, so it becomes "/".
std::string rooted(const std::string& path) { return path.empty() ? std::string("/") : path; }

}  // namespace

// The signature has to stand at the very first byte, and fewer bytes than its length give false.
bool has_hdf5_signature(std::string_view first_bytes) { return first_bytes.starts_with(kHdf5Signature); }

// Returns the innermost description on this thread's error stack and empties the stack. Some
// callers drop the text and call it for the emptying alone, so that an expected failure does not
// show up as the reason of a later one.
std::string hdf5_reason() {
  // Without this test h5() would try to load the library merely to find that it has no error to
  // tell.
  if (!hdf5_library_loaded()) return {};
  std::string text;
  h5().H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, innermost, &text);
  h5().H5Eclear2(H5E_DEFAULT);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Hdf5Dataset

Hdf5Dataset::Hdf5Dataset(Hdf5Dataset&& other) noexcept { *this = std::move(other); }

// Closes what this dataset held, then takes over the other's identifier. The other is left with
// id_ -1 and own_ false, so its destructor closes nothing and a read through it fails instead of
// using the moved identifier.
Hdf5Dataset& Hdf5Dataset::operator=(Hdf5Dataset&& other) noexcept {
  if (this != &other) {
    close();
    id_ = std::exchange(other.id_, -1);
    owner_ = other.owner_;
    own_ = std::exchange(other.own_, false);
    facts_ = std::move(other.facts_);
    object_ = other.object_;
    path_ = std::move(other.path_);
    file_ = std::move(other.file_);
    length_ = other.length_;
    storage_ = other.storage_;
    numeric_ = other.numeric_;
    file_size_ = other.file_size_;
  }
  return *this;
}

Hdf5Dataset::~Hdf5Dataset() { close(); }

// Can be called repeatedly: after the first call id_ is -1 and there is nothing left to close.
void Hdf5Dataset::close() {
  if (id_ >= 0) h5().H5Dclose(id_);
  id_ = -1;
  own_ = false;
}

// own_ tells that the dataset was opened by the own reader, but another dataset or a lookup may
// have made the file hand over since. Both must hold before facts_ or object_ is used with the
// reader, as hand_over destroys it.
bool Hdf5Dataset::by_own() const { return own_ && owner_->own_ != nullptr; }

// Makes id_ usable, and must succeed before any HDF5 call on the dataset. A dataset opened by the
// own reader makes the whole file hand over and is then opened again by its path. An empty refused
// comes from callers that found the reader already gone; hand_over then keeps the reason it has.
Status Hdf5Dataset::through_hdf5(const std::string& refused) const {
  if (own_) {
    // Cleared before the attempt, so a failed one is not repeated: later calls find id_ still -1
    // and fail below.
    own_ = false;
    const Status& opened = owner_->hand_over(path_ + ": " + refused);
    if (!opened) return opened;
    silence_hdf5();
    id_ = h5().H5Dopen2(owner_->id_, path_.c_str(), H5P_DEFAULT);
    if (id_ < 0) return Status::failure(with_reason(file_ + ": cannot read " + path_));
  }
  if (id_ < 0) return Status::failure(file_ + ": cannot read " + path_);
  return Status::ok();
}

// Reads count elements from start on through HDF5, which converts them from the stored type to
// memory_type. id_ must be open, so read_numbers calls through_hdf5 first.
Status Hdf5Dataset::read_as(std::uint64_t start, std::uint64_t count, std::int64_t memory_type, void* out) const {
  if (count == 0) return Status::ok();
  silence_hdf5();
  // Compared by subtraction because start + count could wrap around. With length_ 10, start 8 and
  // count 3, only 10 - 8 = 2 elements are left and the read fails; start > length_ is tested first
  // so that the subtraction cannot wrap either.
  if (start > length_ || count > length_ - start) {
    return Status::failure(file_ + ": " + path_ + " is shorter than the indexes say");
  }
  // The file's dataspace is narrowed to the range wanted, while the memory dataspace is a plain
  // array of count elements, so the first one read lands at out[0].
  Handle space(h5().H5Dget_space(id_));
  const hsize_t offset[1] = {start};
  const hsize_t size[1] = {count};
  Handle memory(h5().H5Screate_simple(1, size, nullptr));
  if (!space.ok() || !memory.ok() ||
      h5().H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, offset, nullptr, size, nullptr) < 0 ||
      h5().H5Dread(id_, memory_type, memory.get(), space.get(), H5P_DEFAULT, out) < 0) {
    return Status::failure(with_reason(file_ + ": cannot read " + path_));
  }
  return Status::ok();
}

Status Hdf5Dataset::read(std::uint64_t start, std::uint64_t count, std::int64_t* out) const {
  return read_numbers(start, count, out, nullptr);
}

Status Hdf5Dataset::read(std::uint64_t start, std::uint64_t count, double* out) const {
  return read_numbers(start, count, nullptr, out);
}

// Shared by the two read overloads: exactly one of ints and reals is set, and it chooses the
// conversion. When the own reader gives a reason, the whole range is read again through HDF5 into
// the same buffer, so a caller sees a failure only when HDF5 fails too.
Status Hdf5Dataset::read_numbers(std::uint64_t start, std::uint64_t count, std::int64_t* ints, double* reals) const {
  // Enums count as numbers here, as dataset() sets numeric_ for integers, floats and enums.
  if (!numeric_) return Status::failure(file_ + ": " + path_ + " does not hold numbers");
  if (count == 0) return Status::ok();
  if (start > length_ || count > length_ - start) {
    return Status::failure(file_ + ": " + path_ + " is shorter than the indexes say");
  }
  std::string why;
  if (by_own()) {
    why = ints != nullptr ? owner_->own_->read(facts_, start, count, ints) : owner_->own_->read(facts_, start, count, reals);
    if (why.empty()) return Status::ok();
  }
  if (Status ready = through_hdf5(why); !ready) return ready;
  if (ints != nullptr) return read_as(start, count, h5().native_int64, ints);
  return read_as(start, count, h5().native_double, reals);
}

Status Hdf5Dataset::read_strings(std::vector<std::string>& out) const {
  out.clear();
  std::string why;
  if (by_own()) {
    // HDF5 reads fixed-length strings of up to 4096 bytes here.
    if (facts_.type.cls != Hdf5Type::Class::kString || facts_.type.size > 4096) {
      // A definite answer, given without handing over: a type that is not a string, or is too
      // wide, would be turned down on the HDF5 way below as well.
      return Status::failure(file_ + ": " + path_ + " does not hold names");
    }
    why = owner_->own_->read_strings(facts_, out);
    if (why.empty()) return Status::ok();
  }
  if (Status ready = through_hdf5(why); !ready) return ready;
  Handle type(h5().H5Dget_type(id_));
  if (!type.ok() || h5().H5Tget_class(type.get()) != H5T_STRING) {
    return Status::failure(file_ + ": " + path_ + " does not hold names");
  }
  // For variable-length strings HDF5 fills an array of pointers to strings that it allocates
  // itself. They are copied into out first and then given back with H5Dvlen_reclaim; a null
  // pointer becomes an empty name.
  if (h5().H5Tis_variable_str(type.get()) > 0) {
    std::vector<char*> names(length_);
    Handle memory(h5().H5Tcopy(h5().c_s1));
    h5().H5Tset_size(memory.get(), H5T_VARIABLE);
    if (h5().H5Dread(id_, memory.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, names.data()) < 0) {
      return Status::failure(with_reason(file_ + ": cannot read " + path_));
    }
    for (char* name : names) out.emplace_back(name != nullptr ? name : "");
    Handle space(h5().H5Dget_space(id_));
    h5().H5Dvlen_reclaim(memory.get(), space.get(), H5P_DEFAULT, names.data());
    return Status::ok();
  }
  const std::size_t width = h5().H5Tget_size(type.get());
  if (width == 0 || width > 4096) return Status::failure(file_ + ": " + path_ + " does not hold names");
  // The extra byte keeps the buffer from being empty when the dataset has no elements.
  std::vector<char> bytes(width * length_ + 1, '\0');
  Handle memory(h5().H5Tcopy(h5().c_s1));
  h5().H5Tset_size(memory.get(), width);
  // C strings end in a NUL by default, and converting a name that fills its whole width would cost
  // its last character: "ACGT" of width 4 would come out as "ACG". Padding with NULs keeps all
  // four.
  h5().H5Tset_strpad(memory.get(), H5T_STR_NULLPAD);
  if (length_ > 0 && h5().H5Dread(id_, memory.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes.data()) < 0) {
    return Status::failure(with_reason(file_ + ": cannot read " + path_));
  }
  for (std::uint64_t i = 0; i < length_; ++i) {
    const char* p = bytes.data() + i * width;
    // A name ends at its first NUL or, when it fills the field, at width; there need not be a NUL
    // between one name and the next.
    out.emplace_back(p, strnlen(p, width));
  }
  return Status::ok();
}

// Gives chunk k as stored, with its filters still applied, and the mask of filters that were
// skipped for it. On success bytes is slack longer than the stored chunk, so its size is not the
// chunk's size unless slack is 0.
Status Hdf5Dataset::read_raw_chunk(std::uint64_t k, std::vector<unsigned char>& bytes, std::uint32_t& filter_mask,
                                   std::size_t slack) const {
  std::string why;
  if (by_own()) {
    ChunkTable table;
    // The range k to k + 1 holds one chunk, so entry 0 of the table is chunk k.
    why = owner_->own_->chunk_table(facts_, k, k + 1, table);
    if (why.empty()) {
      const StoredChunk& chunk = table.chunks[0];
      bytes.resize(chunk.size + slack);
      filter_mask = chunk.filter_mask;
      why = owner_->raw_.read(chunk.address, chunk.size, bytes.data());
      if (why.empty()) return Status::ok();
    }
  }
  if (Status ready = through_hdf5(why); !ready) return ready;
  silence_hdf5();
  // HDF5 names a chunk by the position of its first element: with 1000 elements a chunk, chunk 3
  // is at offset 3000.
  const hsize_t offset[1] = {k * storage_.chunk_elements};
  hsize_t stored = 0;
  if (h5().H5Dget_chunk_storage_size(id_, offset, &stored) < 0) {
    return Status::failure(with_reason(file_ + ": cannot find chunk " + std::to_string(k) + " of " + path_));
  }
  // A corrupt index can give any size: no chunk holds more bytes than the file.
  if (file_size_ > 0 && stored > file_size_) {
    return Status::failure(file_ + ": cannot read chunk " + std::to_string(k) + " of " + path_ + " (its size, " +
                           std::to_string(stored) + " bytes, is more than the file holds)");
  }
  // A stored size of 0 skips the read and succeeds with nothing but the slack bytes and a mask of
  // 0.
  bytes.resize(static_cast<std::size_t>(stored) + slack);
  filter_mask = 0;
  if (stored > 0 && h5().H5Dread_chunk(id_, H5P_DEFAULT, offset, &filter_mask, bytes.data()) < 0) {
    return Status::failure(with_reason(file_ + ": cannot read chunk " + std::to_string(k) + " of " + path_));
  }
  return Status::ok();
}

// Tells where chunk k lies in the file, its stored size and its filter mask, without reading its
// bytes. A dataset that is not chunked fails on the HDF5 way before the library is asked, as
// chunk_elements is 0.
Status Hdf5Dataset::chunk_info(std::uint64_t k, StoredChunk& out) const {
  std::string why;
  if (by_own()) {
    ChunkTable table;
    why = owner_->own_->chunk_table(facts_, k, k + 1, table);
    if (why.empty()) {
      out = table.chunks[0];
      return Status::ok();
    }
  }
  if (Status ready = through_hdf5(why); !ready) return ready;
  const hsize_t offset[1] = {k * storage_.chunk_elements};
  unsigned mask = 0;
  haddr_t address = 0;
  hsize_t size = 0;
  if (storage_.chunk_elements == 0 || h5().H5Dget_chunk_info_by_coord(id_, offset, &mask, &address, &size) < 0) {
    return Status::failure(with_reason(file_ + ": cannot find chunk " + std::to_string(k) + " of " + path_));
  }
  // A chunk's key holds its size in 32 bits.
  out = {address, static_cast<std::uint32_t>(std::min<hsize_t>(size, UINT32_MAX)), mask};
  return Status::ok();
}

// True when the attribute is there and its integer or enum value is not 0. A missing attribute,
// one of another class and a failed read all give false, so a caller cannot tell them apart.
bool Hdf5Dataset::flag_attribute(const char* name) const {
  std::string why;
  if (by_own()) {
    const Hdf5Attribute* a = nullptr;
    why = owner_->own_->attribute(*object_, name, a);
    if (why.empty()) {
      if (a == nullptr) return false;
      // As HDF5 converts an integer (an enum's base) to int64: not 0 when a byte is not.
      const bool integer = a->type.cls == Hdf5Type::Class::kFixed || a->type.cls == Hdf5Type::Class::kEnum;
      if (!integer) return false;
      // Looking for any byte that is not 0 needs neither the width nor the byte order: a 16-bit 1
      // is true whether stored as 01 00 or 00 01.
      if (a->space.length == 1) return std::any_of(a->data.begin(), a->data.end(), [](unsigned char b) { return b != 0; });
      // Sets a reason, so control falls through to HDF5 below instead of answering here.
      why = std::string("the attribute ") + name + " of several elements";
    }
  }
  if (!through_hdf5(why)) return false;
  if (h5().H5Aexists(id_, name) <= 0) {
    h5().H5Eclear2(H5E_DEFAULT);
    return false;
  }
  Handle attribute(h5().H5Aopen(id_, name, H5P_DEFAULT));
  Handle type(attribute.ok() ? h5().H5Aget_type(attribute.get()) : -1);
  if (!type.ok()) return false;
  const H5T_class_t kind = h5().H5Tget_class(type.get());
  if (kind != H5T_INTEGER && kind != H5T_ENUM) return false;
  std::int64_t value = 0;
  // A boolean is an enum over an 8-bit integer: read it as that integer.
  Handle base(kind == H5T_ENUM ? h5().H5Tget_super(type.get()) : h5().H5Tcopy(type.get()));
  std::int64_t raw[1] = {0};
  if (h5().H5Tget_size(base.get()) > sizeof raw) return false;
  if (h5().H5Aread(attribute.get(), base.get(), raw) < 0) return false;
  // Converts in place: raw goes in as the attribute's integer type and comes out as a native
  // int64.
  if (h5().H5Tconvert(base.get(), h5().native_int64, 1, raw, nullptr, H5P_DEFAULT) < 0) return false;
  value = raw[0];
  return value != 0;
}

// ---------------------------------------------------------------------------------------------
// Hdf5File

Hdf5File::~Hdf5File() {
  if (id_ >= 0) h5().H5Fclose(id_);
}

// Can be called again for another file: the state of the previous one is dropped first. When the
// own reader accepts the file, HDF5 is not opened at all until something makes the file hand over.
Status Hdf5File::open(const std::string& name, Hdf5Reading reading) {
  if (id_ >= 0) h5().H5Fclose(id_);
  id_ = -1;
  name_ = name;
  own_.reset();
  hdf5_tried_ = false;
  hdf5_open_ = Status::ok();
  hand_over_reason_.clear();
  // The raw chunks' bytes and the own reader's: when the file cannot be opened so, it is read
  // through HDF5 alone.
  const bool raw = raw_.open(name);
  if (reading == Hdf5Reading::kOwnFirst && raw) {
    auto own = std::make_unique<Hdf5Metadata>(raw_);
    // The own reader's calls return a reason, and an empty one means success; the same convention
    // holds throughout these methods.
    if (own->open().empty()) {
      own_ = std::move(own);
      return Status::ok();
    }
  }
  return hand_over("");
}

// Gives up the own reader for the rest of the file's use and opens the file through HDF5. It goes
// one way until the next open(). Objects and attributes found by the reader must not be used
// afterwards. It is const, as reads that are const themselves may need it.
const Status& Hdf5File::hand_over(const std::string& why) const {
  // Recorded only while the reader is still there, so the first refusal is kept and later calls do
  // not overwrite it.
  if (own_ != nullptr) hand_over_reason_ = why;
  own_.reset();
  if (!hdf5_tried_) {
    // HDF5 is tried once per open(): a failure is kept in hdf5_open_ and returned to each later
    // caller without another attempt.
    hdf5_tried_ = true;
    hdf5_open_ = open_hdf5();
  }
  return hdf5_open_;
}

Status Hdf5File::open_hdf5() const {
  const std::string& name = name_;
  std::string why;
  // The one place in Hdf5File where the library's loading is checked; calls through h5() elsewhere
  // rest on it having succeeded.
  if (hdf5_library(&why) == nullptr) return Status::failure(name + ": " + why);
  silence_hdf5();
  const htri_t is_hdf5 = h5().H5Fis_hdf5(name.c_str());
  // Zero means the file is not HDF5 and a negative value that the test itself failed; both get the
  // same message, and HDF5's own words are dropped.
  if (is_hdf5 <= 0) {
    hdf5_reason();
    return Status::failure(name + ": not an HDF5 file, or a corrupt or truncated one");
  }
  Handle access(h5().H5Pcreate(h5().file_access));
  // Closing the file closes what is still open in it.
  h5().H5Pset_fclose_degree(access.get(), H5F_CLOSE_STRONG);
  id_ = h5().H5Fopen(name.c_str(), kReadOnly, access.get());
  if (id_ < 0) return Status::failure(with_reason(name + ": corrupt or truncated HDF5 file"));
  return Status::ok();
}

// True means the own reader has answered: object is then the one found, or null when the path does
// not exist. False means HDF5 has to answer, either because the reader was gone or because it
// refused this path and the file has just handed over.
bool Hdf5File::own_found(const std::string& path, const Hdf5Object*& object) const {
  object = nullptr;
  if (own_ == nullptr) return false;
  const std::string why = own_->find(path, object);
  if (why.empty()) return true;
  hand_over(path + ": " + why);
  return false;
}

bool Hdf5File::exists(const std::string& path) const {
  if (const Hdf5Object* object; own_found(path, object)) return object != nullptr;
  // After a hand-over that could not open the file there is nothing to ask, and the path counts as
  // missing.
  if (id_ < 0) return false;
  const bool found = links_exist(id_, path);
  h5().H5Eclear2(H5E_DEFAULT);
  return found;
}

bool Hdf5File::is_group(const std::string& path) const {
  if (const Hdf5Object* object; own_found(path, object)) {
    return object != nullptr && object->kind == Hdf5Object::Kind::kGroup;
  }
  // Also covers a file that HDF5 could not open. By now the own reader is gone, so exists() goes
  // straight to HDF5.
  if (!exists(path)) return false;
  H5O_info_t info;
  // info is filled only by a successful call, so its type is looked at after the result.
  const bool group = h5().H5Oget_info_by_name2(id_, rooted(path).c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) >= 0 &&
                     info.type == H5O_TYPE_GROUP;
  h5().H5Eclear2(H5E_DEFAULT);
  return group;
}

namespace {

// Called by H5Literate for each link of a group; returning 0 lets the iteration go on to the next.
herr_t collect_name(hid_t, const char* name, const H5L_info_t*, void* data) {
  static_cast<std::vector<std::string>*>(data)->emplace_back(name);
  return 0;
}

}  // namespace

// The names of a group's links, without the path in front. A missing path or an object that is not
// a group gives an empty list. Through HDF5 the names come in increasing order.
std::vector<std::string> Hdf5File::members(const std::string& path) const {
  std::vector<std::string> names;
  if (const Hdf5Object* object; own_found(path, object)) {
    if (object != nullptr && object->kind == Hdf5Object::Kind::kGroup) {
      for (const auto& link : object->links) names.push_back(link.first);
    }
    return names;
  }
  if (!is_group(path)) return names;
  Handle group(h5().H5Gopen2(id_, rooted(path).c_str(), H5P_DEFAULT));
  if (group.ok()) h5().H5Literate(group.get(), H5_INDEX_NAME, H5_ITER_INC, nullptr, collect_name, &names);
  h5().H5Eclear2(H5E_DEFAULT);
  return names;
}

// own_ must not be null. A reason means that the reader refused; no reason with a null `a` means
// that the object or the attribute does not exist, which callers take as an answer and do not ask
// HDF5 again.
std::string Hdf5File::own_attribute(const std::string& path, const char* name, const Hdf5Attribute*& a) const {
  a = nullptr;
  const Hdf5Object* object = nullptr;
  std::string why = own_->find(path, object);
  if (why.empty() && object != nullptr) why = own_->attribute(*object, name, a);
  return why;
}

// Gives an empty string for a missing attribute, one that is not a string and a failed read alike.
// The own reader handles one fixed-length string; variable-length strings and arrays of strings
// make the file hand over.
std::string Hdf5File::string_attribute(const std::string& path, const char* name) const {
  std::string text;
  if (own_ != nullptr) {
    const Hdf5Attribute* a = nullptr;
    std::string why = own_attribute(path, name, a);
    if (why.empty() && (a == nullptr || (a->type.cls != Hdf5Type::Class::kString && a->type.cls != Hdf5Type::Class::kVlen) ||
                        (a->type.cls == Hdf5Type::Class::kVlen && !a->type.vlen_string))) {
      return text;
    }
    // A fixed-length string of one element is read as stored, up to its first NUL.
    if (why.empty() && a->type.cls == Hdf5Type::Class::kString && a->space.length == 1) {
      if (a->type.size <= 4096) text.assign(reinterpret_cast<const char*>(a->data.data()), strnlen(reinterpret_cast<const char*>(a->data.data()), a->type.size));
      return text;
    }
    hand_over(path + ": " + (why.empty() ? std::string("a string attribute not of one fixed-length string") : why));
  }
  if (id_ < 0) return text;
  // The object is tested first, as H5Aexists_by_name fails on a path that does not exist.
  if (!exists(path) || h5().H5Aexists_by_name(id_, rooted(path).c_str(), name, H5P_DEFAULT) <= 0) {
    h5().H5Eclear2(H5E_DEFAULT);
    return text;
  }
  Handle attribute(h5().H5Aopen_by_name(id_, rooted(path).c_str(), name, H5P_DEFAULT, H5P_DEFAULT));
  Handle type(attribute.ok() ? h5().H5Aget_type(attribute.get()) : -1);
  if (type.ok() && h5().H5Tget_class(type.get()) == H5T_STRING) {
    if (h5().H5Tis_variable_str(type.get()) > 0) {
      char* value = nullptr;
      Handle memory(h5().H5Tcopy(h5().c_s1));
      h5().H5Tset_size(memory.get(), H5T_VARIABLE);
      if (h5().H5Aread(attribute.get(), memory.get(), &value) >= 0 && value != nullptr) {
        text = value;
        // The string was allocated by HDF5, whose allocator may differ from the program's, so HDF5
        // has to free it.
        h5().H5free_memory(value);
      }
    } else {
      const std::size_t width = h5().H5Tget_size(type.get());
      if (width > 0 && width <= 4096) {
        std::vector<char> bytes(width + 1, '\0');
        if (h5().H5Aread(attribute.get(), type.get(), bytes.data()) >= 0) text.assign(bytes.data(), strnlen(bytes.data(), width));
      }
    }
  }
  h5().H5Eclear2(H5E_DEFAULT);
  return text;
}

// Leaves out as it was when it returns false. Only one element of an integer type is taken: unlike
// flag_attribute, an enum does not count, on either way of reading.
bool Hdf5File::integer_attribute(const std::string& path, const char* name, std::int64_t& out) const {
  bool found = false;
  if (own_ != nullptr) {
    const Hdf5Attribute* a = nullptr;
    std::string why = own_attribute(path, name, a);
    if (why.empty() && (a == nullptr || a->type.cls != Hdf5Type::Class::kFixed || a->space.length != 1)) return false;
    if (why.empty()) {
      const std::size_t n = a->type.size;
      std::uint64_t v = hdf5_le(a->data.data(), n);
      // The value's last byte is its highest, so that byte's top bit is the sign.
      const bool negative = a->type.is_signed && (a->data[n - 1] & 0x80u) != 0;
      // Fills the bytes above the stored ones with ones: a signed byte FE becomes FF...FE, which
      // is -2. With n equal to 8 nothing is left to fill, and a shift by 64 would be undefined.
      if (negative && n < 8) v |= ~std::uint64_t{0} << (8 * n);
      // HDF5 clips an unsigned value past int64: read through it.
      if (a->type.is_signed || n < 8 || (v >> 63) == 0) {
        out = static_cast<std::int64_t>(v);
        return true;
      }
      why = "an unsigned attribute past int64";
    }
    hand_over(path + ": " + why);
  }
  if (id_ < 0) return false;
  if (exists(path) && h5().H5Aexists_by_name(id_, rooted(path).c_str(), name, H5P_DEFAULT) > 0) {
    Handle attribute(h5().H5Aopen_by_name(id_, rooted(path).c_str(), name, H5P_DEFAULT, H5P_DEFAULT));
    Handle type(attribute.ok() ? h5().H5Aget_type(attribute.get()) : -1);
    Handle space(attribute.ok() ? h5().H5Aget_space(attribute.get()) : -1);
    std::int64_t value[1] = {0};
    // The class and the count are tested before the read because value has room for one element.
    found = type.ok() && space.ok() && h5().H5Tget_class(type.get()) == H5T_INTEGER &&
            h5().H5Sget_simple_extent_npoints(space.get()) == 1 && h5().H5Aread(attribute.get(), h5().native_int64, value) >= 0;
    if (found) out = value[0];
  }
  h5().H5Eclear2(H5E_DEFAULT);
  return found;
}

namespace {

// A dataset's storage as HDF5 gives it, from what its header says.
Hdf5Storage storage_of(const Hdf5DatasetFacts& d) {
  Hdf5Storage s;
  const Hdf5Type& t = d.type;
  s.element_bytes = t.size;
  // HDF5 gives strings no byte order, so they are not little-endian here either, and both ways of
  // opening a dataset agree.
  s.little_endian = t.cls != Hdf5Type::Class::kString && t.little_endian;
  if (t.cls == Hdf5Type::Class::kFixed) s.kind = t.is_signed ? Hdf5Storage::Kind::kSignedInt : Hdf5Storage::Kind::kUnsignedInt;
  if (t.cls == Hdf5Type::Class::kFloat) s.kind = Hdf5Storage::Kind::kFloat;
  if (d.layout.cls == Hdf5Layout::Class::kChunked) {
    s.chunk_elements = d.layout.chunk_elements;
    // Stays false for shuffle or deflate alone.
    s.shuffle_deflate = d.filters.shuffle && d.filters.deflate;
  }
  return s;
}

}  // namespace

Status Hdf5File::dataset(const std::string& path, Hdf5Dataset& out) const {
  // Closes whatever dataset out held before and clears its facts.
  out = Hdf5Dataset();
  out.path_ = path;
  out.file_ = name_;
  // The dataset keeps this pointer and reads through it, so the file must outlive it and stay at
  // the same address.
  out.owner_ = this;
  // A size of 0 stands for unknown and turns off read_raw_chunk's test of a chunk's size against
  // the file's.
  out.file_size_ = raw_.is_open() ? raw_.size() : 0;
  if (own_ != nullptr) {
    const Hdf5Object* object = nullptr;
    std::string why = own_->find(path, object);
    // The reader's answer that nothing has this path is final; only a refusal goes on to HDF5.
    if (why.empty() && object == nullptr) return Status::failure(name_ + ": no dataset " + path);
    if (why.empty()) why = own_->dataset(*object, out.facts_);
    if (why.empty()) {
      out.own_ = true;
      out.object_ = object;
      out.length_ = out.facts_.length;
      out.storage_ = storage_of(out.facts_);
      const Hdf5Type::Class c = out.facts_.type.cls;
      out.numeric_ = c == Hdf5Type::Class::kFixed || c == Hdf5Type::Class::kFloat || c == Hdf5Type::Class::kEnum;
      return Status::ok();
    }
    hand_over(path + ": " + why);
  }
  // The failure kept by hand_over, which says why the file could not be opened.
  if (id_ < 0) return hdf5_open_;
  if (!exists(path)) return Status::failure(name_ + ": no dataset " + path);
  out.id_ = h5().H5Dopen2(id_, path.c_str(), H5P_DEFAULT);
  if (out.id_ < 0) return Status::failure(with_reason(name_ + ": " + path + " is not a dataset"));
  Handle space(h5().H5Dget_space(out.id_));
  // There is room for one dimension, so the rank must be known to be 1 before the dimensions are
  // read.
  hsize_t dims[1] = {0};
  if (!space.ok() || h5().H5Sget_simple_extent_ndims(space.get()) != 1 ||
      h5().H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0) {
    hdf5_reason();
    return Status::failure(name_ + ": " + path + " is not a one-dimensional dataset");
  }
  out.length_ = dims[0];

  Handle type(h5().H5Dget_type(out.id_));
  const H5T_class_t kind = type.ok() ? h5().H5Tget_class(type.get()) : H5T_NO_CLASS;
  Hdf5Storage& storage = out.storage_;
  out.numeric_ = kind == H5T_INTEGER || kind == H5T_FLOAT || kind == H5T_ENUM;
  if (kind == H5T_INTEGER) {
    storage.kind = h5().H5Tget_sign(type.get()) == H5T_SGN_2 ? Hdf5Storage::Kind::kSignedInt : Hdf5Storage::Kind::kUnsignedInt;
  } else if (kind == H5T_FLOAT) {
    storage.kind = Hdf5Storage::Kind::kFloat;
  }
  if (type.ok()) {
    storage.element_bytes = h5().H5Tget_size(type.get());
    storage.little_endian = h5().H5Tget_order(type.get()) == H5T_ORDER_LE;
  }
  // A float of another layout than IEEE binary32 or binary64 is read through H5Dread only.
  if (kind == H5T_FLOAT && storage.element_bytes != 4 && storage.element_bytes != 8) storage.kind = Hdf5Storage::Kind::kOther;

  Handle create(h5().H5Dget_create_plist(out.id_));
  if (create.ok() && h5().H5Pget_layout(create.get()) == H5D_CHUNKED) {
    hsize_t chunk[1] = {0};
    if (h5().H5Pget_chunk(create.get(), 1, chunk) == 1) storage.chunk_elements = chunk[0];
    const int filters = h5().H5Pget_nfilters(create.get());
    // Exactly two filters, shuffle first and deflate second. The order counts, as the filters are
    // applied in it when writing, and a third one, such as a checksum, would change the stored
    // bytes.
    if (filters == 2) {
      H5Z_filter_t ids[2];
      for (unsigned i = 0; i < 2; ++i) {
        unsigned flags = 0;
        unsigned values[8];
        std::size_t value_count = 8;
        char filter_name[64];
        unsigned config = 0;
        ids[i] = h5().H5Pget_filter2(create.get(), i, &flags, &value_count, values, sizeof filter_name, filter_name, &config);
      }
      const H5Z_filter_t first = ids[0];
      const H5Z_filter_t second = ids[1];
      storage.shuffle_deflate = first == H5Z_FILTER_SHUFFLE && second == H5Z_FILTER_DEFLATE;
    }
  }
  // Drops what a failed query above may have left on the error stack, so that it is not given as
  // the reason of a later failure.
  hdf5_reason();
  return Status::ok();
}

// Fills out with the chunks from first up to, but not including, end, and returns an empty string,
// or else the reason why the table must not be used; out may hold entries even then. When HDF5 has
// opened the dataset, the index is read from the file directly and then compared with what HDF5
// itself returns.
std::string Hdf5File::chunk_table(const Hdf5Dataset& d, std::uint64_t first, std::uint64_t end,
                                  ChunkTable& out) const {
  out = ChunkTable();
  if (!raw_.is_open()) return "the file cannot be read by offset";
  // Read by the own reader, the index it reads is the one the file holds.
  if (d.by_own()) return own_->chunk_table(d.facts_, first, end, out);
  // A dataset opened by the own reader may outlast it; this opens it again through HDF5, so d.id_
  // is valid below.
  if (!d.through_hdf5("")) return "HDF5 cannot open the dataset";
  H5O_info_t info;
  if (h5().H5Oget_info2(d.id_, &info, H5O_INFO_BASIC) < 0) {
    hdf5_reason();
    return "no object header address";
  }
  ChunkShape shape;
  shape.length = d.length_;
  shape.chunk_elements = d.storage_.chunk_elements;
  shape.element_bytes = d.storage_.element_bytes;
  {
    Handle create(h5().H5Fget_create_plist(id_));
    unsigned k = 0;
    if (!create.ok() || h5().H5Pget_istore_k(create.get(), &k) < 0) {
      hdf5_reason();
      return "no B-tree K";
    }
    // K fixes the size of the chunk index's B-tree nodes. It belongs to the file's creation
    // properties, not the dataset's, hence the separate list.
    shape.btree_k = k;
  }
  std::string why = read_chunk_table(raw_, info.addr, shape, first, end, out);
  if (!why.empty()) return why;
  // HDF5 reads the same bytes and mask for the first chunk, the last and some between (found by
  // H5Dread_chunk's own lookup: H5Dget_chunk_info_by_coord takes time in the chunk's index).
  constexpr std::uint64_t kSamples = 8;
  const std::uint64_t n = end - first;
  std::vector<unsigned char> hdf5_bytes, own_bytes;
  for (std::uint64_t s = 0; s < std::min(n, kSamples + 1); ++s) {
    // Up to 9 chunks are all compared. Beyond that, 9 are spread evenly with both ends included:
    // for n = 100 they are 0, 12, 24, 37, 49, 61, 74, 86 and 99. With n = 0 the loop does not run.
    const std::uint64_t i = n <= kSamples + 1 ? s : s * (n - 1) / kSamples;
    const StoredChunk& own = out.chunks[static_cast<std::size_t>(i)];
    std::uint32_t mask = 0;
    // Goes through HDF5, since d.by_own() was false above; otherwise the comparison would set the
    // project's own reading against itself.
    if (!d.read_raw_chunk(first + i, hdf5_bytes, mask)) {
      hdf5_reason();
      return "HDF5 cannot read chunk " + std::to_string(first + i);
    }
    own_bytes.resize(own.size);
    if (!raw_.read(own.address, own.size, own_bytes.data()).empty() || mask != own.filter_mask ||
        hdf5_bytes != own_bytes) {
      return "HDF5 reads chunk " + std::to_string(first + i) + " otherwise";
    }
  }
  return {};
}

}  // namespace bead
