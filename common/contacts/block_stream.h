// The bytes of a contact list read in blocks that no block's parse took, as the caller's statement
// reader reads them: the prefix straight from the source, then the bytes of the blocks in order,
// each read ending at a block's end or where its parse starts.
//
// Where the statement reader stands exactly at the start of the current block's parse, between
// records, take_block hands that parse over instead, and the stream goes on after its lines:
//   blocks "0.25\n5 6" and " 1\n7 8 1\n": the stream gives "0.25\n", then "5 6" and " 1\n" (the
//   line spread over the cut), and the second block's parse of "7 8 1\n" is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/contacts/block.h"
#include "common/contacts/block_pool.h"
#include "common/input/byte_source.h"
#include "common/parse/freeform_read.h"

namespace bead {

class BlockStream final : public ByteSource {
 public:
  // The stream over pool's blocks of source, after its first prefix bytes read straight from it;
  // fd is the plain file whose hollow blocks are read again when the statement reader needs their
  // middle, or -1 when the blocks are read in turn.  The stream ends as the source does, with its
  // status and failure().
  BlockStream(BlockPool& pool, ByteSource& source, int fd, std::uint64_t prefix);

  SourceRead read(char* buf, std::size_t n) override;
  std::string failure() const override { return failure_; }

  // When reader (over this stream) has no byte unread and stands exactly where the current block's
  // parse starts: the block's slot, and the stream goes on after its parse's lines.  Call it only
  // between records.
  std::optional<std::size_t> take_block(const FreeFormReader& reader);

  // The block the stream reads, which take_block may just have handed over.
  Block& current() { return *cur_; }

 private:
  void end(SourceStatus status, std::string failure);
  // Gives the current block back and waits for the next one.
  void advance();

  BlockPool& pool_;
  ByteSource& source_;
  const int fd_;
  std::uint64_t prefix_left_;
  Block* cur_ = nullptr;
  std::size_t pos_ = 0;
  SourceStatus ended_ = SourceStatus::kOk;
  std::string failure_;
};

}  // namespace bead
