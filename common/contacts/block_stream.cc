// The statement reader's bytes of a contact list read in blocks: what no block's parse took.
#include "common/contacts/block_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/contacts/block_read.h"

namespace bead {

BlockStream::BlockStream(BlockPool& pool, ByteSource& source, int fd, std::uint64_t prefix)
    : pool_(pool), source_(source), fd_(fd), prefix_left_(prefix) {}

// Once ended_ leaves kOk, each later call returns that status with no bytes and touches neither
// the source nor the pool.
SourceRead BlockStream::read(char* buf, std::size_t n) {
  if (ended_ != SourceStatus::kOk) return {0, ended_};
  if (prefix_left_ > 0) {
    const SourceRead got = source_.read(buf, static_cast<std::size_t>(std::min<std::uint64_t>(n, prefix_left_)));
    if (got.status == SourceStatus::kOk) {
      prefix_left_ -= got.bytes;
    } else {
      end(got.status, got.status == SourceStatus::kError ? source_.failure() : std::string());
    }
    return got;
  }
  for (;;) {
    // A block's status counts only after its last byte has been given out, so text read before an
    // error or the end still reaches the reader. An empty block with status kOk is passed over.
    if (cur_ != nullptr && pos_ < cur_->size) break;
    if (cur_ != nullptr && cur_->status != SourceStatus::kOk) {
      end(cur_->status, cur_->failure);
      return {0, ended_};
    }
    advance();
  }
  // Only a parse that was not taken leads here, since take_block moves pos_ to stop. The bytes
  // from start to stop are not in the block yet and must be read before the copy.
  if (cur_->hollow && pos_ >= cur_->start && pos_ < cur_->stop) {
    // The block's parse started inside a statement after all.
    std::string failure;
    if (!read_middle_again(*cur_, fd_, failure)) {
      end(SourceStatus::kError, std::move(failure));
      return {0, ended_};
    }
  }
  // Stopping at start lets the reader run out of bytes exactly there, which take_block requires:
  // with "0.25\n5 6" and start 5, the first read gives at most 5 bytes.
  const std::size_t limit = (cur_->parsed && pos_ < cur_->start) ? cur_->start : cur_->size;
  const std::size_t k = std::min(n, limit - pos_);
  std::memcpy(buf, cur_->bytes.get() + pos_, k);
  pos_ += k;
  return {k, SourceStatus::kOk};
}

std::optional<std::size_t> BlockStream::take_block(const FreeFormReader& reader) {
  if (reader.unread() != 0 || prefix_left_ > 0 || ended_ != SourceStatus::kOk) return std::nullopt;
  if (cur_ == nullptr) advance();  // the first block
  Block& b = *cur_;
  // taken matters when the parse took no line: stop equals start, pos_ does not move, and the same
  // slot would otherwise be handed over again and again.
  if (!b.parsed || b.taken || pos_ != b.start) return std::nullopt;
  b.taken = true;
  pos_ = b.stop;
  return b.slot;
}

void BlockStream::end(SourceStatus status, std::string failure) {
  ended_ = status;
  failure_ = std::move(failure);
}

void BlockStream::advance() {
  cur_ = &pool_.next(cur_);
  pos_ = 0;
}

}  // namespace bead
