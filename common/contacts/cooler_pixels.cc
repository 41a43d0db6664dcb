// The pixels of a cooler's region: the pieces of the pixel range, read raw or through HDF5, and
// decoded.
#include "common/contacts/cooler_pixels.h"

#include <limits>
#include <utility>

#include "common/contacts/read_plan.h"
#include "common/input/chunk_decode.h"

namespace bead {

namespace {

// A chunk is read raw only when it holds at most this many elements (8 MiB of 64-bit values).
constexpr std::uint64_t kMostChunkElements = std::uint64_t{1} << 20;
// The pixels of a piece: about this many (whole chunks of bin1_id when raw).
constexpr std::uint64_t kPieceElements = std::uint64_t{1} << 15;

// The most worker threads: pieces in flight (each at most 0.25 MB of items, with 0.75 MB of
// columns a worker) are 2 x workers + 4.
constexpr int kMostWorkers = 16;

int default_workers() {
  const int cores = available_cores();
  return std::min(cores <= 2 ? cores : cores - 1, kMostWorkers);
}

}  // namespace

CoolerPixels::CoolerPixels(const CoolerFile& file, BinRange bins, std::vector<double> weights, bool divisive,
                           int threads, bool chunk_index)
    : file_(file), bins_(bins), weights_(std::move(weights)), divisive_(divisive) {
  const int asked = threads > 0 ? threads : default_workers();
  workers_ = asked >= 2 ? std::min(asked, kMostWorkers) : 0;
  spin_ = workers_ + 1 <= available_cores();
  for (const Hdf5Dataset* column : {&file.bin1(), &file.bin2()}) {
    if (column->is_float()) {
      status_ = Status::failure(file.name() + ": " + column->path() + " does not hold whole numbers");
      return;
    }
  }
  status_ = file.pixel_rows(bins, begin_, end_);
  if (!status_) return;

  raw_ = true;
  for (const Hdf5Dataset* column : {&file.bin1(), &file.bin2(), &file.count()}) {
    const Hdf5Storage& s = column->storage();
    raw_ = raw_ && s.shuffle_deflate && decodable(s) && s.chunk_elements > 0 && s.chunk_elements <= kMostChunkElements;
  }
  piece_elements_ = kPieceElements;
  if (raw_) {
    const std::uint64_t chunk = file.bin1().storage().chunk_elements;
    piece_elements_ = std::max<std::uint64_t>(1, kPieceElements / chunk) * chunk;
  }
  if (end_ > begin_) {
    // Pieces are aligned to multiples of piece_elements_ (so, when raw, to bin1_id's chunks).
    pieces_ = static_cast<std::size_t>((end_ - 1) / piece_elements_ - begin_ / piece_elements_ + 1);
  }
  if (raw_ && end_ > begin_ && chunk_index) {
    // The chunks the pieces read, of each column.
    indexed_ = true;
    for (int c = 0; c < 3 && indexed_; ++c) {
      const Hdf5Dataset& column = file.pixel_column(c);
      const std::uint64_t chunk = column.storage().chunk_elements;
      index_refusal_ = file.chunk_table(column, begin_ / chunk, (end_ - 1) / chunk + 1, tables_[c]);
      indexed_ = index_refusal_.empty();
      if (!indexed_) index_refusal_ = column.path() + ": " + index_refusal_;
    }
    if (!indexed_) {
      for (ChunkTable& table : tables_) table = ChunkTable();
    }
  }
}

Status CoolerPixels::fetch(std::size_t j, Piece& piece) const {
  const std::uint64_t k = begin_ / piece_elements_ + j;
  piece.begin = std::max(begin_, k * piece_elements_);
  piece.end = std::min(end_, (k + 1) * piece_elements_);
  const std::uint64_t n = piece.end - piece.begin;
  if (raw_) {
      for (int c = 0; c < 3; ++c) {
      const std::uint64_t chunk = file_.pixel_column(c).storage().chunk_elements;
      piece.first_chunk[c] = piece.begin / chunk;
      piece.chunks[c] = static_cast<std::size_t>((piece.end - 1) / chunk - piece.first_chunk[c] + 1);
    }
    piece.raw = true;
    for (int c = 0; c < 3; ++c) {
      const std::size_t count = piece.chunks[c];
      piece.masks[c].resize(count);
      if (indexed_) {
        // The column's chunks of the piece side by side in span[c]: one read of the bytes from the
        // first to the end of the last when they lie close together (as cooler writes them), else
        // one read a chunk, packed; a read that fails is done again a chunk at a time, which names
        // the chunk.
        const ChunkTable& table = tables_[c];
        const StoredChunk* const chunks = table.chunks.data() + (piece.first_chunk[c] - table.first);
        std::vector<unsigned char>& span = piece.span[c];
        piece.at[c].resize(count);
        piece.sizes[c].resize(count);
        std::uint64_t lo = std::numeric_limits<std::uint64_t>::max(), hi = 0, sum = 0;
        bool together = true;
        for (std::size_t q = 0; q < count; ++q) {
          const StoredChunk& chunk = chunks[q];
          together = together && chunk.address <= std::numeric_limits<std::uint64_t>::max() - chunk.size;
          lo = std::min(lo, chunk.address);
          if (together) hi = std::max(hi, chunk.address + chunk.size);
          sum += chunk.size;
          piece.masks[c][q] = chunk.filter_mask;
          piece.sizes[c][q] = chunk.size;
        }
        together = together && hi - lo <= 2 * sum + 4096;
        if (together) {
          span.resize(static_cast<std::size_t>(hi - lo) + kInflateSlack);
          together = file_.raw().read(lo, static_cast<std::size_t>(hi - lo), span.data()).empty();
          for (std::size_t q = 0; together && q < count; ++q) piece.at[c][q] = static_cast<std::size_t>(chunks[q].address - lo);
        }
        if (!together) {
          span.resize(static_cast<std::size_t>(sum) + kInflateSlack);
          std::size_t at = 0;
          for (std::size_t q = 0; q < count; ++q) {
            const StoredChunk& chunk = chunks[q];
            piece.at[c][q] = at;
            const std::string why = file_.raw().read(chunk.address, chunk.size, span.data() + at);
            if (!why.empty()) {
              return Status::failure(file_.name() + ": cannot read chunk " + std::to_string(piece.first_chunk[c] + q) +
                                     " of " + file_.pixel_column(c).path() + " (" + why + ")");
            }
            at += chunk.size;
          }
        }
        continue;
      }
      if (piece.stored[c].size() < count) piece.stored[c].resize(count);
      for (std::size_t q = 0; q < count; ++q) {
        Status read =
            file_.pixel_column(c).read_raw_chunk(piece.first_chunk[c] + q, piece.stored[c][q], piece.masks[c][q], kInflateSlack);
        if (!read) return read;
      }
    }
    return Status::ok();
  }
  piece.raw = false;
  Columns& out = piece.columns;
  out.resize(n);
  Status read = file_.bin1().read(piece.begin, n, out.bin1.data());
  if (read) read = file_.bin2().read(piece.begin, n, out.bin2.data());
  if (read && file_.count().is_float()) {
    read = file_.count().read(piece.begin, n, out.count.data());
  } else if (read) {
    // Whole counts read as int64, each then rounded once to a double (exact below 2^53).
    std::vector<std::int64_t> whole(n);
    read = file_.count().read(piece.begin, n, whole.data());
    for (std::uint64_t i = 0; read && i < n; ++i) out.count[i] = static_cast<double>(whole[i]);
  }
  return read;
}

namespace {

// Elements [from, from + count) of one chunk of n elements, its bytes as stored after the
// filters the mask did not skip (shuffled unless mask bit 0), into out.
template <class Out>
void chunk_elements(const unsigned char* bytes, std::uint32_t mask, std::size_t n, const Hdf5Storage& s,
                    std::size_t from, std::size_t count, Out* out) {
  if (mask & 1u) {
    decode_elements(bytes, s, from, count, out);
  } else {
    decode_shuffled(bytes, n, s, from, count, out);
  }
}

}  // namespace

std::string CoolerPixels::open_chunk(const Piece& piece, int c, std::size_t q, std::vector<unsigned char>& inflated,
                                     const unsigned char*& bytes) const {
  const Hdf5Storage& s = file_.pixel_column(c).storage();
  const std::size_t chunk = static_cast<std::size_t>(s.chunk_elements);
  const std::size_t whole = chunk * s.element_bytes;
  const std::uint64_t chunk_begin = (piece.first_chunk[c] + q) * chunk;
  // The chunk's bytes as stored, with the inflate's slack after them.
  const unsigned char* stored = nullptr;
  std::size_t stored_bytes = 0;
  if (indexed_) {
    stored = piece.span[c].data() + piece.at[c][q];
    stored_bytes = piece.sizes[c][q];
  } else {
    stored = piece.stored[c][q].data();
    stored_bytes = piece.stored[c][q].size() - kInflateSlack;
  }
  const std::uint32_t mask = piece.masks[c][q];
  // mask bit 0: the shuffle was skipped for this chunk; bit 1: the deflate.
  std::string why;
  bytes = stored;
  if ((mask & ~3u) != 0) {
    why = "a chunk with unknown filters skipped";
  } else if ((mask & 2u) == 0) {
    if (inflated.size() < whole + 1) inflated.resize(whole + 1);
    why = inflate_chunk(stored, stored_bytes, true, whole, inflated.data());
    bytes = inflated.data();
  } else if (stored_bytes != whole) {
    why = "the chunk holds " + std::to_string(stored_bytes) + " bytes, not " + std::to_string(whole);
  }
  if (!why.empty()) return file_.name() + ": " + file_.pixel_column(c).path() + " at pixel " + std::to_string(chunk_begin) + ": " + why;
  return {};
}

void CoolerPixels::chunk_part(const Piece& piece, int c, std::size_t q, const unsigned char* bytes, std::uint64_t lo,
                              std::uint64_t hi, Columns& out, std::size_t at, Scratch& scratch) const {
  const Hdf5Storage& s = file_.pixel_column(c).storage();
  const std::size_t chunk = static_cast<std::size_t>(s.chunk_elements);
  const std::uint64_t chunk_begin = (piece.first_chunk[c] + q) * chunk;
  const std::uint32_t mask = piece.masks[c][q];
  const std::size_t from = static_cast<std::size_t>(lo - chunk_begin);
  const std::size_t count = static_cast<std::size_t>(hi - lo);
  if (c == 0) {
    chunk_elements(bytes, mask, chunk, s, from, count, out.bin1.data() + at);
  } else if (c == 1) {
    chunk_elements(bytes, mask, chunk, s, from, count, out.bin2.data() + at);
  } else if (s.kind == Hdf5Storage::Kind::kFloat || (mask & 1u) == 0) {
    // Whole counts shuffled go to double through int64 (decode_shuffled), as below.
    chunk_elements(bytes, mask, chunk, s, from, count, out.count.data() + at);
  } else {
    // Whole counts as int64, each then rounded once to a double (exact below 2^53).
    scratch.wide.resize(count);
    decode_elements(bytes, s, from, count, scratch.wide.data());
    for (std::size_t i = 0; i < count; ++i) out.count[at + i] = static_cast<double>(scratch.wide[i]);
  }
}

std::string CoolerPixels::decode(const Piece& piece, Scratch& scratch, const Columns*& columns_out) const {
  if (!piece.raw) {
    columns_out = &piece.columns;
    return {};
  }
  const std::size_t n = static_cast<std::size_t>(piece.end - piece.begin);
  Columns& out = scratch.columns;
  out.resize(n);
  columns_out = &out;
  for (int c = 0; c < 3; ++c) {
    const std::uint64_t chunk = file_.pixel_column(c).storage().chunk_elements;
    for (std::size_t q = 0; q < piece.chunks[c]; ++q) {
      const unsigned char* bytes = nullptr;
      std::string why = open_chunk(piece, c, q, scratch.inflated, bytes);
      if (!why.empty()) return why;
      // The chunk's elements inside the piece: [lo, hi) of the pixels.
      const std::uint64_t chunk_begin = (piece.first_chunk[c] + q) * chunk;
      const std::uint64_t lo = std::max<std::uint64_t>(chunk_begin, piece.begin);
      const std::uint64_t hi = std::min<std::uint64_t>(chunk_begin + chunk, piece.end);
      chunk_part(piece, c, q, bytes, lo, hi, out, static_cast<std::size_t>(lo - piece.begin), scratch);
    }
  }
  return {};
}

std::string CoolerPixels::bad_bin(std::uint64_t pixel, const char* column, std::int64_t id) const {
  return file_.name() + ": pixel " + std::to_string(pixel) + " has " + column + " " + std::to_string(id) +
         ", outside the bin table of " + std::to_string(file_.bin_count()) + " bins";
}

}  // namespace bead
