// The workers of a one-member gzip stream: each takes the first job of the three that is there
// (the in-order check, the resolving of a checked chunk, the decoding of the next chunk).
#include "common/input/parallel_gzip.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/input/gzip_source.h"
#include "common/input/threaded_source.h"

namespace bead {

namespace {

constexpr std::uint64_t kNone = ~std::uint64_t{0};
constexpr std::uint32_t kCrcPolynomial = 0xedb88320u;  // reflected

// a * b modulo the CRC polynomial, both reflected (x^0 at bit 31).
std::uint32_t multiply_mod(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if ((a & m) != 0) product ^= b;
    b = (b & 1) != 0 ? (b >> 1) ^ kCrcPolynomial : b >> 1;
  }
  return product;
}

// x^(8 n) modulo the polynomial: x^(2^k) squared from x^1.
std::uint32_t x_to_8n(std::uint64_t n) {
  std::uint32_t result = 1u << 31;  // 1
  std::uint32_t power = 1u << 30;   // x^1
  for (int k = 0; k < 3; ++k) power = multiply_mod(power, power);  // x^8
  while (n != 0) {
    if ((n & 1) != 0) result = multiply_mod(power, result);
    power = multiply_mod(power, power);
    n >>= 1;
  }
  return result;
}

std::uint32_t le32(const std::string& s, std::size_t at) {
  const auto b = [&s, at](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// The length of the gzip header at the start of h, or 0 when it is not one this path takes
// (anything but a deflate member with no reserved flag, whole within h).
std::size_t gzip_header_length(const std::string& h) {
  if (h.size() < 10 || static_cast<unsigned char>(h[0]) != 0x1f || static_cast<unsigned char>(h[1]) != 0x8b || h[2] != 8) return 0;
  const unsigned flags = static_cast<unsigned char>(h[3]);
  if ((flags & 0xe0) != 0) return 0;
  std::size_t at = 10;
  if ((flags & 0x04) != 0) {
    if (at + 2 > h.size()) return 0;
    at += 2 + (static_cast<unsigned char>(h[at]) | static_cast<std::size_t>(static_cast<unsigned char>(h[at + 1])) << 8);
  }
  for (const unsigned field : {0x08u, 0x10u}) {
    if ((flags & field) == 0) continue;
    const std::size_t zero = at < h.size() ? h.find('\0', at) : std::string::npos;
    if (zero == std::string::npos) return 0;
    at = zero + 1;
  }
  if ((flags & 0x02) != 0) at += 2;
  return at < h.size() ? at : 0;
}

// The bytes of n symbols: a literal its own, a marker the window's byte it names (byte[] holds
// both: the 256 literals, then the window at kMarker).  o may be the symbols' own memory from
// 2 x kWindow bytes before s on (each byte is written after its symbol is read).
void resolve_symbols(const std::uint16_t* s, std::size_t n, const std::uint8_t* byte, std::uint8_t* o) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // 16 symbols at a time: their low bytes, then the one or two markers among them put right;
  // more markers go through the table.
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
    const unsigned markers = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
    if (markers == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(a, b));
    } else if (const unsigned two = markers & (markers - 1); (two & (two - 1)) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(a, b));
      for (unsigned m = markers; m != 0; m &= m - 1) {
        const unsigned j = static_cast<unsigned>(__builtin_ctz(m));
        o[i + j] = byte[s[i + j]];
      }
    } else {
      for (std::size_t j = i; j < i + 16; ++j) o[j] = byte[s[j]];
    }
  }
#endif
  for (; i < n; ++i) o[i] = byte[s[i]];
}

// The chunks' buffers (symbols, compressed bytes) a decoder leaves, kept for the decoders made later
// in the process in place of being freed, as the pieces' buffers are (keep_piece_buffer): freed
// while the run's threads are about, each costs all their cores a flush of the address cache.
struct KeptChunkBuffers {
  std::mutex mutex;
  std::vector<deflate::SymbolBuffer> symbols;
  std::vector<std::vector<std::uint8_t>> in;
};

// Never destroyed: what it holds goes with the process.
KeptChunkBuffers& kept_chunk_buffers() {
  static KeptChunkBuffers* const kept = new KeptChunkBuffers;
  return *kept;
}

