// The check shared by the fuzz targets of the parallel decoders: a stream of units built from the
// fuzz input, perhaps with one byte overwritten or cut short, decoded by the parallel decoder and
// by the one-thread decoder, which must agree.
//
// Input: byte 0 sets the units' sizes (1 + 4 x byte0 bytes of text each) and their options, bytes
// 1-2 a position to overwrite (0: none), byte 3 the value written there, or with its top bit, a
// cut at that position instead; the rest is the text.  Checked: the same status, reason and
// decoding filter; the same text after a sound stream, after a failure the same text as far as
// both go.  The stream is decoded from a memory source and from a regular file (a memfd), whose
// units are read at its offsets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

#include "common/input/byte_source.h"
#include "common/input/parallel_source.h"
#include "fuzz/fuzz_check.h"
#include "tests/support/compressed_streams.h"

namespace unit_fuzz {

using bead::SourceRead;
using bead::SourceStatus;

using Outcome = bead::test_streams::Decoded;

// The source read to its end, in reads of 64 KiB.
inline Outcome drain(bead::ByteSource& s) { return bead::test_streams::read_all(s, std::size_t{1} << 16); }

// unit(text, k, options): the k-th unit of the stream.  one(source): the one-thread decoder.
template <class Unit, class One>
int check(const std::uint8_t* data, std::size_t size, std::unique_ptr<bead::UnitCodec> (*codec_again)(), Unit unit, One one) {
  std::unique_ptr<bead::UnitCodec> codec = codec_again();
  if (size < 4) return 0;
  const std::size_t unit_text = 1 + std::size_t{4} * data[0];
  const std::size_t at = static_cast<std::size_t>(data[1]) | static_cast<std::size_t>(data[2]) << 8;
  const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);
  std::string stream;
  for (std::size_t from = 0, k = 0; from < text.size() || k == 0; from += unit_text, ++k) {
    stream += unit(text.substr(std::min(from, text.size()), unit_text), k, data[0]);
  }
  if (at > 0 && at < stream.size()) {
    if ((data[3] & 0x80) != 0) stream.resize(at);
    else stream[at] = static_cast<char>(data[3]);
  }
  auto one_source = one(std::make_unique<bead::test_streams::PieceSource>(std::string(stream), 1 + (data[3] & 63)));
  bead::ParallelSource many(std::move(codec), std::make_unique<bead::test_streams::PieceSource>(std::string(stream), 1 + (data[0] & 63)), 3);
  const Outcome want = drain(*one_source);
  const auto agree = [&want](const Outcome& got) {
    FUZZ_CHECK(got.status == want.status, "status differs: %d, %d", static_cast<int>(got.status), static_cast<int>(want.status));
    FUZZ_CHECK(got.failure == want.failure, "reason differs: \"%s\", \"%s\"", got.failure.c_str(), want.failure.c_str());
    FUZZ_CHECK(got.filter == want.filter, "filter differs");
    const std::size_t common = std::min(got.text.size(), want.text.size());
    FUZZ_CHECK(got.text.compare(0, common, want.text, 0, common) == 0, "text differs");
    if (want.status == SourceStatus::kEnd) FUZZ_CHECK(got.text.size() == want.text.size(), "length differs");
  };
  agree(drain(many));
  // The same stream as a regular file, its first bytes looked at first as the input source does.
  const int fd = ::memfd_create("unit_fuzz", 0);
  if (fd < 0) return 0;
  if (::write(fd, stream.data(), stream.size()) == static_cast<ssize_t>(stream.size()) && ::lseek(fd, 0, SEEK_SET) == 0) {
    bead::FdSource plain(fd);
    std::string head(std::min<std::size_t>(stream.size(), 4), '\0');
    if (plain.read(head.data(), head.size()).bytes == head.size()) {
      bead::ParallelSource from_file(codec_again(), std::make_unique<bead::ReplaySource>(std::move(head), plain), 3);
      FUZZ_CHECK(from_file.reads_at_offsets(), "a regular file read in turn");
      agree(drain(from_file));
    }
  }
  ::close(fd);
  return 0;
}

}  // namespace unit_fuzz
