// zlib streams (RFC 1950) made by ISA-L's compressor, for the tests and fuzz targets of the chunk
// decoders: as HDF5's deflate filter stores a chunk, at ISA-L's levels 0 to 3.
//   isal_zlib({1, 2, 0, 0}, 0) -> 78 01 ... (a stored block) ... <Adler-32>
#pragma once

#include <isa-l/igzip_lib.h>

#include <cstdint>
#include <vector>

namespace bead::test_streams {

// The zlib stream of data at ISA-L's level (0 to 3); empty if ISA-L fails.
inline std::vector<unsigned char> isal_zlib(const std::vector<unsigned char>& data, unsigned level = 0) {
  static thread_local std::vector<std::uint8_t> level_buf(ISAL_DEF_LVL3_LARGE);
  isal_zstream s;
  isal_deflate_init(&s);
  s.level = level;
  s.level_buf = level == 0 ? nullptr : level_buf.data();
  s.level_buf_size = level == 0 ? 0 : static_cast<std::uint32_t>(level_buf.size());
  s.gzip_flag = IGZIP_ZLIB;
  s.end_of_stream = 1;
  s.next_in = const_cast<unsigned char*>(data.data());
  s.avail_in = static_cast<std::uint32_t>(data.size());
  std::vector<unsigned char> out(data.size() * 2 + 1024);
  s.next_out = out.data();
  s.avail_out = static_cast<std::uint32_t>(out.size());
  if (isal_deflate_stateless(&s) != COMP_OK) return {};
  out.resize(s.total_out);
  return out;
}

}  // namespace bead::test_streams
