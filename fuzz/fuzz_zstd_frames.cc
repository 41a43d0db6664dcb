// Fuzzes the parallel decoder of zstd frames against ZstdSource: frames of fuzzed sizes with and
// without checksums and content sizes, skippable frames between them, one byte overwritten or a
// cut (fuzz/unit_fuzz.h).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/compressed_streams.h"
#include "common/input/zstd_source.h"
#include "fuzz/unit_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return unit_fuzz::check(
      data, size, &bead::zstd_frame_codec,
      [](std::string_view text, std::size_t k, std::uint8_t options) {
        std::string f;
        if ((options & 0x40) != 0 && k % 2 == 1) f += bead::test_streams::zstd_skippable(std::string(k % 5, 's'));
        return f + bead::test_streams::zstd_frame(text, ((k + options) & 1) != 0, ((k + options) & 2) != 0, 1);
      },
      [](std::unique_ptr<bead::ByteSource> in) { return std::make_unique<bead::ZstdSource>(std::move(in)); });
}
