// Fuzzes the parallel decoder of BGZF members against GzipSource: members of fuzzed sizes, fixed
// or dynamic deflate blocks, empty members, one byte overwritten or a cut (fuzz/unit_fuzz.h).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/input/gzip_source.h"
#include "tests/support/compressed_streams.h"
#include "fuzz/unit_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return unit_fuzz::check(
      data, size, &bead::bgzf_codec,
      [](std::string_view text, std::size_t k, std::uint8_t options) {
        std::string m = bead::test_streams::bgzf_member(text, ((k + options) & 1) != 0);
        if ((options & 0x40) != 0 && k % 3 == 0) m += bead::test_streams::bgzf_member("");
        return m;
      },
      [](std::unique_ptr<bead::ByteSource> in) { return std::make_unique<bead::GzipSource>(std::move(in)); });
}
