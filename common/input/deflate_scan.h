// Finding where a deflate block starts from a guessed bit offset, and telling whether two starts
// found apart are one.
//
// A candidate is a bit where a non-final dynamic block header builds complete, valid codes, or
// where a non-final stored block's header lands on a LEN and NLEN that agree; the caller confirms
// it by decoding from there (the final block is not looked for).  Candidates of a stored block
// are named by the byte of its LEN: the block before it ends anywhere in the up to ten bits
// before (its header and padding), and any of those starts decodes the same.
//   dynamic header at bit 8000 of a block-start-free run          -> {8000, stored 0}
//   bits 00000 000 then LEN 0x0005, NLEN 0xfffa at byte 1000      -> {7997, stored 1000}
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/input/deflate_marked.h"

namespace bead::deflate {

struct BlockStart {
  std::uint64_t bit = 0;
  std::uint64_t stored_byte = 0;  // the byte of LEN, for a stored block; else 0
};

// The first candidate at or after bit `from` and before bit `to` in data[0, size) (kInputPad
// readable bytes after it).
std::optional<BlockStart> next_block_start(MarkedInflater& inflater, const std::uint8_t* data, std::size_t size,
                                           std::uint64_t from, std::uint64_t to);

// Whether a block boundary at bit `end` (the bits from there in data[0, size)) starts the block a
// candidate names: the same bit, or a non-final stored block whose LEN sits at the candidate's byte.
bool same_block_start(const std::uint8_t* data, std::size_t size, std::uint64_t end, const BlockStart& start);

}  // namespace bead::deflate
