// A byte source read ahead on a thread of its own: a decoder runs there while the reader parses.
//
// The inner source is read in blocks of block_size bytes into a fixed ring of `blocks` buffers,
// so memory stays at blocks x block_size whatever the length of the input; the thread waits while
// every buffer is full.  The reader's reads copy from the oldest full buffer.  The bytes, the end
// and a failure (with its reason and decoding filter) come out exactly as the inner source gave
// them:
//   inner "abc" then kEnd            -> reads of any size n >= 1 give "abc", then kEnd
//   inner "ab" then kError "corrupt" -> "ab", then kError, failure() "corrupt"
// Destroying the source stops the thread and joins it: it finishes the inner read it is in (one
// block at most) and reads nothing more, so a reader that stops early never waits for the rest.
//
// One thread reads the source at a time (any thread, not only the one that made it).  When the
// system grants no thread, or no memory for the ring, the reads go straight to the inner source,
// with the same results.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/input/byte_source.h"

namespace bead {

class ThreadedSource final : public ByteSource {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
  static constexpr std::size_t kBlocks = 3;

  explicit ThreadedSource(std::unique_ptr<ByteSource> inner, std::size_t block_size = kBlockSize,
                          std::size_t blocks = kBlocks);
  ThreadedSource(const ThreadedSource&) = delete;
  ThreadedSource& operator=(const ThreadedSource&) = delete;
  ~ThreadedSource() override;

  SourceRead read(char* buf, std::size_t n) override;
  std::string failure() const override;
  std::string decoding_filter() const override;
  // The inner source is read on one thread: the decoder it holds decodes there.
  int decoding_threads() const override { return 1; }

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;  // bytes held, while the block is full
  };

  void produce();  // the thread's body

  std::unique_ptr<ByteSource> inner_;  // read by the thread only, until it ends
  std::size_t block_size_;
  std::vector<Block> ring_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a block was filled or emptied, the inner source ended, or stop
  std::size_t head_ = 0;             // oldest full block, the one the reader takes from
  std::size_t full_ = 0;             // full blocks, from head_ on
  bool stop_ = false;                // the thread is to end
  bool ended_ = false;               // the inner source gave end_ and no block will be filled again
  SourceStatus end_ = SourceStatus::kEnd;
  std::string failure_;
  std::string filter_;  // the inner source's decoding_filter(), with failure_

  // The reader's side, touched by the reading thread only.
  std::size_t taken_ = 0;    // bytes of the head block already delivered
  bool holding_ = false;     // the head block is full and being delivered

  bool inline_ = false;  // no thread (or ring) could be had: reads go straight to the inner source
  std::thread thread_;   // started last, when everything above is ready
};

}  // namespace bead
