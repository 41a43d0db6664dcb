// Tests of the chunk index read from a file's bytes (the files opened through HDF5's library
// alone): the tables against HDF5's own lookup of each
// chunk (H5Dget_chunk_info_by_coord and H5Dread_chunk) on the committed tests/data/tiny.cool and on
// datasets written here through HDF5 (trees of several levels, both object header versions), the
// layouts refused, and B-tree nodes with bytes overwritten: refused, or the same chunks as HDF5's.
#include "common/input/chunk_index.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "common/input/hdf5_file.h"
#include "tests/support/tool_run.h"

namespace bead {
namespace {

const std::string kTiny = BEADTOOLS_SOURCE_DIR "/tests/data/tiny.cool";

struct Written {
  hsize_t length = 0;
  hsize_t chunk = 0;      // 0: contiguous
  unsigned istore_k = 0;  // 0: HDF5's default
  H5F_libver_t low = H5F_LIBVER_EARLIEST, high = H5F_LIBVER_V18;
  bool deflate = true;
  hsize_t written = 0;    // elements written from the start (0: all)
};

// Writes /values (int64 0, 1, 2, ... shuffled and deflated) into path as `w` says.
void write_dataset(const std::string& path, const Written& w) {
  const hid_t create = H5Pcreate(H5P_FILE_CREATE);
  if (w.istore_k != 0) H5Pset_istore_k(create, w.istore_k);
  const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
  H5Pset_libver_bounds(access, w.low, w.high);
  const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, create, access);
  ASSERT_GE(file, 0);
  const hid_t space = H5Screate_simple(1, &w.length, nullptr);
  const hid_t props = H5Pcreate(H5P_DATASET_CREATE);
  if (w.chunk != 0) {
    H5Pset_chunk(props, 1, &w.chunk);
    if (w.deflate) {
      H5Pset_shuffle(props);
      H5Pset_deflate(props, 6);
    }
  }
  const hid_t d = H5Dcreate2(file, "values", H5T_STD_I64LE, space, H5P_DEFAULT, props, H5P_DEFAULT);
  ASSERT_GE(d, 0);
  const hsize_t n = w.written != 0 ? w.written : w.length;
  std::vector<std::int64_t> values(n);
  std::iota(values.begin(), values.end(), 0);
  const hid_t memory = H5Screate_simple(1, &n, nullptr);
  const hsize_t start = 0;
  H5Sselect_hyperslab(space, H5S_SELECT_SET, &start, nullptr, &n, nullptr);
  ASSERT_GE(H5Dwrite(d, H5T_NATIVE_INT64, memory, space, H5P_DEFAULT, values.data()), 0);
  H5Sclose(memory);
  H5Dclose(d);
  H5Pclose(props);
  H5Sclose(space);
  H5Fclose(file);
  H5Pclose(access);
  H5Pclose(create);
}

// The object header address of /values in the file at path, through HDF5.
std::uint64_t header_of(const std::string& path) {
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  const hid_t d = H5Dopen2(file, "values", H5P_DEFAULT);
  H5O_info_t info;
  info.addr = HADDR_UNDEF;
  H5Oget_info2(d, &info, H5O_INFO_BASIC);
  H5Dclose(d);
  H5Fclose(file);
  return info.addr;
}

std::uint64_t chunks_of(const Hdf5Dataset& d) {
  const std::uint64_t c = d.storage().chunk_elements;
  return c == 0 ? 0 : (d.length() + c - 1) / c;
}

// Each chunk of the table is what HDF5 finds for it: address, size and mask by coordinate, and the
// same bytes and mask through H5Dread_chunk.
void expect_as_hdf5(const Hdf5File& f, const Hdf5Dataset& d, const ChunkTable& table, bool by_coordinate) {
  std::vector<unsigned char> hdf5_bytes, own_bytes;
  for (std::size_t i = 0; i < table.chunks.size(); ++i) {
    const std::uint64_t k = table.first + i;
    const StoredChunk& own = table.chunks[i];
    SCOPED_TRACE(d.path() + " chunk " + std::to_string(k));
    if (by_coordinate) {
      StoredChunk hdf5;
      ASSERT_TRUE(d.chunk_info(k, hdf5));
      EXPECT_EQ(own, hdf5);
    }
    std::uint32_t mask = 0;
    ASSERT_TRUE(d.read_raw_chunk(k, hdf5_bytes, mask));
    own_bytes.resize(own.size);
    ASSERT_EQ(f.raw().read(own.address, own.size, own_bytes.data()), "");
    EXPECT_EQ(own_bytes, hdf5_bytes);
    EXPECT_EQ(own.filter_mask, mask);
  }
}

TEST(ChunkIndexTest, TinyCoolerAsHdf5FindsIt) {
  Hdf5File f;
  ASSERT_TRUE(f.open(kTiny, Hdf5Reading::kHdf5));
  for (const char* path : {"pixels/bin1_id", "pixels/bin2_id", "pixels/count", "bins/weight", "indexes/bin1_offset"}) {
    SCOPED_TRACE(path);
    Hdf5Dataset d;
    ASSERT_TRUE(f.dataset(path, d));
    const std::uint64_t n = chunks_of(d);
    ASSERT_GT(n, 0u);
    ChunkTable table;
    ASSERT_EQ(f.chunk_table(d, 0, n, table), "");
    ASSERT_EQ(table.chunks.size(), n);
    expect_as_hdf5(f, d, table, true);
    // A range inside: the same entries.
    ChunkTable part;
    ASSERT_EQ(f.chunk_table(d, n / 2, n, part), "");
    EXPECT_EQ(part.first, n / 2);
    EXPECT_TRUE(std::equal(part.chunks.begin(), part.chunks.end(), table.chunks.begin() + static_cast<std::ptrdiff_t>(n / 2)));
  }
}

// Trees of one, two and several levels (a small K), object headers of version 1 and 2.
TEST(ChunkIndexTest, TreesOfSeveralLevelsAsHdf5FindsThem) {
  testing::ScratchDir dir;
  struct Case {
    const char* name;
    Written w;
    unsigned least_level;
  };
  const Case cases[] = {
      {"one leaf", {.length = 100, .chunk = 7}, 0},
      {"two levels", {.length = 3000, .chunk = 3}, 1},
      {"K 2", {.length = 700, .chunk = 2, .istore_k = 2}, 4},
      {"header v2", {.length = 2000, .chunk = 5, .low = H5F_LIBVER_V18, .high = H5F_LIBVER_V18}, 1},
      {"not deflated", {.length = 500, .chunk = 4, .deflate = false}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / "t.h5").string();
    write_dataset(path, c.w);
    Hdf5File f;
    ASSERT_TRUE(f.open(path, Hdf5Reading::kHdf5));
    Hdf5Dataset d;
    ASSERT_TRUE(f.dataset("values", d));
    const std::uint64_t n = chunks_of(d);
    ChunkTable table;
    ASSERT_EQ(f.chunk_table(d, 0, n, table), "");
    EXPECT_GE(table.root_level, c.least_level);
    expect_as_hdf5(f, d, table, n <= 1000);
    // Ranges in the middle and at the end read only the nodes over them.
    for (const auto& [first, end] : {std::pair<std::uint64_t, std::uint64_t>{n / 3, n / 3 + 2}, {n - 1, n}, {0, 1}}) {
      ChunkTable part;
      ASSERT_EQ(f.chunk_table(d, first, end, part), "");
      EXPECT_TRUE(std::equal(part.chunks.begin(), part.chunks.end(), table.chunks.begin() + static_cast<std::ptrdiff_t>(first)));
      if (table.root_level > 0) {
        EXPECT_LT(part.nodes.size(), table.nodes.size());
      }
    }
  }
}

TEST(ChunkIndexTest, OtherLayoutsRefused) {
  testing::ScratchDir dir;
  struct Case {
    const char* name;
    Written w;
    const char* why;
  };
  const Case cases[] = {
      {"contiguous", {.length = 100}, "the dataset is not chunked"},
      {"layout v4", {.length = 100, .chunk = 7, .low = H5F_LIBVER_LATEST, .high = H5F_LIBVER_LATEST},
       "a layout message of version 4"},
      {"chunks not written", {.length = 100, .chunk = 7, .written = 30}, "chunk 5 is not stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / "t.h5").string();
    write_dataset(path, c.w);
    Hdf5File f;
    ASSERT_TRUE(f.open(path, Hdf5Reading::kHdf5));
    Hdf5Dataset d;
    ASSERT_TRUE(f.dataset("values", d));
    ChunkTable table;
    EXPECT_EQ(f.chunk_table(d, 0, std::max<std::uint64_t>(chunks_of(d), 1), table), c.why);
  }
  // The header address of no object header; chunks beyond the dataset's.
  RawFile raw;
  ASSERT_TRUE(raw.open(kTiny));
  ChunkTable table;
  EXPECT_EQ(read_chunk_table(raw, 0, {.length = 12, .chunk_elements = 4, .element_bytes = 8}, 0, 3, table),
            "an object header of an unknown version");
  EXPECT_EQ(read_chunk_table(raw, 0, {.length = 12, .chunk_elements = 4, .element_bytes = 8}, 0, 4, table),
            "chunks asked beyond the dataset's");
  unsigned char byte;
  EXPECT_EQ(raw.read(raw.size(), 1, &byte), "beyond the end of the file");
  EXPECT_EQ(raw.read(raw.size() - 1, 1, &byte), "");
}

// Bytes of every B-tree node overwritten, one place at a time: the table is refused, or it is what
// HDF5 reads from the same file, chunk for chunk.  Never a crash or a hang.
TEST(ChunkIndexTest, CorruptNodesRefusedOrAsHdf5) {
  testing::ScratchDir dir;
  const std::string clean = (dir / "clean.h5").string();
  write_dataset(clean, {.length = 600, .chunk = 3, .istore_k = 4});
  std::vector<std::uint64_t> nodes;
  std::uint64_t n = 0;
  const std::uint64_t header = header_of(clean);
  {
    Hdf5File f;
    ASSERT_TRUE(f.open(clean, Hdf5Reading::kHdf5));
    Hdf5Dataset d;
    ASSERT_TRUE(f.dataset("values", d));
    n = chunks_of(d);
    ChunkTable table;
    ASSERT_EQ(f.chunk_table(d, 0, n, table), "");
    ASSERT_GE(table.root_level, 2u);
    // The root, a node of the level below, and a leaf.
    nodes = {table.nodes[0], table.nodes[1], table.nodes[2], table.nodes.back()};
  }
  std::string bytes;
  {
    std::ifstream in(clean, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // A node of K 4: 24 bytes of header, then key (24 bytes) and child (8 bytes) by turns.
  std::vector<std::size_t> places;
  for (std::size_t i = 0; i < 24 + 3 * 32 + 24; ++i) places.push_back(i);
  int refused = 0, same = 0;
  for (const std::uint64_t node : nodes) {
    for (const std::size_t at : places) {
      for (const int value : {0x00, 0x01, 0x7f, 0xff}) {
        std::string bad = bytes;
        if (static_cast<unsigned char>(bad[node + at]) == value) continue;
        bad[node + at] = static_cast<char>(value);
        const std::string path = (dir / "bad.h5").string();
        {
          std::ofstream out(path, std::ios::binary | std::ios::trunc);
          out << bad;
        }
        SCOPED_TRACE("node " + std::to_string(node) + " byte " + std::to_string(at) + " = " + std::to_string(value));
        Hdf5File f;
        ASSERT_TRUE(f.open(path, Hdf5Reading::kHdf5));
        Hdf5Dataset d;
        ASSERT_TRUE(f.dataset("values", d));
        for (const auto& [first, end] : {std::pair<std::uint64_t, std::uint64_t>{0, n}, {n / 2, n / 2 + 5}}) {
          // The tree as read from the bytes alone, and as checked against HDF5 at a few chunks.
          ChunkTable parsed, table;
          const std::string why = read_chunk_table(
              f.raw(), header, {.length = 600, .chunk_elements = 3, .element_bytes = 8, .btree_k = 4}, first, end, parsed);
          if (why.empty()) expect_as_hdf5(f, d, parsed, false);
          if (!f.chunk_table(d, first, end, table).empty()) {
            ++refused;
            continue;
          }
          ++same;
          EXPECT_EQ(table.chunks, parsed.chunks);
        }
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(same, 0);
}

}  // namespace
}  // namespace bead