// The bytes of the symbols for resolve_symbols: the 256 literals, then the window at kMarker.
void symbol_bytes(const std::string& window, std::uint8_t* byte) {
  for (unsigned i = 0; i < 256; ++i) byte[i] = static_cast<std::uint8_t>(i);
  std::memcpy(byte + deflate::kMarker, window.data(), deflate::kWindow);
}

}  // namespace

std::uint32_t crc32_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b) {
  return multiply_mod(x_to_8n(length_b), crc_a) ^ crc_b;
}

// The whole stream for a one-thread decoder started before it is known whether it is wanted: the
// compressed pieces the owner holds, reading more of them as needed (the owner's reading keeps
// them for its own use), until open() or shut().  Once open, past the pieces it reads the stream
// itself and lets go of the pieces it has passed; once shut, it ends (the decoder is dropped).
// Whatever the owner's look reads, the decoder reads on: it never waits for the look, but at the
// stream's end while it is not known.
class ParallelGzipSource::HeldBack final : public ByteSource {
 public:
  static constexpr std::size_t kWaitingRead = std::size_t{32} << 10;
  explicit HeldBack(ParallelGzipSource& owner) : owner_(owner) {}
  SourceRead read(char* buf, std::size_t n) override {
    for (;;) {
      State state;
      {
        std::lock_guard lock(mutex_);
        state = state_;
      }
      if (state == State::kShut) return {0, SourceStatus::kEnd};
      // Small reads while it is not known: once shut, the decoder has little left to decode
      // before it stops, and the owner, who waits for it, goes on soon.
      const std::size_t most = state == State::kOpen ? n : std::min(n, kWaitingRead);
      const std::size_t got = owner_.copy_held(pos_, buf, most, state == State::kOpen);
      if (got > 0) {
        pos_ += got;
        return {got, SourceStatus::kOk};
      }
      // Past the pieces: no piece is added once open (the owner reads no more).
      if (state == State::kOpen) return owner_.in_->read(buf, n);
      if (!owner_.read_piece_at(pos_)) {
        // The stream ended (or failed) within the pieces: what follows is the stream's once open.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return state_ != State::kWaiting; });
      }
    }
  }
  std::string failure() const override {
    std::lock_guard lock(mutex_);
    return state_ == State::kOpen ? owner_.in_->failure() : std::string();
  }
  void open() { set(State::kOpen); }
  void shut() { set(State::kShut); }

 private:
  enum class State { kWaiting, kOpen, kShut };
  void set(State s) {
    {
      std::lock_guard lock(mutex_);
      state_ = s;
    }
    changed_.notify_all();
  }
  ParallelGzipSource& owner_;
  std::uint64_t pos_ = 0;  // the stream's bytes given
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kWaiting;
};

ParallelGzipSource::ParallelGzipSource(std::unique_ptr<ByteSource> compressed, int threads, std::size_t chunk_bytes,
                                       std::size_t min_bytes)
    : in_(std::move(compressed)),
      chunk_bytes_(std::max<std::size_t>(chunk_bytes, 64)),
      holding_limit_(static_cast<std::size_t>(std::clamp(threads, 1, kMaxThreads)) + kDecodedAhead),
      in_flight_(holding_limit_ + kResolvedAhead) {
  read_pieces(0);
  const std::size_t header = gzip_header_length(stream_bytes(0, chunk_bytes_));
  deflate_start_ = std::uint64_t{header} * 8;
  // A look at the first block in the first quarter chunk: when it goes on past it, the one-thread
  // decoder starts on the stream at once, and the look goes on to the reach meanwhile.
  FirstLook look;
  look.from = deflate_start_;
  std::unique_ptr<ByteSource> ahead;
  const std::size_t reach = first_block_reach();
  if (header > 0 && first_block_goes_past(look, std::min(reach, chunk_bytes_ / 4))) {
    held_back_ = std::make_unique<HeldBack>(*this);
    ahead = std::make_unique<ThreadedSource>(
        std::make_unique<GzipSource>(std::make_unique<ReplaySource>(std::string(), *held_back_)));
  }
  const std::size_t first = std::max<std::size_t>(2, (min_bytes + chunk_bytes_ - 1) / chunk_bytes_);
  read_pieces(first - 1);
  bool large;
  {
    std::lock_guard lock(mutex_);  // the decoder ahead may read pieces meanwhile
    large = !in_ended_ || stream_size_ >= std::max<std::size_t>(min_bytes, 1);
  }
  if (large && header > 0) {
    bool too_long = false;
    if (ahead != nullptr) {
      read_pieces((reach - 1) / chunk_bytes_);
      too_long = first_block_goes_past(look, reach);
    }
    if (!too_long) {
      if (ahead != nullptr) {
        held_back_->shut();
        ahead.reset();
        held_back_.reset();
      }
      if (start_threads(threads)) return;
    }
  }
  if (ahead != nullptr) {
    held_back_->open();
    sequential_ = std::move(ahead);
  } else {
    sequential_ = whole_stream_decoder(*in_);
  }
  stats_.sequential = true;
}

