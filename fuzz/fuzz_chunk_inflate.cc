// Fuzzes the chunk inflater against ISA-L's inflate: whatever it takes, ISA-L takes too and gives
// the same bytes, of the size asked; what ISA-L refuses, it refuses.
//
// Input: byte 0 the mode, the rest the payload.  Mode bit 7: the payload is data, deflated by
// ISA-L at level (mode & 3) into a zlib stream, then byte (mode >> 2 & 31) x 7 of the stream
// overwritten by its own value plus one when mode bit 6 is set; else the payload is the stream
// itself.  Each stream is inflated at the size ISA-L gives (when it takes it) and at one byte
// more and less, with and without readable slack after it.
#include <isa-l/igzip_lib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/input/chunk_decode.h"
#include "common/input/chunk_inflate.h"
#include "fuzz/fuzz_check.h"
#include "tests/support/zlib_streams.h"

namespace {

constexpr std::size_t kMostOut = std::size_t{1} << 20;

// ISA-L's inflate of the whole stream: true and its bytes, or false; out holds more than kMostOut
// bytes when the stream inflates to more.
bool isal_inflates(const std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
  out.resize(kMostOut + 1);
  inflate_state state;
  isal_inflate_init(&state);
  state.crc_flag = IGZIP_ZLIB;
  state.next_in = const_cast<unsigned char*>(in.data());
  state.avail_in = static_cast<std::uint32_t>(in.size());
  state.next_out = out.data();
  state.avail_out = static_cast<std::uint32_t>(out.size());
  const bool ok = isal_inflate(&state) == ISAL_DECOMP_OK && state.block_state == ISAL_BLOCK_FINISH;
  out.resize(out.size() - state.avail_out);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned mode = data[0];
  std::vector<unsigned char> stream;
  if (mode & 0x80) {
    stream = bead::test_streams::isal_zlib(std::vector<unsigned char>(data + 1, data + size), mode & 3);
    const std::size_t at = ((mode >> 2) & 31) * 7;
    if ((mode & 0x40) && at < stream.size()) stream[at] = static_cast<unsigned char>(stream[at] + 1);
  } else {
    stream.assign(data + 1, data + size);
  }
  static std::vector<unsigned char> reference;
  const bool isal_ok = isal_inflates(stream, reference);
  if (reference.size() > kMostOut) return 0;  // more than ISA-L was given room for
  bead::ChunkInflater& z = bead::ChunkInflater::for_this_thread();
  std::vector<std::size_t> sizes = {reference.size(), reference.size() + 1};
  if (!reference.empty()) sizes.push_back(reference.size() - 1);
  for (const std::size_t bytes : sizes) {
    for (const std::size_t slack : {std::size_t{0}, bead::kInflateSlack}) {
      std::vector<unsigned char> in = stream;
      in.resize(stream.size() + slack, 0xa5);
      std::vector<unsigned char> out(bytes);
      const bool own = z.inflate(in.data(), stream.size(), in.size(), bytes, out.data());
      if (!own) continue;
      FUZZ_CHECK(isal_ok, "taken, but ISA-L refuses the stream (%zu bytes)", stream.size());
      FUZZ_CHECK(bytes == reference.size(), "taken at %zu bytes, ISA-L gives %zu", bytes, reference.size());
      FUZZ_CHECK(bytes == 0 || std::memcmp(out.data(), reference.data(), bytes) == 0, "bytes differ from ISA-L's");
    }
  }
  return 0;
}
