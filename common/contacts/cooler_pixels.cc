// The pixels of a cooler's region: the pieces of the pixel range, read raw or through HDF5, and
// decoded.
#include "common/contacts/cooler_pixels.h"

#include <utility>

#include "common/input/chunk_decode.h"

namespace bead {

namespace {

// A chunk is read raw only when it holds at most this many elements (8 MiB of 64-bit values).
constexpr std::uint64_t kMostChunkElements = std::uint64_t{1} << 20;
// The pixels of a piece: about this many (whole chunks of bin1_id when raw).
constexpr std::uint64_t kPieceElements = std::uint64_t{1} << 16;

// The most worker threads: pieces in flight (each about 2 MB decoded) are workers + 2.
constexpr int kMostWorkers = 16;

int default_workers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 8u));
}

}  // namespace

CoolerPixels::CoolerPixels(const CoolerFile& file, BinRange bins, std::vector<double> weights, bool divisive,
                           int threads)
    : file_(file), bins_(bins), weights_(std::move(weights)), divisive_(divisive) {
  const int asked = threads > 0 ? threads : default_workers();
  workers_ = asked >= 2 ? std::min(asked, kMostWorkers) : 0;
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
}

Status CoolerPixels::fetch(std::size_t j, Piece& piece) const {
  const std::uint64_t k = begin_ / piece_elements_ + j;
  piece.begin = std::max(begin_, k * piece_elements_);
  piece.end = std::min(end_, (k + 1) * piece_elements_);
  piece.raw = raw_;
  const std::uint64_t n = piece.end - piece.begin;
  if (raw_) {
    const Hdf5Dataset* columns[3] = {&file_.bin1(), &file_.bin2(), &file_.count()};
    for (int c = 0; c < 3; ++c) {
      const std::uint64_t chunk = columns[c]->storage().chunk_elements;
      const std::uint64_t first = piece.begin / chunk;
      const std::size_t count = static_cast<std::size_t>((piece.end - 1) / chunk - first + 1);
      piece.first_chunk[c] = first;
      piece.chunks[c] = count;
      if (piece.stored[c].size() < count) piece.stored[c].resize(count);
      piece.masks[c].resize(count);
      for (std::size_t q = 0; q < count; ++q) {
        Status read = columns[c]->read_raw_chunk(first + q, piece.stored[c][q], piece.masks[c][q]);
        if (!read) return read;
      }
    }
    return Status::ok();
  }
  piece.bin1.resize(n);
  piece.bin2.resize(n);
  piece.count.resize(n);
  Status read = file_.bin1().read(piece.begin, n, piece.bin1.data());
  if (read) read = file_.bin2().read(piece.begin, n, piece.bin2.data());
  if (read && file_.count().is_float()) {
    read = file_.count().read(piece.begin, n, piece.count.data());
  } else if (read) {
    // Whole counts read as int64, each then rounded once to a double (exact below 2^53).
    std::vector<std::int64_t> whole(n);
    read = file_.count().read(piece.begin, n, whole.data());
    for (std::uint64_t i = 0; read && i < n; ++i) piece.count[i] = static_cast<double>(whole[i]);
  }
  return read;
}

namespace {

// The element-ordered bytes of one stored chunk of `whole` bytes, in bytes; "" or why not.
std::string chunk_bytes(const std::vector<unsigned char>& stored, std::uint32_t mask, std::size_t element_bytes,
                        std::size_t whole, std::vector<unsigned char>& scratch, std::vector<unsigned char>& bytes) {
  // mask bit 0: the shuffle was skipped for this chunk; bit 1: the deflate.
  if ((mask & ~3u) != 0) return "a chunk with unknown filters skipped";
  if ((mask & 2u) == 0) return inflate_unshuffle(stored.data(), stored.size(), (mask & 1u) ? 1 : element_bytes, whole, scratch, bytes);
  if (stored.size() != whole) {
    return "the chunk holds " + std::to_string(stored.size()) + " bytes, not " + std::to_string(whole);
  }
  bytes.resize(whole);
  if (mask & 1u) {
    std::copy(stored.begin(), stored.end(), bytes.begin());
  } else {
    unshuffle(stored.data(), whole, element_bytes, bytes.data());
  }
  return {};
}

}  // namespace

std::string CoolerPixels::decode(Piece& piece, std::vector<unsigned char>& scratch,
                                 std::vector<unsigned char>& bytes) const {
  if (!piece.raw) return {};
  const Hdf5Dataset* columns[3] = {&file_.bin1(), &file_.bin2(), &file_.count()};
  const std::size_t n = static_cast<std::size_t>(piece.end - piece.begin);
  piece.bin1.resize(n);
  piece.bin2.resize(n);
  piece.count.resize(n);
  std::vector<std::int64_t> whole_counts;
  for (int c = 0; c < 3; ++c) {
    const Hdf5Storage& s = columns[c]->storage();
    const std::uint64_t chunk = s.chunk_elements;
    const std::size_t whole = static_cast<std::size_t>(chunk) * s.element_bytes;
    for (std::size_t q = 0; q < piece.chunks[c]; ++q) {
      const std::uint64_t chunk_begin = (piece.first_chunk[c] + q) * chunk;
      const std::string why = chunk_bytes(piece.stored[c][q], piece.masks[c][q], s.element_bytes, whole, scratch, bytes);
      if (!why.empty()) return file_.name() + ": " + columns[c]->path() + " at pixel " + std::to_string(chunk_begin) + ": " + why;
      // The chunk's elements inside the piece: [lo, hi) of the pixels.
      const std::uint64_t lo = std::max(chunk_begin, piece.begin);
      const std::uint64_t hi = std::min(chunk_begin + chunk, piece.end);
      const std::size_t from = static_cast<std::size_t>(lo - chunk_begin);
      const std::size_t count = static_cast<std::size_t>(hi - lo);
      const std::size_t at = static_cast<std::size_t>(lo - piece.begin);
      if (c == 0) {
        decode_elements(bytes.data(), s, from, count, piece.bin1.data() + at);
      } else if (c == 1) {
        decode_elements(bytes.data(), s, from, count, piece.bin2.data() + at);
      } else if (s.kind == Hdf5Storage::Kind::kFloat) {
        decode_elements(bytes.data(), s, from, count, piece.count.data() + at);
      } else {
        // Whole counts as int64, each then rounded once to a double (exact below 2^53).
        whole_counts.resize(count);
        decode_elements(bytes.data(), s, from, count, whole_counts.data());
        for (std::size_t i = 0; i < count; ++i) piece.count[at + i] = static_cast<double>(whole_counts[i]);
      }
    }
  }
  return {};
}

std::string CoolerPixels::bad_bin(std::uint64_t pixel, const char* column, std::int64_t id) const {
  return file_.name() + ": pixel " + std::to_string(pixel) + " has " + column + " " + std::to_string(id) +
         ", outside the bin table of " + std::to_string(file_.bin_count()) + " bins";
}

}  // namespace bead