std::unique_ptr<ByteSource> ParallelGzipSource::whole_stream_decoder(ByteSource& rest) {
  return std::make_unique<ThreadedSource>(
      std::make_unique<GzipSource>(std::make_unique<ReplaySource>(stream_bytes(0, ~std::size_t{0}), rest)));
}

std::size_t ParallelGzipSource::first_block_reach() const { return std::max(kMaxReach * chunk_bytes_, kLeastReach); }

bool ParallelGzipSource::first_block_goes_past(FirstLook& look, std::size_t reach) {
  std::vector<std::uint8_t> in;
  append_to(in, 0, reach);
  const std::size_t size = in.size();
  in.resize(size + deflate::kInputPad, 0);
  bool complete;
  {
    std::lock_guard lock(mutex_);
    complete = in_ended_ && size >= stream_size_;
  }
  if (look.from == deflate_start_) look.out.reset_to_window();
  const deflate::Outcome o = look.inflater.run(in.data(), size, look.from, deflate_start_ + 1, look.out, complete, look.in_block);
  if (o.stop != deflate::Stop::kNeedInput) return false;
  look.from = o.resume_bit;
  look.in_block = o.in_block;
  return size >= reach;
}

bool ParallelGzipSource::read_piece_at(std::uint64_t at) {
  read_pieces(static_cast<std::size_t>(at / chunk_bytes_));
  std::lock_guard lock(mutex_);
  return pieces_read_ * chunk_bytes_ > at && !(in_ended_ && at >= stream_size_);
}

std::size_t ParallelGzipSource::copy_held(std::uint64_t at, char* buf, std::size_t n, bool drop) {
  std::size_t got = 0;
  append_stream_bytes(at, n, [&buf, &got](const std::uint8_t* p, std::size_t k) {
    std::memcpy(buf + got, p, k);
    got += k;
  });
  if (drop) {
    std::lock_guard lock(mutex_);
    drop_pieces_before((at + got) / chunk_bytes_);
  }
  return got;
}

void ParallelGzipSource::drop_pieces_before(std::uint64_t piece) {
  while (piece_base_ < piece && !pieces_.empty()) {
    if (spare_pieces_.size() < kSparePieces) spare_pieces_.push_back(std::move(pieces_.front().bytes));
    pieces_.pop_front();
    ++piece_base_;
  }
}

ParallelGzipSource::~ParallelGzipSource() {
  sequential_.reset();
  stop_threads();
  for (std::unique_ptr<char[]>& b : spare_out_) keep_piece_buffer(std::move(b), kOutCapacity);
  KeptChunkBuffers& kept = kept_chunk_buffers();
  std::lock_guard lock(kept.mutex);
  // (A chunk's compressed bytes that read far past its end keep no more than give_back keeps.)
  const auto keep_symbols = [&kept](deflate::SymbolBuffer& symbols) {
    if (symbols.capacity() == 0 || kept.symbols.size() >= kKeptChunkBuffers) return;
    try {
      kept.symbols.push_back(std::move(symbols));
    } catch (const std::bad_alloc&) {
    }
  };
  const auto keep_in = [&kept, this](std::vector<std::uint8_t>& in) {
    if (in.capacity() == 0 || in.capacity() > 2 * chunk_bytes_ || kept.in.size() >= kKeptChunkBuffers) return;
    try {
      kept.in.push_back(std::move(in));
    } catch (const std::bad_alloc&) {
    }
  };
  for (const std::unique_ptr<Chunk>& c : chunks_) {
    for (std::unique_ptr<char[]>& b : c->out) keep_piece_buffer(std::move(b), kOutCapacity);
    keep_symbols(c->symbols);
    keep_in(c->in);
  }
  for (deflate::SymbolBuffer& s : spare_symbols_) keep_symbols(s);
  for (std::vector<std::uint8_t>& in : spare_in_) keep_in(in);
}

