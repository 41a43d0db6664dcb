// Fuzzes the tools' own reader of HDF5 files (input/hdf5_metadata.h) on mutated files (the seed is
// tests/data/tiny.cool), with HDF5's library never called: every group a cooler has looked up,
// every dataset's facts read, its first and last elements read as int64 and as double, string
// datasets read, the chunk table of a chunked dataset read, every attribute looked up.
//
// Checked: no crash, no hang, no memory error; a refusal always says why; a dataset's chunk table
// has the chunks asked for.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/input/chunk_index.h"
#include "common/input/hdf5_metadata.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr std::uint64_t kMostRead = 4096;  // elements read from each end of a dataset

void visit_dataset(bead::Hdf5Metadata& m, const bead::Hdf5Object& object) {
  bead::Hdf5DatasetFacts d;
  if (!m.dataset(object, d).empty()) return;
  const std::uint64_t n = std::min(d.length, kMostRead);
  std::vector<std::int64_t> ints(static_cast<std::size_t>(n));
  std::vector<double> reals(static_cast<std::size_t>(n));
  if (n > 0) {
    (void)m.read(d, 0, n, ints.data());
    (void)m.read(d, d.length - n, n, reals.data());
  }
  if (d.type.cls == bead::Hdf5Type::Class::kString && d.length <= kMostRead) {
    std::vector<std::string> strings;
    if (m.read_strings(d, strings).empty()) FUZZ_CHECK(strings.size() == d.length, "%zu strings", strings.size());
  }
  if (d.layout.chunk_elements > 0 && d.length > 0) {
    const std::uint64_t chunks = (d.length + d.layout.chunk_elements - 1) / d.layout.chunk_elements;
    const std::uint64_t end = std::min<std::uint64_t>(chunks, 64);
    bead::ChunkTable table;
    if (m.chunk_table(d, 0, end, table).empty()) {
      FUZZ_CHECK(table.chunks.size() == end, "%zu chunks of %llu", table.chunks.size(),
                 static_cast<unsigned long long>(end));
    }
  }
}

void visit(bead::Hdf5Metadata& m, const std::string& path, int depth) {
  const bead::Hdf5Object* object = nullptr;
  const std::string why = m.find(path, object);
  if (!why.empty() || object == nullptr) return;
  for (const char* name : {"bin-size", "divisive_weights", "format", "nbins"}) {
    const bead::Hdf5Attribute* a = nullptr;
    (void)m.attribute(*object, name, a);
  }
  if (object->kind == bead::Hdf5Object::Kind::kDataset) {
    visit_dataset(m, *object);
    return;
  }
  if (depth >= 3) return;
  // A copy: looking further may load more objects.
  const auto links = object->links;
  for (std::size_t i = 0; i < links.size() && i < 16; ++i) {
    visit(m, path.empty() ? links[i].first : path + "/" + links[i].first, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/fuzz_hdf5_metadata." + std::to_string(::getpid()) + ".h5";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return 0;

  bead::RawFile raw;
  if (!raw.open(path)) return 0;
  bead::Hdf5Metadata m(raw);
  if (!m.open().empty()) return 0;
  visit(m, "", 0);
  for (const char* p : {"pixels/bin1_id", "bins/weight", "chroms/name", "indexes/bin1_offset", "resolutions/1000"}) {
    visit(m, p, 2);
  }
  return 0;
}
