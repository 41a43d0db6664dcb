// The read-ahead thread and the ring of blocks it fills.
#include "common/input/threaded_source.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

namespace bead {

ThreadedSource::ThreadedSource(std::unique_ptr<ByteSource> inner, std::size_t block_size, std::size_t blocks)
    : inner_(std::move(inner)), block_size_(std::max<std::size_t>(block_size, 1)), ring_(std::max<std::size_t>(blocks, 1)) {
  for (Block& b : ring_) {
    b.data.reset(new (std::nothrow) char[block_size_]);
    if (b.data == nullptr) {
      inline_ = true;  // no memory for the ring: the reader decodes as it reads
      return;
    }
  }
  try {
    thread_ = std::thread([this] { produce(); });
  } catch (const std::exception&) {
    // No thread to be had (a process limit: std::system_error) or no memory for its start
    // (std::bad_alloc): the reader decodes as it reads.
    inline_ = true;
  }
}

ThreadedSource::~ThreadedSource() {
  if (inline_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ThreadedSource::produce() {
  std::size_t tail = 0;  // the next block to fill; never a full one
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stop_ || full_ < ring_.size(); });
      if (stop_) return;
    }
    // The block at tail is empty, so the reader does not touch it: fill it without the lock.
    Block& block = ring_[tail];
    const SourceRead got = inner_->read(block.data.get(), block_size_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (got.status == SourceStatus::kOk) {
        block.size = got.bytes;
        ++full_;
      } else {
        ended_ = true;
        end_ = got.status;
        if (got.status == SourceStatus::kError) {
          failure_ = inner_->failure();
          filter_ = inner_->decoding_filter();
        }
      }
    }
    changed_.notify_all();
    if (got.status != SourceStatus::kOk) return;
    tail = (tail + 1) % ring_.size();
  }
}

SourceRead ThreadedSource::read(char* buf, std::size_t n) {
  if (inline_) {
    const SourceRead got = inner_->read(buf, n);
    if (got.status == SourceStatus::kError && failure_.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      end_ = SourceStatus::kError;
      failure_ = inner_->failure();
      filter_ = inner_->decoding_filter();
    }
    return got;
  }
  if (!holding_) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return full_ > 0 || ended_; });
    if (full_ == 0) return {0, end_};
    holding_ = true;
    taken_ = 0;
  }
  // The head block is full and the thread leaves it alone until it is handed back.
  const Block& block = ring_[head_];
  const std::size_t take = std::min(n, block.size - taken_);
  std::memcpy(buf, block.data.get() + taken_, take);
  taken_ += take;
  if (taken_ == block.size) {
    holding_ = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      head_ = (head_ + 1) % ring_.size();
      --full_;
    }
    changed_.notify_all();
  }
  return {take, SourceStatus::kOk};
}

std::string ThreadedSource::failure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return end_ == SourceStatus::kError ? failure_ : std::string();
}

std::string ThreadedSource::decoding_filter() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return end_ == SourceStatus::kError ? filter_ : std::string();
}

}  // namespace bead