bool ParallelGzipSource::start_threads(int threads) {
  const int count = std::clamp(threads, 1, kMaxThreads);
  {
    // The buffers an earlier decoder left, for the first chunks.
    KeptChunkBuffers& kept = kept_chunk_buffers();
    std::lock_guard keeping(kept.mutex);
    std::lock_guard lock(mutex_);
    try {
      while (!kept.symbols.empty() && spare_symbols_.size() < holding_limit_) {
        spare_symbols_.push_back(std::move(kept.symbols.back()));
        kept.symbols.pop_back();
      }
      while (!kept.in.empty() && spare_in_.size() < holding_limit_) {
        spare_in_.push_back(std::move(kept.in.back()));
        kept.in.pop_back();
      }
    } catch (const std::bad_alloc&) {
    }
  }
  try {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
  } catch (const std::exception&) {  // std::system_error, or std::bad_alloc for the stack
    stop_threads();
    std::lock_guard lock(mutex_);
    stop_ = false;
    return false;
  }
  return true;
}

void ParallelGzipSource::stop_threads() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void ParallelGzipSource::give_back(std::vector<std::uint8_t>& in) {
  // A chunk that read far past its end keeps no more than a usual chunk's room.
  if (in.capacity() > 2 * chunk_bytes_) std::vector<std::uint8_t>().swap(in);
  if (in.capacity() > 0) spare_in_.push_back(std::move(in));
  in.clear();
}

void ParallelGzipSource::read_pieces(std::size_t piece) {
  std::lock_guard reading(in_mutex_);
  for (;;) {
    // A dropped piece's buffer, else a new one: its bytes are read over, not cleared first.
    std::unique_ptr<std::uint8_t[]> bytes;
    {
      std::lock_guard lock(mutex_);
      if (in_ended_ || pieces_read_ > piece || stop_) return;
      if (!spare_pieces_.empty()) {
        bytes = std::move(spare_pieces_.back());
        spare_pieces_.pop_back();
      }
    }
    if (bytes == nullptr) bytes.reset(new std::uint8_t[chunk_bytes_]);
    std::size_t got = 0;
    bool ended = false;
    while (got < chunk_bytes_) {
      const SourceRead r = in_->read(reinterpret_cast<char*>(bytes.get() + got), chunk_bytes_ - got);
      if (r.status != SourceStatus::kOk) {
        ended = true;  // the end, or a failure that shows again to the one-thread decoder
        break;
      }
      got += r.bytes;
    }
    std::lock_guard lock(mutex_);
    pieces_.push_back({std::move(bytes), got});
    ++pieces_read_;
    if (ended) {
      in_ended_ = true;
      stream_size_ = (pieces_read_ - 1) * chunk_bytes_ + got;
    }
  }
}

std::string ParallelGzipSource::stream_bytes(std::uint64_t from, std::size_t n) {
  std::string out;
  append_stream_bytes(from, n, [&out](const std::uint8_t* p, std::size_t k) { out.append(reinterpret_cast<const char*>(p), k); });
  return out;
}

void ParallelGzipSource::append_to(std::vector<std::uint8_t>& v, std::uint64_t from, std::size_t n) {
  append_stream_bytes(from, n, [&v](const std::uint8_t* p, std::size_t k) { v.insert(v.end(), p, p + k); });
}

template <typename Append>
void ParallelGzipSource::append_stream_bytes(std::uint64_t from, std::size_t n, Append append) {
  // The pieces found under the lock, copied from outside it (the copy faults in fresh pages):
  // the reader drops only the pieces before its chunk's start, and a piece's bytes stay where
  // they are while the queue grows.
  std::vector<std::pair<const std::uint8_t*, std::size_t>> spans;
  {
    std::lock_guard lock(mutex_);
    std::uint64_t at = from;
    std::size_t done = 0;
    while (done < n) {
      const std::uint64_t k = at / chunk_bytes_;
      if (k < piece_base_ || k - piece_base_ >= pieces_.size()) break;
      const Piece& p = pieces_[k - piece_base_];
      const std::size_t off = static_cast<std::size_t>(at - k * chunk_bytes_);
      if (off >= p.size) break;
      const std::size_t take = std::min(p.size - off, n - done);
      spans.emplace_back(p.bytes.get() + off, take);
      at += take;
      done += take;
    }
  }
  for (const auto& [p, k] : spans) append(p, k);
}

