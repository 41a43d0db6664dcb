// One block of a contact list read on several threads: its bytes, where it sits in the list, and
// what a worker's parse made of it.
//
// A block is a run of block_size bytes of the list, cut where the block size says, not at a line
// feed.  Its parse runs from just after its first line feed (start) up to the first line that
// plain_contact_line does not take (stop):
//   block "0.25\n5 6 1\n7 8" -> start 5, stop 11 (the "7 8" goes on in the next block)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "common/contacts/record_map.h"
#include "common/input/byte_source.h"
#include "common/parse/contact_line.h"
#include "common/parse/freeform_read.h"

namespace bead {

// Bytes after a block's NUL that plain_contact_line may read.
inline constexpr std::size_t kBlockPadding = FreeFormReader::kLookAhead;
static_assert(kBlockPadding >= kPlainLineLookAhead);

// The bytes a block of block_size bytes holds at least: its bytes, a NUL and the padding.
constexpr std::size_t block_bytes(std::size_t block_size) { return block_size + 1 + kBlockPadding; }

struct Block {
  explicit Block(std::size_t s) : slot(s) {}
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // Where it is kept in the pool, and where its parse is kept in the mapper (MappedBlocks::parse).
  const std::size_t slot;
  std::int64_t index = -1;        // its place in the list: 0 for the first block after the prefix
  std::unique_ptr<char[]> bytes;  // size bytes, a NUL, kBlockPadding more
  std::size_t size = 0;
  // kOk: the list goes on after this block; kEnd or kError: it ends (fails) right after it.
  SourceStatus status = SourceStatus::kOk;
  std::string failure;
  // A block read at an offset of the file (a chunk at a time, each parsed as it comes) keeps
  // only its head [0, start) and its tail [stop, size) in bytes when hollow: the middle, which the
  // parse took, is read again from the file should the stream need it after all.
  std::uint64_t offset = 0;
  bool hollow = false;
  // The parse of the plain lines from start up to stop, in parse.  parsed is false for a block
  // without a line feed, which has no line start to parse from; taken once the stream has handed
  // its parse over.
  bool parsed = false;
  bool taken = false;
  std::size_t start = 0;
  std::size_t stop = 0;
  BlockParse* parse = nullptr;
  // The stream, while it reads the block, and the threads that apply its items hold it.
  int holds = 0;

  // The storage comes with the block's first use, so a short list touches only what it needs:
  // bytes of `capacity` >= block_bytes(block_size); false when it cannot be obtained (the process
  // is out of memory or address space), the block then holding none.
  bool obtain(std::size_t block_size, std::size_t capacity, BlockMapper& mapper) {
    if (parse != nullptr) return true;
    bytes.reset(new (std::nothrow) char[capacity]);
    if (bytes == nullptr) return false;
    try {
      parse = &mapper.obtain_parse(slot, block_size);
    } catch (const std::bad_alloc&) {
      bytes.reset();
      return false;
    }
    return true;
  }
};

}  // namespace bead
