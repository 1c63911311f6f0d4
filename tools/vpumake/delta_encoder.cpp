// The parses differ in how they price the stream, and no one pricing suits
// every kind of content: in programs, changed code is cheapest as many short
// copies between literals; in record files, new records compress well as
// literals because their fields repeat within deflate's window, and a short
// copy among them costs more than the literals it replaces. The first parse
// runs to the end and leaves checkpoints (the compressed size of its stream
// up to each of the first sixteenths of the new content); a later parse that
// falls clearly behind at a checkpoint is abandoned, so a pricing that does
// not fit costs little time. The first parse always finishes. A last parse
// prices like the first but starts from the byte statistics of the first
// parse's whole stream, the entropy deflate will really meet, where the first
// had to begin from flat costs and learn them on the way.
#include "delta_encoder.h"

#include <zlib.h>
#ifdef VPUMAKE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "match_finder.h"
#include "optimal_parser.h"

namespace vpumake {

void AppendVarint(Bytes* out, std::uint32_t value) {
  while (value >= 0x80) {
    out->push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<std::uint8_t>(value));
}

std::size_t VarintSize(std::uint32_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

bool Compress9(const std::uint8_t* data, std::size_t size, Bytes* out) {
  uLongf length = compressBound(static_cast<uLong>(size));
  out->assign(length, 0);
  if (compress2(out->data(), &length, data, static_cast<uLong>(size), 9) != Z_OK) return false;
  out->resize(length);
  return true;
}

bool CompressCommands(const std::uint8_t* data, std::size_t size, Bytes* out) {
#ifdef VPUMAKE_LIBDEFLATE
  // Level 12 is libdeflate's near-optimal parse: a few percent below zlib's
  // level 9 on command streams, at a few tens of milliseconds a megabyte.
  struct Free {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  std::unique_ptr<libdeflate_compressor, Free> compressor(libdeflate_alloc_compressor(12));
  if (!compressor) return false;
  out->assign(libdeflate_zlib_compress_bound(compressor.get(), size), 0);
  const std::size_t length =
      libdeflate_zlib_compress(compressor.get(), data, size, out->data(), out->size());
  if (length == 0) return false;
  out->resize(length);
  return true;
#else
  return Compress9(data, size, out);
#endif
}

const char* CommandCompressor() {
#ifdef VPUMAKE_LIBDEFLATE
  return "libdeflate 12";
#else
  return "zlib 9";
#endif
}

namespace {

// Tuned on the benchmark pairs (docs/performance.md). For programs, literals
// at their Huffman cost and cheap literal commands, so that changed code goes
// out as many short copies; for record files, literals that repeat within
// deflate's window are cheap, and a copy costs a byte more than its command
// bytes for the repeats it breaks in the deflated stream.
struct Pricing {
  ParseOptions options;
  bool seeded;  // its costs start from the first parse's stream
};
const Pricing kParses[] = {
    {{"code", false, 4, 0}, false},
    {{"records", true, 7, 8}, false},
    {{"code, seeded", false, 4, 0}, true},
};

// Checkpoints every sixteenth of the new content over the first quarter: a
// pricing that does not fit shows it early.
constexpr std::int64_t kCheckpointParts = 16;
constexpr std::size_t kCheckpoints = 4;
constexpr std::int64_t kMinCheckpointSpan = 256 * 1024;
constexpr std::uint64_t kBehindFraction = 32;  // abandoned when more than 1/32 behind

// Compressed sizes of a stream up to successive checkpoints of the new content.
class Checkpoints {
 public:
  explicit Checkpoints(std::int64_t newSize)
      : m_span(std::max(newSize / kCheckpointParts, kMinCheckpointSpan)) {}

  // Records the checkpoints passed; false once zlib fails.
  bool Pass(std::int64_t position, const Bytes& stream) {
    while (m_sizes.size() < kCheckpoints &&
           position >= m_span * static_cast<std::int64_t>(m_sizes.size() + 1)) {
      if (!Compress9(stream.data() + m_compressedUpTo, stream.size() - m_compressedUpTo,
                     &m_scratch))
        return false;
      m_compressedUpTo = stream.size();
      m_total += m_scratch.size();
      m_sizes.push_back(m_total);
    }
    return true;
  }
  // Whether this stream is clearly larger than the yardstick at a checkpoint both passed.
  bool Behind(const Checkpoints& yardstick) const {
    std::size_t k = std::min(m_sizes.size(), yardstick.m_sizes.size());
    if (k == 0) return false;
    std::uint64_t ours = m_sizes[k - 1], theirs = yardstick.m_sizes[k - 1];
    return ours > theirs + theirs / kBehindFraction;
  }

 private:
  std::int64_t m_span;
  std::vector<std::uint64_t> m_sizes;
  std::uint64_t m_total = 0;
  std::size_t m_compressedUpTo = 0;
  Bytes m_scratch;
};

struct Candidate {
  Bytes stream, compressed;
  DeltaStats stats;
  bool finished = false, compressedOk = false;
};

}  // namespace

Bytes EncodeDelta(const Bytes& oldContent, const Bytes& newContent, DeltaStats* stats,
                  Bytes* compressed) {
  MatchFinder finder(oldContent, newContent);
  const std::int64_t newSize = static_cast<std::int64_t>(newContent.size());
  std::array<Candidate, std::size(kParses)> candidates;
  // A finished stream is deflated beside the next parse.
  std::vector<std::thread> compressors;
  Checkpoints yardstick(newSize);
  bool zlibFailed = false;
  for (std::size_t k = 0; k < candidates.size() && !zlibFailed; ++k) {
    Checkpoints mine(newSize);
    Checkpoints& record = k == 0 ? yardstick : mine;
    ParseProgress progress = [&](std::int64_t position, const Bytes& stream) {
      if (!record.Pass(position, stream)) {
        zlibFailed = true;
        return false;
      }
      return k == 0 || !mine.Behind(yardstick);
    };
    Candidate& candidate = candidates[k];
    ParseOptions options = kParses[k].options;
    if (kParses[k].seeded) {
      if (!candidates[0].finished) continue;
      options.prior = &candidates[0].stream;
    }
    candidate.finished = ParseDelta(finder, options, progress, &candidate.stream, &candidate.stats);
    candidate.stats.parse = options.name;
    if (!candidate.finished) continue;
    auto deflate = [&candidate] {
      candidate.compressedOk =
          CompressCommands(candidate.stream.data(), candidate.stream.size(), &candidate.compressed);
    };
    try {
      compressors.emplace_back(deflate);
    } catch (const std::system_error&) {
      deflate();
    }
  }
  for (std::thread& compressor : compressors) compressor.join();
  if (zlibFailed) return {};
  Candidate* best = nullptr;
  for (Candidate& candidate : candidates) {
    if (!candidate.finished) continue;
    if (!candidate.compressedOk) return {};
    if (!best || candidate.compressed.size() < best->compressed.size()) best = &candidate;
  }
  if (stats) *stats = best->stats;
  if (compressed) *compressed = std::move(best->compressed);
  return std::move(best->stream);
}

}  // namespace vpumake