void ParallelGzipSource::work() {
  deflate::MarkedInflater inflater;
  const std::unique_ptr<inflate_state> isal = std::make_unique<inflate_state>();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_) return;
    const bool open = failed_at_ == kNone && last_chunk_ == kNone;
    // The check in stream order.
    if (open && !checking_ && checked_ < next_decode_ && chunks_[checked_ - head_]->state == State::kDecoded) {
      const std::uint64_t v = checked_;
      Chunk& c = *chunks_[v - head_];
      checking_ = true;
      lock.unlock();
      const bool ok = check(v, c, inflater);
      lock.lock();
      checking_ = false;
      if (ok) {
        c.state = State::kAccepted;
        ++checked_;
        if (c.final) last_chunk_ = v;
        // Its compressed bytes are needed again only by ISA-L, for a chunk that kept its last
        // symbols only.
        if (c.symbols.whole()) give_back(c.in);
      } else {
        c.state = State::kFailed;
        failed_at_ = std::min(failed_at_, v);
      }
      if (c.redone) ++stats_.redone;
      // The checker goes on with the next check when there is one: another worker resolves.
      if (ok) work_ready_.notify_one();
      else changed_.notify_one();
      continue;
    }
    // A checked chunk's bytes, for the next few chunks the reader takes only: the buffers of their
    // bytes come beside the symbols' buffers, which go on to the chunks decoded next.
    Chunk* todo = nullptr;
    for (std::uint64_t i = head_; i < std::min(checked_, head_ + kResolvedAhead + 1); ++i) {
      Chunk& c = *chunks_[i - head_];
      if (c.state == State::kAccepted) {
        todo = &c;
        break;
      }
    }
    if (todo != nullptr) {
      todo->state = State::kResolving;
      // The buffers its bytes go to: those of chunks delivered before, as many as there are.
      for (std::uint64_t need = (todo->length + kOutBytes - 1) / kOutBytes; todo->out.size() < need && !spare_out_.empty();) {
        todo->out.push_back(std::move(spare_out_.back()));
        spare_out_.pop_back();
      }
      lock.unlock();
      const bool ok = resolve(*todo, *isal);
      lock.lock();
      give_back(todo->in);
      // Its symbols are not read again: the buffer goes to the next chunk decoded.
      spare_symbols_.push_back(std::move(todo->symbols));
      --holding_;

      todo->state = ok ? State::kResolved : State::kFailed;
      if (!ok) failed_at_ = std::min(failed_at_, todo->index);
      if (todo->index == head_) changed_.notify_one();
      continue;
    }
    // The next chunk.
    if (open && holding_ < holding_limit_ && next_decode_ < head_ + in_flight_ &&
        !(in_ended_ && next_decode_ * chunk_bytes_ > stream_size_)) {
      const std::uint64_t k = next_decode_++;
      ++holding_;
      chunks_.push_back(std::make_unique<Chunk>());
      Chunk& c = *chunks_.back();
      c.index = k;
      // The buffers of a chunk delivered before, kept for the next: no memory is mapped anew.
      if (!spare_symbols_.empty()) {
        c.symbols = std::move(spare_symbols_.back());
        spare_symbols_.pop_back();
      }
      if (!spare_in_.empty()) {
        c.in = std::move(spare_in_.back());
        spare_in_.pop_back();
      }
      lock.unlock();
      decode(k, c, inflater);
      lock.lock();
      c.state = State::kDecoded;
      continue;  // the check it may allow is this worker's next job, or the checker's
    }
    work_ready_.wait(lock);
  }
}

