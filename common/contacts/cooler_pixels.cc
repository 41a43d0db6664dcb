// The pixels of a cooler's region: the pieces of the pixel range, read raw or through HDF5, and
// decoded.
#include "common/contacts/cooler_pixels.h"

#include <utility>

#include "common/input/chunk_decode.h"

namespace bead {

namespace {

// A piece read through HDF5 holds at most this many pixels (8 MiB per 64-bit column at most), and
// a chunk is read raw only when it is no larger.
constexpr std::uint64_t kMostPieceElements = std::uint64_t{1} << 20;
// Pieces read through HDF5 of an unchunked dataset.
constexpr std::uint64_t kPieceElements = std::uint64_t{1} << 18;

int default_workers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 8u));
}

}  // namespace

CoolerPixels::CoolerPixels(const CoolerFile& file, BinRange bins, std::vector<double> weights, bool divisive,
                           int threads)
    : file_(file), bins_(bins), weights_(std::move(weights)), divisive_(divisive) {
  const int asked = threads > 0 ? threads : default_workers();
  workers_ = asked >= 2 ? asked : 0;
  for (const Hdf5Dataset* column : {&file.bin1(), &file.bin2()}) {
    if (column->is_float()) {
      status_ = Status::failure(file.name() + ": " + column->path() + " does not hold whole numbers");
      return;
    }
  }
  status_ = file.pixel_rows(bins, begin_, end_);
  if (!status_) return;

  const Hdf5Storage& s1 = file.bin1().storage();
  const Hdf5Storage& s2 = file.bin2().storage();
  const Hdf5Storage& s3 = file.count().storage();
  const std::uint64_t chunk = s1.chunk_elements;
  raw_ = chunk > 0 && chunk <= kMostPieceElements && s2.chunk_elements == chunk && s3.chunk_elements == chunk;
  for (const Hdf5Storage* s : {&s1, &s2, &s3}) raw_ = raw_ && s->shuffle_deflate && decodable(*s);
  if (raw_) {
    piece_elements_ = chunk;
  } else {
    piece_elements_ = chunk > 0 && chunk <= kMostPieceElements ? chunk : kPieceElements;
  }
  if (end_ > begin_) {
    // Pieces are aligned to multiples of piece_elements_: raw chunks, or HDF5's own chunks.
    pieces_ = static_cast<std::size_t>((end_ - 1) / piece_elements_ - begin_ / piece_elements_ + 1);
  }
}

Status CoolerPixels::fetch(std::size_t j, Piece& piece) const {
  const std::uint64_t k = begin_ / piece_elements_ + j;
  piece.chunk_first = k * piece_elements_;
  piece.begin = std::max(begin_, piece.chunk_first);
  piece.end = std::min(end_, piece.chunk_first + piece_elements_);
  piece.raw = raw_;
  const std::uint64_t n = piece.end - piece.begin;
  if (raw_) {
    const Hdf5Dataset* columns[3] = {&file_.bin1(), &file_.bin2(), &file_.count()};
    for (int c = 0; c < 3; ++c) {
      Status read = columns[c]->read_raw_chunk(k, piece.stored[c], piece.masks[c]);
      if (!read) return read;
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

std::string CoolerPixels::decode(Piece& piece, std::vector<unsigned char>& scratch,
                                 std::vector<unsigned char>& bytes) const {
  if (!piece.raw) return {};
  const Hdf5Dataset* columns[3] = {&file_.bin1(), &file_.bin2(), &file_.count()};
  const std::size_t first = static_cast<std::size_t>(piece.begin - piece.chunk_first);
  const std::size_t n = static_cast<std::size_t>(piece.end - piece.begin);
  for (int c = 0; c < 3; ++c) {
    const Hdf5Storage& s = columns[c]->storage();
    const std::size_t whole = static_cast<std::size_t>(piece_elements_) * s.element_bytes;
    const std::vector<unsigned char>& stored = piece.stored[c];
    const std::uint32_t mask = piece.masks[c];  // bit 0: shuffle skipped, bit 1: deflate skipped
    const unsigned char* elements = nullptr;
    if ((mask & ~3u) != 0) return file_.name() + ": chunk of " + columns[c]->path() + " with unknown filters skipped";
    if ((mask & 2u) == 0) {
      const std::string why = inflate_unshuffle(stored.data(), stored.size(), (mask & 1u) ? 1 : s.element_bytes,
                                                whole, scratch, bytes);
      if (!why.empty()) {
        return file_.name() + ": " + columns[c]->path() + " at pixel " + std::to_string(piece.chunk_first) + ": " + why;
      }
      elements = bytes.data();
    } else {
      if (stored.size() != whole) {
        return file_.name() + ": " + columns[c]->path() + " at pixel " + std::to_string(piece.chunk_first) +
               ": the chunk holds " + std::to_string(stored.size()) + " bytes, not " + std::to_string(whole);
      }
      bytes.resize(whole);
      if (mask & 1u) {
        std::copy(stored.begin(), stored.end(), bytes.begin());
      } else {
        unshuffle(stored.data(), whole, s.element_bytes, bytes.data());
      }
      elements = bytes.data();
    }
    if (c == 0) {
      piece.bin1.resize(n);
      decode_elements(elements, s, first, n, piece.bin1.data());
    } else if (c == 1) {
      piece.bin2.resize(n);
      decode_elements(elements, s, first, n, piece.bin2.data());
    } else if (s.kind == Hdf5Storage::Kind::kFloat) {
      piece.count.resize(n);
      decode_elements(elements, s, first, n, piece.count.data());
    } else {
      piece.count.resize(n);
      std::vector<std::int64_t> counts(n);
      decode_elements(elements, s, first, n, counts.data());
      for (std::size_t i = 0; i < n; ++i) piece.count[i] = static_cast<double>(counts[i]);
    }
  }
  return {};
}

std::string CoolerPixels::bad_bin(std::uint64_t pixel, const char* column, std::int64_t id) const {
  return file_.name() + ": pixel " + std::to_string(pixel) + " has " + column + " " + std::to_string(id) +
         ", outside the bin table of " + std::to_string(file_.bin_count()) + " bins";
}

}  // namespace bead
