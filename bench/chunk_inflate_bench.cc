// The inflate of a cooler's pixel chunks, column by column, on one thread: ISA-L (as the raw-chunk
// reader called it) against the project's ChunkInflater, and what the chunks hold (blocks of each
// kind, Huffman codes built or held, the same codes as the chunk before).  Every chunk's bytes
// are compared between the two: status 1 when any differ.
//
//   chunk_inflate_bench FILE.cool [REGION] [ROUNDS] [COLUMN]
//   (REGION e.g. chr1, default the whole file; COLUMN bin1_id, bin2_id or count, default all)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/input/chunk_decode.h"
#include "common/input/chunk_inflate.h"
#include "common/input/cooler_file.h"

namespace {

// One stored chunk as read from the file. n is the length of the compressed stream alone, so
// stored.size() is n + kInflateSlack; pass n, not stored.size(), as the stream's length.
struct Chunk {
  std::vector<unsigned char> stored;  // the zlib stream, then kInflateSlack bytes
  std::size_t n = 0;
};

// ISA-L's inflate of one whole stream into bytes + 1 at out, as the raw-chunk reader calls it.
bool isal_inflate_chunk(const Chunk& c, std::size_t bytes, unsigned char* out) {
  return bead::inflate_chunk_isal(c.stored.data(), c.n, true, bytes, out).empty();
}

// The steady clock never runs backward, so a change of the system time cannot spoil a round.
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: chunk_inflate_bench FILE.cool [REGION] [ROUNDS]\n");
    return 2;
  }
  const std::string name = argv[1];
  // atoi gives 0 for text that is no number, and max lifts that to 1, so at least one round always
  // sets the best times.
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  bead::CoolerFile file;
  bead::Status st = file.open(name);
  bead::BinRange bins{0, file.bin_count()};
  // st carries the first failure through opening, selecting and finding the rows: each later step
  // runs only while it holds, and the one check after them reports it. Without a REGION, bins
  // stays at the whole file.
  if (st && argc > 2) {
    bead::GenomicRegion region;
    if (!bead::parse_region(argv[2], region)) {
      std::fprintf(stderr, "chunk_inflate_bench: bad region %s\n", argv[2]);
      return 2;
    }
    st = file.select(&region, bins);
  }
  std::uint64_t begin = 0, end = 0;
  if (st) st = file.pixel_rows(bins, begin, end);
  if (!st) {
    std::fprintf(stderr, "chunk_inflate_bench: %s\n", st.message().c_str());
    return 2;
  }
  std::printf("chunk_inflate_bench: %s, pixels [%llu, %llu), %u cores, one thread, best of %d rounds\n",
              name.c_str(), static_cast<unsigned long long>(begin), static_cast<unsigned long long>(end),
              std::thread::hardware_concurrency(), rounds);
  std::printf("%-8s %7s %9s %10s %10s %8s %8s %8s | %6s %6s %6s %6s %6s\n", "column", "chunks", "stored", "inflated",
              "ISA-L ms", "own ms", "own/isal", "adler ms", "stored", "fixed", "dyn", "built", "same");
  bool differ = false;
  // An empty pixel range skips every column, as end - 1 below needs at least one pixel; the run
  // then ends with status 0.
  for (int c = 0; c < 3 && end > begin; ++c) {
    const bead::Hdf5Dataset& column = file.pixel_column(c);
    const bead::Hdf5Storage& s = column.storage();
    // COLUMN matches any part of the path: "bin" takes both bin1_id and bin2_id.
    if (argc > 4 && column.path().find(argv[4]) == std::string::npos) continue;
    const std::size_t bytes = static_cast<std::size_t>(s.chunk_elements * s.element_bytes);
    bead::ChunkTable table;
    // The chunks from the one holding pixel begin up to, not including, the one after that of
    // pixel end - 1. With 100 elements a chunk, pixels [250, 400) give chunks 2 to 4, thus 2 and
    // 3, each inflated whole although the range starts inside chunk 2.
    const std::string why = file.chunk_table(column, begin / s.chunk_elements, (end - 1) / s.chunk_elements + 1, table);
    if (!why.empty()) {
      std::fprintf(stderr, "chunk_inflate_bench: %s: %s\n", column.path().c_str(), why.c_str());
      return 2;
    }
    std::vector<Chunk> chunks(table.chunks.size());
    std::size_t stored_total = 0;
    for (std::size_t q = 0; q < chunks.size(); ++q) {
      const bead::StoredChunk& sc = table.chunks[q];
      chunks[q].n = sc.size;
      chunks[q].stored.assign(sc.size + bead::kInflateSlack, 0);
      const std::string r = file.raw().read(sc.address, sc.size, chunks[q].stored.data());
      // A nonzero mask means HDF5 skipped a filter for this chunk, so its bytes cannot be taken
      // for the usual zlib stream.
      if (!r.empty() || sc.filter_mask != 0) {
        std::fprintf(stderr, "chunk_inflate_bench: chunk %zu: %s\n", q, r.empty() ? "filters skipped" : r.c_str());
        return 2;
      }
      stored_total += sc.size;
    }
    // Every chunk is stored whole, the last one too.
    std::vector<unsigned char> a(bytes + 1), b(bytes + 1);
    // The comparison is a pass of its own, outside the timed rounds. Bytes are compared only when
    // both inflaters accept a chunk; if just one refuses it, that is a mismatch, and if both do,
    // it counts only as refused.
    std::size_t mismatches = 0, own_refused = 0;
    for (const Chunk& k : chunks) {
      const bool ia = isal_inflate_chunk(k, bytes, a.data());
      const bool ib = bead::ChunkInflater::for_this_thread().inflate(k.stored.data(), k.n, k.n + bead::kInflateSlack,
                                                                     bytes, b.data());
      own_refused += ib ? 0 : 1;
      if (ia != ib || (ia && std::memcmp(a.data(), b.data(), bytes) != 0)) ++mismatches;
    }
    double best_isal = 1e9, best_own = 1e9, best_adler = 1e9;
    std::uint32_t sink = 0;
    for (int r = 0; r < rounds; ++r) {
      auto t = std::chrono::steady_clock::now();
      for (const Chunk& k : chunks) isal_inflate_chunk(k, bytes, a.data());
      best_isal = std::min(best_isal, seconds_since(t));
      // Made anew before the clock starts, so its construction is not timed and no round profits
      // from codes held since an earlier one.
      bead::ChunkInflater fresh;
      t = std::chrono::steady_clock::now();
      for (const Chunk& k : chunks) fresh.inflate(k.stored.data(), k.n, k.n + bead::kInflateSlack, bytes, b.data());
      best_own = std::min(best_own, seconds_since(t));
      t = std::chrono::steady_clock::now();
      // b still holds the last chunk's output, and it is summed once per chunk to cover as many
      // bytes as the inflate wrote. sink, tested in the printed line, keeps this work from being
      // optimized away.
      for (std::size_t q = 0; q < chunks.size(); ++q) sink += bead::adler32_of(1, b.data(), bytes);
      best_adler = std::min(best_adler, seconds_since(t));
    }
    // A separate inflater run once, so the counts describe a single pass and do not grow with the
    // rounds.
    bead::ChunkInflater counted;
    for (const Chunk& k : chunks) counted.inflate(k.stored.data(), k.n, k.n + bead::kInflateSlack, bytes, b.data());
    const bead::ChunkInflateCounts& n = counted.counts();
    // An own/isal below 1 means ChunkInflater was faster: 8 ms against 10 ms prints 0.800. The
    // column's name is what follows the path's last slash.
    std::printf("%-8s %7zu %9zu %10zu %10.2f %8.2f %8.3f %8.2f | %6llu %6llu %6llu %6llu %6llu%s\n",
                column.path().c_str() + std::string(column.path()).rfind('/') + 1, chunks.size(), stored_total,
                chunks.size() * bytes, best_isal * 1e3, best_own * 1e3, best_own / best_isal, best_adler * 1e3,
                static_cast<unsigned long long>(n.stored), static_cast<unsigned long long>(n.fixed),
                static_cast<unsigned long long>(n.dynamic), static_cast<unsigned long long>(n.tables_built),
                static_cast<unsigned long long>(n.same_as_last), sink == 1 ? " " : "");
    if (mismatches != 0 || own_refused != 0) {
      std::printf("  %zu chunks differ from ISA-L's, %zu refused\n", mismatches, own_refused);
    }
    // One differing column settles the status, whatever later columns give; chunks refused by both
    // inflaters are printed but leave it at 0.
    differ = differ || mismatches != 0;
  }
  return differ ? 1 : 0;
}