deflate::Outcome ParallelGzipSource::run_chunk(std::uint64_t k, Chunk& c, deflate::MarkedInflater& inflater,
                                               std::uint64_t from) {
  const std::uint64_t stop = std::uint64_t{chunk_bytes_} * 8;
  deflate::SymbolBuffer& ring = c.symbols;
  ring.set_growth(deflate::kWindow + kMaxRatio * chunk_bytes_);
  ring.reserve(deflate::kWindow + 4 * chunk_bytes_);
  ring.reset_to_window();
  bool in_block = false;
  for (;;) {
    const std::size_t size = c.in.size() - deflate::kInputPad;
    bool complete;
    {
      std::lock_guard lock(mutex_);
      if (stop_) return {deflate::Stop::kError, from};  // the reader took another path
      complete = in_ended_ && k * chunk_bytes_ + size >= stream_size_;
    }
    deflate::Outcome o = inflater.run(c.in.data(), size, from, stop, ring, complete, in_block);
    if (o.stop != deflate::Stop::kNeedInput) {
      if (o.stop != deflate::Stop::kError) c.length = ring.decoded();
      return o;
    }
    // A block goes on past the bytes at hand: a quarter chunk more of the stream, up to kMaxReach
    // chunks (and at least kLeastReach bytes) from the chunk's start; a block longer than that is
    // left to the one-thread decoder.
    if (size >= std::max(kMaxReach * chunk_bytes_, kLeastReach)) return {deflate::Stop::kError, o.end_bit};
    const std::uint64_t end = k * chunk_bytes_ + size;
    read_pieces(static_cast<std::size_t>((end + chunk_bytes_ / 4) / chunk_bytes_));
    c.in.resize(size);
    append_to(c.in, end, chunk_bytes_ / 4);
    const bool more = c.in.size() > size;
    c.in.resize(c.in.size() + deflate::kInputPad, 0);
    if (!more && !complete) {
      std::lock_guard lock(mutex_);
      if (!in_ended_) return {deflate::Stop::kError, o.end_bit};  // stopped while reading
    }
    from = o.resume_bit;
    in_block = o.in_block;
  }
}

void ParallelGzipSource::decode(std::uint64_t k, Chunk& c, deflate::MarkedInflater& inflater) {
  read_pieces(static_cast<std::size_t>(k + 1));
  c.in.clear();
  // Room for the chunk and the quarter after it at once: a fresh buffer grown piece by piece would
  // be copied and freed on the way.
  c.in.reserve(chunk_bytes_ + chunk_bytes_ / 4 + deflate::kInputPad);
  append_to(c.in, k * chunk_bytes_, chunk_bytes_ + chunk_bytes_ / 4);
  const std::size_t size = c.in.size();
  c.in.resize(size + deflate::kInputPad, 0);
  const std::uint64_t stop = std::uint64_t{chunk_bytes_} * 8;
  if (k == 0) {
    c.outcome = run_chunk(k, c, inflater, deflate_start_);
    c.found = c.outcome.stop != deflate::Stop::kError;
    c.start = {deflate_start_, 0};
    return;
  }
  // The scan in slices, each followed by a look at whether the reader took another path (a
  // chunk without a block start is scanned whole).
  constexpr std::uint64_t kSlice = std::uint64_t{1} << 16;
  for (std::uint64_t from = 0; from < stop;) {
    const std::uint64_t to = std::min(stop, from + kSlice);
    const auto candidate = deflate::next_block_start(inflater, c.in.data(), size, from, to);
    if (!candidate) {
      from = to;
      std::lock_guard lock(mutex_);
      if (stop_) return;
      continue;
    }
    c.outcome = run_chunk(k, c, inflater, candidate->bit);
    if (c.outcome.stop != deflate::Stop::kError) {
      c.found = true;
      c.start = *candidate;
      return;
    }
    from = candidate->bit + 1;
  }
}

bool ParallelGzipSource::check(std::uint64_t v, Chunk& c, deflate::MarkedInflater& inflater) {
  const std::uint64_t base = v * chunk_bytes_ * 8;
  const std::uint64_t start = v == 0 ? deflate_start_ : carry_bit_;
  if (v == 0) carry_window_.assign(deflate::kWindow, '\0');
  c.start_bit = start;
  c.bytes_before = carry_bytes_;
  c.window = carry_window_;
  const std::size_t size = c.in.size() - deflate::kInputPad;
  const std::uint64_t rel = start - base;  // the chunk before ended at or after this chunk's start
  // Chunk 0 was decoded from its true start already: decoding it again would fail the same way.
  if (v == 0 && !c.found) return false;
  if (!c.found || !deflate::same_block_start(c.in.data(), size, rel, c.start)) {
    c.redone = true;
    c.outcome = run_chunk(v, c, inflater, rel);
    if (c.outcome.stop == deflate::Stop::kError) return false;
  }
  c.final = c.outcome.stop == deflate::Stop::kFinal;
  c.end_bit = base + c.outcome.end_bit;
  // The next chunk's window: the last kWindow bytes up to this chunk's end (the checks run one
  // after another: this is the part of a chunk's work that is not shared out).
  std::string next(deflate::kWindow, '\0');
  // The symbols are as the decoding left them until the chunk is resolved, after this check.
  std::uint8_t byte[65536];
  symbol_bytes(c.window, byte);
  resolve_symbols(c.symbols.data() + c.symbols.size() - deflate::kWindow, deflate::kWindow, byte,
                  reinterpret_cast<std::uint8_t*>(next.data()));
  carry_window_ = std::move(next);
  carry_bytes_ += c.length;
  carry_bit_ = c.end_bit;
  if (c.final) {
    const std::uint64_t at = (c.end_bit + 7) / 8;
    read_pieces(static_cast<std::size_t>((at + 8) / chunk_bytes_));
    const std::string t = stream_bytes(at, 8);
    trailer_ok_ = t.size() == 8;
    if (trailer_ok_) {
      trailer_crc_ = le32(t, 0);
      trailer_length_ = le32(t, 4);
    }
    after_member_ = at + 8;
  }
  return true;
}

