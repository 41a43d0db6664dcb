// Tests of the HDF5 file read by the project's own reader against HDF5's library reading the same
// file: every answer of the interface (members, is_group, exists, attributes, dataset lengths,
// storage, reads, strings, chunks) on the committed tiny.cool, on the coolers python3-cooler makes
// for the cooler tests and on files written here through HDF5; the own reader answers all of them
// on a cooler without loading HDF5.  Files with bytes overwritten in their metadata are answered
// as HDF5 answers them, or handed over to it, never otherwise.
#include "common/input/hdf5_file.h"

#include <gtest/gtest.h>
#include <hdf5.h>
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/input/hdf5_format.h"
#include "tests/support/sanitizers.h"
#include "tests/support/tool_run.h"

namespace bead {
namespace {

namespace fs = std::filesystem;
const std::string kTiny = BEADTOOLS_SOURCE_DIR "/tests/data/tiny.cool";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string number(double v) {
  if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// Every answer of the interface over the file's tree, one line each, in the order asked.
struct Snapshot {
  std::vector<std::string> lines;
  std::vector<std::string> floats;  // the floating-point datasets, read as int64 last
  bool handed_over = false;
  std::string reason;
  // The file the lines are of, and how many of them came before it was read through HDF5 (the
  // own reader's answers; the rest are HDF5's, the one of the call that handed over included).
  const Hdf5File* file = nullptr;
  std::size_t own_lines = std::string::npos;
  // HDF5's messages may name addresses in memory: those are left out.
  void add(const std::string& line) {
    if (own_lines == std::string::npos && file != nullptr && file->through_hdf5()) own_lines = lines.size();
    lines.push_back(std::regex_replace(line, std::regex("0x[0-9a-f]+"), "0x?"));
  }
};

void describe_dataset(const Hdf5File& f, const std::string& path, Snapshot& s) {
  Hdf5Dataset d;
  const Status opened = f.dataset(path, d);
  s.add(path + " dataset: " + opened.message());
  if (!opened) return;
  const Hdf5Storage& st = d.storage();
  s.add(path + " length " + std::to_string(d.length()) + " numeric " + std::to_string(d.is_numeric()) + " float " +
        std::to_string(d.is_float()) + " kind " + std::to_string(static_cast<int>(st.kind)) + " bytes " +
        std::to_string(st.element_bytes) + " le " + std::to_string(st.little_endian) + " sd " +
        std::to_string(st.shuffle_deflate) + " chunk " + std::to_string(st.chunk_elements));
  // At most 4096 elements (a corrupt length may be any).
  const std::uint64_t n = std::min<std::uint64_t>(d.length(), 4096);
  // Whole, and a range inside that crosses chunks.
  for (const auto& [start, count] : {std::pair<std::uint64_t, std::uint64_t>{0, n}, {n / 3, n - n / 3 - n / 4}, {n, 0}}) {
    std::vector<std::int64_t> ints(count);
    std::string line;
    if (!d.is_float()) {
      const Status i = d.read(start, count, ints.data());
      line = path + " int64 " + std::to_string(start) + "+" + std::to_string(count) + ": " + i.message();
      for (std::size_t k = 0; i && k < ints.size(); ++k) line += ' ' + std::to_string(ints[k]);
      s.add(line);
    }
    std::vector<double> reals(count);
    const Status r = d.read(start, count, reals.data());
    line = path + " double: " + r.message();
    for (std::size_t k = 0; r && k < reals.size(); ++k) line += ' ' + number(reals[k]);
    s.add(line);
  }
  if (d.is_float()) s.floats.push_back(path);
  std::vector<std::int64_t> past(2);
  s.add(path + " past the end: " + d.read(d.length(), 1, past.data()).message());
  std::vector<std::string> names;
  const Status strings = d.length() <= 4096 ? d.read_strings(names) : Status::failure("long");
  std::string line = path + " strings: " + strings.message();
  for (const std::string& name : names) line += std::string(" [") + name + "]";
  s.add(line);
  for (const char* flag : {"divisive_weights", "converged", "scale", "nope"}) {
    s.add(path + " flag " + flag + " " + std::to_string(d.flag_attribute(flag)));
  }
  if (st.chunk_elements > 0) {
    const std::uint64_t chunks = (d.length() + st.chunk_elements - 1) / st.chunk_elements;
    for (const std::uint64_t k : {std::uint64_t{0}, chunks / 2, chunks == 0 ? 0 : chunks - 1}) {
      StoredChunk info;
      const Status found = d.chunk_info(k, info);
      s.add(path + " chunk " + std::to_string(k) + ": " + found.message() + " " + std::to_string(info.address) + " " +
            std::to_string(info.size) + " " + std::to_string(info.filter_mask));
      std::vector<unsigned char> bytes;
      std::uint32_t mask = 99;
      const Status raw = d.read_raw_chunk(k, bytes, mask, 3);
      s.add(path + " raw chunk " + std::to_string(k) + ": " + raw.message() + " " + std::to_string(bytes.size()) + " " +
            std::to_string(mask) + " " + std::to_string(std::accumulate(bytes.begin(), bytes.end(), 0u)));
    }
  }
}

void describe_tree(const Hdf5File& f, const std::string& path, int depth, Snapshot& s) {
  const bool group = f.is_group(path);
  s.add(path + " exists " + std::to_string(f.exists(path)) + " group " + std::to_string(group));
  for (const char* name : {"bin-size", "nbins", "format", "nope"}) {
    std::int64_t v = -7;
    const bool found = f.integer_attribute(path, name, v);
    s.add(path + " integer " + name + " " + std::to_string(found) + " " + std::to_string(v));
  }
  if (!group) {
    describe_dataset(f, path, s);
    return;
  }
  const std::vector<std::string> members = f.members(path);
  std::string line = path + " members:";
  for (const std::string& m : members) line += std::string(" ") + m;
  s.add(line);
  if (depth > 6) return;
  for (const std::string& m : members) describe_tree(f, path.empty() ? m : path + "/" + m, depth + 1, s);
  for (const char* odd : {"nope", "nope/deeper"}) {
    const std::string p = path.empty() ? odd : path + "/" + odd;
    s.add(p + " exists " + std::to_string(f.exists(p)) + " group " + std::to_string(f.is_group(p)) + " members " +
          std::to_string(f.members(p).size()));
    Hdf5Dataset d;
    s.add(p + " dataset: " + f.dataset(p, d).message());
  }
}

Snapshot snapshot(const std::string& file, Hdf5Reading reading) {
  Snapshot s;
  Hdf5File f;
  const Status opened = f.open(file, reading);
  s.file = &f;
  s.add("open: " + opened.message());
  if (opened) {
    describe_tree(f, "", 0, s);
    for (const char* path : {"/", "/pixels", "pixels/count/deeper"}) {
      s.add(std::string(path) + " exists " + std::to_string(f.exists(path)) + " group " + std::to_string(f.is_group(path)));
    }
  }
  s.handed_over = f.through_hdf5();
  s.reason = f.hand_over_reason();
  s.file = nullptr;
  // A float read as int64 is converted by HDF5 alone.
  for (const std::string& path : s.floats) {
    Hdf5Dataset d;
    std::vector<std::int64_t> ints(4);
    const Status i = f.dataset(path, d) ? d.read(0, std::min<std::uint64_t>(4, d.length()), ints.data()) : Status::failure("?");
    s.add(path + " float as int64: " + i.message() + " " + std::to_string(ints[0]));
  }
  return s;
}

// The two snapshots, line for line (the first line that differs named).
void expect_same(const Snapshot& own, const Snapshot& hdf5) {
  const std::size_t n = std::min(own.lines.size(), hdf5.lines.size());
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(own.lines[i], hdf5.lines[i]) << "line " << i;
  }
  ASSERT_EQ(own.lines.size(), hdf5.lines.size());
}

// The coolers of the cooler tests (tests/support/make_coolers.py), made once; nullptr without
// python3-cooler.
const testing::ScratchDir* coolers() {
  static testing::ScratchDir* made = []() -> testing::ScratchDir* {
    if (std::system("/usr/bin/python3 -c 'import cooler, h5py' >/dev/null 2>&1") != 0) return nullptr;
    auto* dir = new testing::ScratchDir();
    const testing::RunResult r =
        dir->run("/usr/bin/python3", {BEADTOOLS_SOURCE_DIR "/tests/support/make_coolers.py", dir->path().string()});
    if (r.status != 0) {
      ADD_FAILURE() << "make_coolers.py failed: " << r.err;
      return nullptr;
    }
    return dir;
  }();
  return made;
}

TEST(Hdf5FileTest, Lookup3AsHdf5ChecksumsWithIt) {
  const std::string text = "Four score and seven years ago";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  EXPECT_EQ(lookup3(p, 0), 0xdeadbeefu);
  EXPECT_EQ(lookup3(p, text.size()), 0x17770551u);
  EXPECT_EQ(lookup3(p, text.size(), 1), 0xcd628161u);
  // The checksums of HDF5's own metadata: LayoutsTypesAndFiltersAsHdf5ReadsThem reads files of
  // version 2 and 3 superblocks and version 2 object headers.
}

// The committed tiny.cool and every cooler of the cooler tests: the same answers, none handed to
// HDF5.
TEST(Hdf5FileTest, CoolersAnsweredAsHdf5AnswersThem) {
  std::vector<std::string> files = {kTiny};
  const testing::ScratchDir* dir = coolers();
  if (dir != nullptr) {
    for (const auto& entry : fs::directory_iterator(dir->path())) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && (name.ends_with(".cool") || name.ends_with(".mcool"))) files.push_back(entry.path().string());
    }
  }
  int read_own = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const Snapshot own = snapshot(file, Hdf5Reading::kOwnFirst);
    const Snapshot hdf5 = snapshot(file, Hdf5Reading::kHdf5);
    expect_same(own, hdf5);
    EXPECT_TRUE(hdf5.handed_over);
    // Truncated: refused at once, as HDF5 opens it; a chunk that does not inflate, read whole.
    if (file.find("bad-truncated") != std::string::npos || file.find("bad-chunk") != std::string::npos ||
        file.find("bad-both") != std::string::npos) {
      continue;
    }
    EXPECT_FALSE(own.handed_over) << own.reason;
    read_own += own.handed_over ? 0 : 1;
  }
  if (dir != nullptr) {
    EXPECT_GE(read_own, 15);
  }
}

