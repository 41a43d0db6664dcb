// Tests of the read-ahead thread: bytes, end and failure passed on whatever the block and read
// sizes, and a prompt stop when the reader leaves early.
#include "common/input/threaded_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include "tests/support/compressed_streams.h"

namespace bead {
namespace {

using test_streams::PieceSource;

// Never ends; counts the reads it was asked for.
class EndlessSource final : public ByteSource {
 public:
  explicit EndlessSource(std::atomic<int>& reads) : reads_(reads) {}
  SourceRead read(char* buf, std::size_t n) override {
    ++reads_;
    std::memset(buf, 'x', n);
    return {n, SourceStatus::kOk};
  }
  std::string failure() const override { return {}; }

 private:
  std::atomic<int>& reads_;
};

struct Drained {
  std::string text;
  SourceStatus status;
};

Drained drain(ByteSource& source, std::size_t chunk) {
  Drained d;
  std::string buf(chunk, '\0');
  for (;;) {
    const SourceRead r = source.read(buf.data(), chunk);
    if (r.status != SourceStatus::kOk) {
      d.status = r.status;
      return d;
    }
    EXPECT_GE(r.bytes, 1u);
    EXPECT_LE(r.bytes, chunk);
    d.text.append(buf, 0, r.bytes);
  }
}

std::string sample_text(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) s += std::to_string(i * 7919 % 1000003) + (i % 3 ? " " : "\n");
  s.resize(n);
  return s;
}

TEST(ThreadedSourceTest, PassesBytesEndAndFailureOn) {
  struct Case {
    std::size_t text_size, piece, block, blocks, chunk;
    bool fails;
  };
  const Case cases[] = {
      {0, 1, 4, 2, 1, false},         {0, 1, 4, 2, 1, true},        {1, 1, 1, 1, 1, false},
      {1000, 3, 5, 2, 7, false},      {1000, 3, 5, 2, 7, true},     {1000, 1000, 64, 3, 1, false},
      {100000, 4093, 4096, 3, 65536, true}, {100000, 100000, 1 << 20, 3, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text " + std::to_string(c.text_size) + ", pieces of " + std::to_string(c.piece) + ", " +
                 std::to_string(c.blocks) + " blocks of " + std::to_string(c.block) + ", reads of " +
                 std::to_string(c.chunk) + (c.fails ? ", failing" : ""));
    const std::string text = sample_text(c.text_size);
    ThreadedSource source(std::make_unique<PieceSource>(text, c.piece, c.fails), c.block, c.blocks);
    const Drained d = drain(source, c.chunk);
    EXPECT_EQ(d.text, text);
    const SourceStatus last = c.fails ? SourceStatus::kError : SourceStatus::kEnd;
    EXPECT_EQ(d.status, last);
    EXPECT_EQ(source.failure(), c.fails ? "broken" : "");
    char b;
    EXPECT_EQ(source.read(&b, 1).status, last);  // the end stays
  }
}

TEST(ThreadedSourceTest, ReadFromAnotherThread) {
  const std::string text = sample_text(300000);
  ThreadedSource source(std::make_unique<PieceSource>(text, 1000, false), 4096, 2);
  Drained d;
  std::thread reader([&] { d = drain(source, 3000); });
  reader.join();
  EXPECT_EQ(d.text, text);
  EXPECT_EQ(d.status, SourceStatus::kEnd);
}

// A reader that stops early, or never starts, does not wait for the rest: the thread reads no
// more than the ring holds and ends with the source.
TEST(ThreadedSourceTest, StopsWithoutReadingTheRest) {
  for (const int taken : {0, 1, 10000}) {
    SCOPED_TRACE(std::to_string(taken) + " bytes taken");
    std::atomic<int> reads{0};
    {
      ThreadedSource source(std::make_unique<EndlessSource>(reads), 4096, 3);
      std::string buf(static_cast<std::size_t>(std::max(taken, 1)), '\0');
      for (int got = 0; got < taken;) {
        got += static_cast<int>(source.read(buf.data(), static_cast<std::size_t>(taken - got)).bytes);
      }
    }
    // The blocks the reader took or that wait for it, and the one being filled at the stop.
    EXPECT_LE(reads.load(), 3 + 1 + (taken + 4095) / 4096);
  }
}

}  // namespace
}  // namespace bead