bool ParallelGzipSource::resolve(Chunk& c, inflate_state& st) {
  if (!c.symbols.whole() && c.length > kMaxResolvedBytes) return false;
  const std::size_t count = static_cast<std::size_t>((c.length + kOutBytes - 1) / kOutBytes);
  while (c.out.size() < count) {
    std::unique_ptr<char[]> b = kept_piece_buffer(kOutCapacity);
    if (b == nullptr) b.reset(new char[kOutCapacity]);
    c.out.push_back(std::move(b));
  }
  const auto piece = [&c](std::size_t j) {
    return std::min<std::size_t>(kOutBytes, static_cast<std::size_t>(c.length) - j * kOutBytes);
  };
  if (c.symbols.whole()) {
    // Every symbol is there: a literal is its own byte, a marker names one of the window's.
    const std::uint16_t* s = c.symbols.data() + deflate::kWindow;
    if (c.bytes_before < deflate::kWindow) {
      // Less than a window from the member's start: no marker may name a byte before it.
      const std::size_t valid = deflate::kWindow - static_cast<std::size_t>(c.bytes_before);
      for (std::size_t i = 0; i < c.length; ++i) {
        if ((s[i] & deflate::kMarker) != 0 && (s[i] & 0x7fff) < valid) return false;
      }
    }
    std::uint8_t byte[65536];
    symbol_bytes(c.window, byte);
    c.crc = 0;
    for (std::size_t j = 0; j < count; ++j) {
      auto* const o = reinterpret_cast<std::uint8_t*>(c.out[j].get());
      resolve_symbols(s + j * kOutBytes, piece(j), byte, o);
      c.crc = crc32_gzip_refl(c.crc, o, piece(j));
    }
    return true;
  }
  // Only the last symbols are there: ISA-L's inflate from the chunk's start, the window known,
  // exactly c.length bytes.
  isal_inflate_init(&st);
  st.crc_flag = ISAL_GZIP_NO_HDR;
  const std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(c.bytes_before, deflate::kWindow));
  if (window > 0) {
    isal_inflate_set_dict(&st, reinterpret_cast<std::uint8_t*>(c.window.data() + deflate::kWindow - window),
                          static_cast<std::uint32_t>(window));
  }
  const std::uint64_t rel = c.start_bit - c.index * chunk_bytes_ * 8;
  const std::size_t size = c.in.size() - deflate::kInputPad;
  std::size_t at = static_cast<std::size_t>(rel / 8);
  if (at > size) return false;
  if (rel % 8 != 0) {
    st.read_in = static_cast<std::uint64_t>(c.in[at] >> (rel % 8));
    st.read_in_length = static_cast<std::int32_t>(8 - rel % 8);
    ++at;
  }
  st.next_in = c.in.data() + at;
  st.avail_in = static_cast<std::uint32_t>(size - at);
  for (std::size_t j = 0; j < count; ++j) {
    st.next_out = reinterpret_cast<std::uint8_t*>(c.out[j].get());
    st.avail_out = static_cast<std::uint32_t>(piece(j));
    while (st.avail_out > 0) {
      const std::uint32_t room = st.avail_out;
      const int ret = isal_inflate(&st);
      if (ret < 0 || ret == ISAL_NEED_DICT || st.avail_out == room) return false;
    }
  }
  c.crc = st.crc;
  return true;
}

SourceRead ParallelGzipSource::read(char* buf, std::size_t n) { return deliver(buf, n, nullptr); }