// A string attribute: fixed-length read here (LayoutsTypesAndFiltersAsHdf5ReadsThem),
// variable-length (h5py's, of UTF-8, which HDF5 does not convert to ASCII) handed to HDF5.
TEST(Hdf5FileTest, VariableLengthStringAttributesHandedOver) {
  for (const Hdf5Reading reading : {Hdf5Reading::kOwnFirst, Hdf5Reading::kHdf5}) {
    Hdf5File f;
    ASSERT_TRUE(f.open(kTiny, reading));
    EXPECT_EQ(f.string_attribute("pixels", "nope"), "");
    EXPECT_EQ(f.string_attribute("nope", "format"), "");
    EXPECT_EQ(f.through_hdf5(), reading == Hdf5Reading::kHdf5);
    EXPECT_EQ(f.string_attribute("", "format"), "");
    EXPECT_TRUE(f.through_hdf5());
  }
}

// Datasets written here through HDF5: each layout and filter pipeline, the types, the object
// header versions; those the own reader does not take are handed over.
struct Written {
  const char* name;
  hid_t type;             // file type
  hsize_t length;
  hsize_t chunk;          // 0: contiguous
  int filters;            // 0 none, 1 deflate, 2 shuffle + deflate, 3 fletcher32, 4 shuffle alone
  bool compact = false;
  H5F_libver_t low = H5F_LIBVER_EARLIEST;
  bool own = true;        // read by the own reader
};

