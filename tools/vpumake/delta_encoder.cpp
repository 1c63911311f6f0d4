// The parses differ in how they price the stream, and no one pricing suits
// every kind of content: in programs, changed code is cheapest as many short
// copies between literals; in record files, new records compress well as
// literals because their fields repeat within deflate's window, and a short
// copy among them costs more than the literals it replaces. The first parse
// runs to the end and leaves checkpoints (the compressed size of its stream
// up to each sixteenth of the new content); a later parse that falls clearly
// behind at a checkpoint is abandoned, so a pricing that does not fit costs
// little time.
#include "delta_encoder.h"

#include <zlib.h>

#include <algorithm>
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

namespace {

const ParseOptions kParses[] = {
    {"code", false, 4, 0},
    {"records", true, 7, 8},
};

constexpr int kCheckpoints = 16;
constexpr std::int64_t kMinCheckpointSpan = 256 * 1024;
constexpr std::uint64_t kBehindFraction = 32;  // abandoned when more than 1/32 behind

// Compressed sizes of a stream up to successive checkpoints of the new content.
class Checkpoints {
 public:
  explicit Checkpoints(std::int64_t newSize)
      : m_span(std::max(newSize / kCheckpoints, kMinCheckpointSpan)) {}

  // Records the checkpoints passed; false once zlib fails.
  bool Pass(std::int64_t position, const Bytes& stream) {
    while (position >= m_span * static_cast<std::int64_t>(m_sizes.size() + 1)) {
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

}  // namespace

Bytes EncodeDelta(const Bytes& oldContent, const Bytes& newContent, DeltaStats* stats,
                  Bytes* compressed) {
  MatchFinder finder(oldContent, newContent);
  const std::int64_t newSize = static_cast<std::int64_t>(newContent.size());
  Checkpoints yardstick(newSize);
  Bytes best, bestCompressed;
  DeltaStats bestStats;
  bool first = true;
  for (const ParseOptions& options : kParses) {
    Checkpoints mine(newSize);
    bool zlibFailed = false;
    ParseProgress progress = [&](std::int64_t position, const Bytes& stream) {
      Checkpoints& record = first ? yardstick : mine;
      if (!record.Pass(position, stream)) {
        zlibFailed = true;
        return false;
      }
      return first || !mine.Behind(yardstick);
    };
    Bytes stream, streamCompressed;
    DeltaStats streamStats;
    bool finished = ParseDelta(finder, options, progress, &stream, &streamStats);
    if (zlibFailed || (finished && !Compress9(stream.data(), stream.size(), &streamCompressed)))
      return {};
    first = false;
    if (!finished) continue;
    if (best.empty() || streamCompressed.size() < bestCompressed.size()) {
      best = std::move(stream);
      bestCompressed = std::move(streamCompressed);
      bestStats = streamStats;
      bestStats.parse = options.name;
    }
  }
  if (stats) *stats = bestStats;
  if (compressed) *compressed = std::move(bestCompressed);
  return best;
}

}  // namespace vpumake