SourceRead ParallelGzipSource::take(std::unique_ptr<char[]>& buf, std::size_t most) { return deliver(nullptr, most, &buf); }

SourceRead ParallelGzipSource::deliver(char* buf, std::size_t n, std::unique_ptr<char[]>* swap) {
  for (;;) {
    if (sequential_) return swap != nullptr ? sequential_->take(*swap, n) : sequential_->read(buf, n);
    Chunk* c;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] {
        return failed_at_ == head_ ||
               (!chunks_.empty() && (chunks_.front()->state == State::kResolved || chunks_.front()->state == State::kFailed));
      });
      if (failed_at_ == head_ || chunks_.front()->state == State::kFailed) {
        lock.unlock();
        go_sequential();
        continue;
      }
      c = chunks_.front().get();
    }
    if (c->final && !trailer_checked_) {
      // The member's trailer before any byte of its last chunk.
      if (!trailer_ok_ || trailer_crc_ != crc32_combine(crc_, c->crc, c->length) ||
          trailer_length_ != static_cast<std::uint32_t>(delivered_ + c->length)) {
        go_sequential();
        continue;
      }
      trailer_checked_ = true;
    }
    if (taken_ < c->length) {
      // From the buffer that holds the next byte: handed over whole when it is unread and fits,
      // else copied.
      const std::size_t j = static_cast<std::size_t>(taken_ / kOutBytes);
      const std::size_t off = static_cast<std::size_t>(taken_ % kOutBytes);
      const std::size_t left = std::min<std::size_t>(kOutBytes, static_cast<std::size_t>(c->length - taken_ + off)) - off;
      if (swap != nullptr && off == 0 && left <= n) {
        std::swap(*swap, c->out[j]);
        taken_ += left;
        return {left, SourceStatus::kOk};
      }
      const std::size_t k = std::min(n, left);
      std::memcpy(swap != nullptr ? swap->get() : buf, c->out[j].get() + off, k);
      taken_ += k;
      return {k, SourceStatus::kOk};
    }
    crc_ = crc32_combine(crc_, c->crc, c->length);
    delivered_ += c->length;
    const bool last = c->final;
    const std::uint64_t end_byte = c->end_bit / 8;
    {
      std::lock_guard lock(mutex_);
      for (std::unique_ptr<char[]>& b : chunks_.front()->out) {
        if (spare_out_.size() < kResolvedAhead) spare_out_.push_back(std::move(b));
        else keep_piece_buffer(std::move(b), kOutCapacity);
      }
      if (chunks_.front()->symbols.capacity() > 0) spare_symbols_.push_back(std::move(chunks_.front()->symbols));
      stats_.bytes += c->length;
      chunks_.pop_front();
      ++head_;
      ++stats_.chunks;
      taken_ = 0;
      // The compressed pieces before the next chunk's start are not needed again.
      drop_pieces_before(std::min(head_, end_byte / chunk_bytes_));
    }
    // Room for the next chunk, and a chunk to resolve.
    work_ready_.notify_one();
    work_ready_.notify_one();
    if (last) go_after_member();
  }
}

void ParallelGzipSource::go_sequential() {
  stop_threads();
  const Chunk& c = *chunks_.front();
  GzipResume at;
  at.bit = static_cast<unsigned>(c.start_bit % 8);
  const std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(c.bytes_before, deflate::kWindow));
  at.window = c.window.substr(deflate::kWindow - window);
  at.crc = crc_;
  at.bytes = static_cast<std::uint32_t>(delivered_);
  std::string held = stream_bytes(c.start_bit / 8, ~std::size_t{0});
  chunks_.clear();
  sequential_ = std::make_unique<ThreadedSource>(
      std::make_unique<GzipSource>(std::make_unique<ReplaySource>(std::move(held), *in_), at));
  std::lock_guard lock(mutex_);
  stats_.sequential = true;
}

void ParallelGzipSource::go_after_member() {
  stop_threads();
  std::string held = stream_bytes(after_member_, ~std::size_t{0});
  chunks_.clear();
  sequential_ = std::make_unique<ThreadedSource>(std::make_unique<GzipSource>(std::make_unique<ReplaySource>(std::move(held), *in_), 1));
}

std::string ParallelGzipSource::failure() const { return sequential_ ? sequential_->failure() : std::string(); }

ParallelGzipSource::Stats ParallelGzipSource::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

}  // namespace bead