void write_file(const std::string& path, const std::vector<Written>& sets, H5F_libver_t low) {
  const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
  H5Pset_libver_bounds(access, low, H5F_LIBVER_LATEST);
  const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access);
  ASSERT_GE(file, 0);
  // Groups of at most 6 members (more go to HDF5's dense storage, past 8 in the later format).
  std::vector<hid_t> groups;
  for (std::size_t i = 0; i < sets.size(); i += 6) {
    groups.push_back(H5Gcreate2(file, (std::string("g") + std::to_string(i / 6)).c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  }
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const Written& w = sets[i];
    const hid_t group = groups[i / 6];
    const hsize_t most = w.chunk > 0 ? H5S_UNLIMITED : w.length;
    const hid_t space = H5Screate_simple(1, &w.length, &most);
    const hid_t props = H5Pcreate(H5P_DATASET_CREATE);
    if (w.compact) H5Pset_layout(props, H5D_COMPACT);
    if (w.chunk > 0) {
      H5Pset_chunk(props, 1, &w.chunk);
      if (w.filters == 2 || w.filters == 4) H5Pset_shuffle(props);
      if (w.filters == 1 || w.filters == 2) H5Pset_deflate(props, 4);
      if (w.filters == 3) H5Pset_fletcher32(props);
    }
    const hid_t d = H5Dcreate2(group, w.name, w.type, space, H5P_DEFAULT, props, H5P_DEFAULT);
    ASSERT_GE(d, 0) << w.name;
    if (H5Tget_class(w.type) == H5T_STRING) {
      std::string bytes;
      for (hsize_t e = 0; e < w.length; ++e) {
        std::string name = std::string("c") + std::to_string(e * 7);
        name.resize(H5Tget_size(w.type), '\0');
        if (e % 3 == 0) std::fill(name.begin(), name.end(), 'x');  // no NUL at all
        bytes += name;
      }
      ASSERT_GE(H5Dwrite(d, w.type, H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes.data()), 0);
    } else {
      std::vector<double> values(w.length);
      for (hsize_t e = 0; e < w.length; ++e) values[e] = static_cast<double>(e * e % 1000) - 300.0 + (e % 2 ? 0.25 : 0.0);
      if (H5Tget_class(w.type) == H5T_INTEGER && H5Tget_sign(w.type) == H5T_SGN_NONE) {
        for (double& v : values) v = std::fabs(v);
      }
      ASSERT_GE(H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
    }
    // Attributes: a scalar integer, a boolean (an enum), a float.
    const hid_t scalar = H5Screate(H5S_SCALAR);
    const std::int64_t seven = 7;
    const hid_t a = H5Acreate2(d, "seven", H5T_STD_I64LE, scalar, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(a, H5T_NATIVE_INT64, &seven);
    H5Aclose(a);
    const hid_t flag_type = H5Tenum_create(H5T_NATIVE_INT8);
    const signed char no = 0, yes = 1;
    H5Tenum_insert(flag_type, "FALSE", &no);
    H5Tenum_insert(flag_type, "TRUE", &yes);
    const hid_t b = H5Acreate2(d, "divisive_weights", flag_type, scalar, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(b, flag_type, &yes);
    H5Aclose(b);
    H5Tclose(flag_type);
    const double half = 0.5;
    const hid_t c = H5Acreate2(d, "scale", H5T_IEEE_F64LE, scalar, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(c, H5T_NATIVE_DOUBLE, &half);
    H5Aclose(c);
    H5Sclose(scalar);
    H5Dclose(d);
    H5Pclose(props);
    H5Sclose(space);
  }
  // A fixed-length string attribute and an integer one on the first group.
  const hid_t group = groups[0];
  const hid_t scalar = H5Screate(H5S_SCALAR);
  const hid_t text = H5Tcopy(H5T_C_S1);
  H5Tset_size(text, 12);
  const hid_t a = H5Acreate2(group, "format", text, scalar, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(a, text, "HDF5::Tests\0");
  H5Aclose(a);
  const std::uint32_t size = 5000;
  const hid_t b = H5Acreate2(group, "bin-size", H5T_STD_U32LE, scalar, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(b, H5T_NATIVE_UINT32, &size);
  H5Aclose(b);
  H5Tclose(text);
  H5Sclose(scalar);
  for (const hid_t g : groups) H5Gclose(g);
  H5Fclose(file);
  H5Pclose(access);
}

TEST(Hdf5FileTest, LayoutsTypesAndFiltersAsHdf5ReadsThem) {
  testing::ScratchDir dir;
  const hid_t nullterm = H5Tcopy(H5T_C_S1);
  H5Tset_size(nullterm, 6);
  H5Tset_strpad(nullterm, H5T_STR_NULLTERM);
  const hid_t nullpad = H5Tcopy(H5T_C_S1);
  H5Tset_size(nullpad, 5);
  H5Tset_strpad(nullpad, H5T_STR_NULLPAD);
  const hid_t spacepad = H5Tcopy(H5T_C_S1);
  H5Tset_size(spacepad, 5);
  H5Tset_strpad(spacepad, H5T_STR_SPACEPAD);
  const std::vector<Written> sets = {
      {"i64 shuffle deflate", H5T_STD_I64LE, 1000, 64, 2},
      {"i32 deflate", H5T_STD_I32LE, 999, 50, 1},
      {"i16 plain chunks", H5T_STD_I16LE, 300, 7, 0},
      {"u8 contiguous", H5T_STD_U8LE, 100, 0, 0},
      {"u64 contiguous", H5T_STD_U64LE, 100, 0, 0},
      {"u32 shuffle deflate", H5T_STD_U32LE, 100, 9, 2},
      {"f32 shuffle deflate", H5T_IEEE_F32LE, 500, 33, 2},
      {"f64 contiguous", H5T_IEEE_F64LE, 40, 0, 0},
      {"f64 compact", H5T_IEEE_F64LE, 40, 0, 0, true},
      {"i32 big-endian", H5T_STD_I32BE, 100, 0, 0, false, H5F_LIBVER_EARLIEST, false},
      {"i64 fletcher32", H5T_STD_I64LE, 100, 10, 3, false, H5F_LIBVER_EARLIEST, false},
      {"i64 shuffle alone", H5T_STD_I64LE, 100, 10, 4, false, H5F_LIBVER_EARLIEST, false},
      {"empty", H5T_STD_I64LE, 0, 4, 2},
      // Some of its strings fill their width, without a NUL: handed over.
      {"names nullterm", nullterm, 20, 0, 0, false, H5F_LIBVER_EARLIEST, false},
      {"names nullpad", nullpad, 20, 6, 2},
      {"names spacepad", spacepad, 20, 0, 0, false, H5F_LIBVER_EARLIEST, false},
  };
  for (const H5F_libver_t low : {H5F_LIBVER_EARLIEST, H5F_LIBVER_V18, H5F_LIBVER_LATEST}) {
    SCOPED_TRACE(static_cast<int>(low));
    const std::string path = (dir / "sets.h5").string();
    write_file(path, sets, low);
    const Snapshot own = snapshot(path, Hdf5Reading::kOwnFirst);
    expect_same(own, snapshot(path, Hdf5Reading::kHdf5));
    // One dataset at a time: read by the own reader or handed over, as expected of it.
    for (std::size_t i = 0; i < sets.size(); ++i) {
      const Written& w = sets[i];
      SCOPED_TRACE(w.name);
      Hdf5File f;
      ASSERT_TRUE(f.open(path));
      Hdf5Dataset d;
      ASSERT_TRUE(f.dataset(std::string("g") + std::to_string(i / 6) + "/" + w.name, d));
      std::vector<double> values(d.length());
      std::vector<std::string> names;
      if (d.is_numeric()) {
        ASSERT_TRUE(d.read(0, d.length(), values.data()));
      } else {
        static_cast<void>(d.read_strings(names));
      }
      std::int64_t size = 0;
      EXPECT_TRUE(f.integer_attribute("g0", "bin-size", size));
      EXPECT_EQ(size, 5000);
      EXPECT_EQ(f.string_attribute("g0", "format"), "HDF5::Tests");
      // Version 4 layouts (HDF5's later format) are HDF5's alone.
      const bool own_layout = low != H5F_LIBVER_LATEST || (w.chunk == 0 && w.length > 0);
      EXPECT_EQ(!f.through_hdf5(), w.own && own_layout) << f.hand_over_reason();
    }
  }
  H5Tclose(nullterm);
  H5Tclose(nullpad);
  H5Tclose(spacepad);
}

// Places in a file's metadata: the superblock, and each structure the own reader reads, found by
// their signatures and the object headers of version 1 (after the superblock, 16 bytes each).
std::vector<std::size_t> metadata_places(const std::string& bytes) {
  std::vector<std::size_t> places;
  for (std::size_t i = 8; i < 100; ++i) places.push_back(i);
  for (const char* signature : {"TREE", "SNOD", "HEAP", "OHDR", "OCHK"}) {
    for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 1)) {
      for (std::size_t i = 0; i < 48; i += (i < 8 ? 1 : 4)) places.push_back(at + i);
    }
  }
  return places;
}

// True when HDF5's answers on the file change with what fresh memory holds: it gives bytes it
// never wrote (a chunk's filters skipped by its mask, its bytes fewer than the chunk's), which no
// reader can match.
bool hdf5_reads_garbage(const std::string& file) {
  mallopt(M_PERTURB, 0x55);
  const Snapshot a = snapshot(file, Hdf5Reading::kHdf5);
  mallopt(M_PERTURB, 0xaa);
  const Snapshot b = snapshot(file, Hdf5Reading::kHdf5);
  mallopt(M_PERTURB, 0);
  return a.lines != b.lines;
}

// Bytes of the metadata overwritten, one place at a time: the own reader answers every call as
// HDF5 does on the same file (or hands it over; then HDF5 answers).
void expect_corrupt_as_hdf5(const std::string& clean, const testing::ScratchDir& dir) {
#if defined(BEADTOOLS_ASAN)
  // HDF5's own reading of such files reads past its buffers (H5VM_memcpyvv under H5Dread, as
  // AddressSanitizer reports): the comparison runs in the plain build; the own reader is fuzzed
  // under the sanitizers by fuzz_hdf5_metadata, which never calls HDF5.
  GTEST_SKIP() << "HDF5 reads past its buffers on corrupt files";
#endif
  int handed = 0, answered = 0, undefined = 0;
  {
    const std::string bytes = slurp(clean);
    std::vector<std::size_t> places = metadata_places(bytes);
    // And the object headers of version 1: each a 16-byte prefix and its first messages.
    for (std::size_t at = 96; at + 64 < bytes.size() && at < 8192; at += 59) places.push_back(at);
    const std::string bad = (dir / "bad.h5").string();
    for (const std::size_t at : places) {
      if (at >= bytes.size()) continue;
      for (const int value : {0xff, static_cast<unsigned char>(bytes[at]) ^ 0x04}) {
        if (static_cast<unsigned char>(bytes[at]) == value) continue;
        std::string mutated = bytes;
        mutated[at] = static_cast<char>(value);
        spit(bad, mutated);
        SCOPED_TRACE(clean + " byte " + std::to_string(at) + " = " + std::to_string(value));
        Snapshot own = snapshot(bad, Hdf5Reading::kOwnFirst);
        Snapshot hdf5 = snapshot(bad, Hdf5Reading::kHdf5);
        if (own.handed_over) {
          // What HDF5 answered after the hand-over is not the own reader's: only the answers
          // before it are compared (HDF5 may read memory it never wrote for such a file, and
          // give other values on each read).
          const std::size_t before = std::min(own.own_lines, own.lines.size());
          own.lines.resize(before);
          hdf5.lines.resize(std::min(hdf5.lines.size(), before));
        } else if (own.lines != hdf5.lines && hdf5_reads_garbage(bad)) {
          ++undefined;
          continue;
        }
        expect_same(own, hdf5);
        if (::testing::Test::HasFatalFailure()) return;
        (own.handed_over ? handed : answered) += 1;
      }
    }
  }
  EXPECT_GT(handed, 50);
  EXPECT_GT(answered, 50);
  EXPECT_LT(undefined, 20);
}

// The committed tiny.cool: the earliest format (h5py's), as every cooler.
TEST(Hdf5FileTest, CorruptCoolerAnsweredAsHdf5OrHandedOver) {
  testing::ScratchDir dir;
  expect_corrupt_as_hdf5(kTiny, dir);
}

// A file of HDF5's later format: superblock and object headers of version 2, checksummed.
TEST(Hdf5FileTest, CorruptLaterFormatAnsweredAsHdf5OrHandedOver) {
  testing::ScratchDir dir;
  const std::string sets = (dir / "v2.h5").string();
  write_file(sets, {{"i64", H5T_STD_I64LE, 100, 8, 2}, {"f64", H5T_IEEE_F64LE, 10, 0, 0}}, H5F_LIBVER_V18);
  expect_corrupt_as_hdf5(sets, dir);
}

}  // namespace
}  // namespace bead
