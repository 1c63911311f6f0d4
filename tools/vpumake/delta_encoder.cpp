// Matching: a suffix array of the old content finds the longest match of the
// new content at each position; beside it two cheap candidates are tried, the
// old cursor itself (new bytes inserted) and the diagonal through the last copy
// (bytes replaced), since most changes between versions are small edits along
// one alignment. Candidates are weighed by the bytes they save against the
// bytes their command costs, with one step of lazy evaluation.
#include "delta_encoder.h"

#include <algorithm>
#include <cstring>

#include "pkg/diff_package.h"
#include "suffix_array.h"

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

namespace {

// Longest copies in one command; the count is cmd >> 2 of a 32-bit word.
constexpr std::uint32_t kMaxCount = 0x3FFFFFFF;

struct Match {
  std::int64_t position = -1;
  std::uint32_t length = 0;
};

class Encoder {
 public:
  Encoder(const Bytes& oldContent, const Bytes& newContent)
      : m_old(oldContent.data()),
        m_oldSize(static_cast<std::int32_t>(oldContent.size())),
        m_new(newContent.data()),
        m_newSize(static_cast<std::int64_t>(newContent.size())) {
    m_sa = BuildSuffixArray(m_old, m_oldSize);
    m_lcp = BuildLcpArray(m_old, m_oldSize, m_sa);
  }

  Bytes Run(DeltaStats* stats) {
    std::int64_t i = 0, literalStart = 0;
    while (i < m_newSize) {
      Match best = BestAt(i, literalStart);
      if (Gain(best, i, literalStart) < kMinGain) {
        ++i;
        continue;
      }
      // One step of lazy evaluation: a clearly better match one byte later wins.
      if (i + 1 < m_newSize) {
        Match next = BestAt(i + 1, literalStart);
        if (Gain(next, i + 1, literalStart) > Gain(best, i, literalStart) + 1) {
          ++i;
          continue;
        }
      }
      // Grow the match backward into the pending literals.
      while (i > literalStart && best.position > 0 &&
             m_old[best.position - 1] == m_new[i - 1] && best.length < kMaxCount) {
        --i;
        --best.position;
        ++best.length;
      }
      EmitLiterals(literalStart, i);
      EmitCopy(best);
      i += best.length;
      literalStart = i;
    }
    EmitLiterals(literalStart, m_newSize);
    m_out.push_back(0);
    if (stats) *stats = m_stats;
    return std::move(m_out);
  }

 private:
  // Tuned on the benchmark pairs (docs/performance.md): a copy must save two
  // bytes; a copy away from the diagonal must save eight more than its move
  // there and twice the move back, or the literals compress better.
  static constexpr int kMinGain = 2;
  static constexpr int kFarGain = 8;
  static constexpr int kBackWeight = 8;  // quarters of the move back

  std::uint32_t MatchLength(std::int64_t oldPos, std::int64_t newPos) const {
    if (oldPos < 0 || oldPos >= m_oldSize) return 0;
    std::int64_t limit = std::min<std::int64_t>({m_oldSize - oldPos, m_newSize - newPos, kMaxCount});
    std::int64_t n = 0;
    while (n < limit && m_old[oldPos + n] == m_new[newPos + n]) ++n;
    return static_cast<std::uint32_t>(n);
  }

  // Bytes a match saves over literals, less what its command costs.
  int Gain(const Match& match, std::int64_t at, std::int64_t literalStart) const {
    if (match.length == 0) return -1;
    std::int64_t move = match.position - m_cursor;
    std::size_t cost = VarintSize(match.length << 2);
    if (move != 0) cost += VarintSize(static_cast<std::uint32_t>(move < 0 ? -move : move));
    // Ending a literal run here costs nothing extra; starting a copy in the
    // middle of one splits it and costs another literal command later.
    (void)at;
    (void)literalStart;
    return static_cast<int>(std::min<std::uint32_t>(match.length, 1 << 20)) -
           static_cast<int>(cost);
  }

  Match BestAt(std::int64_t i, std::int64_t literalStart) const {
    Match best;
    auto consider = [&](std::int64_t position, std::uint32_t length) {
      Match candidate{position, length};
      if (length && Gain(candidate, i, literalStart) > Gain(best, i, literalStart))
        best = candidate;
    };
    // The diagonal through the last copy, and the cursor itself.
    std::int64_t diagonal = m_cursor + (i - literalStart);
    consider(diagonal, MatchLength(diagonal, i));
    if (diagonal != m_cursor) consider(m_cursor, MatchLength(m_cursor, i));
    // The longest match anywhere, at the occurrence nearest the diagonal.
    Match longest = Longest(i, diagonal);
    if (longest.length) {
      // Leaving the diagonal costs a move there and, most likely, one back.
      std::int64_t away = longest.position - diagonal;
      int back = away == 0 ? 0 : static_cast<int>(VarintSize(static_cast<std::uint32_t>(away < 0 ? -away : away)));
      if (Gain(longest, i, literalStart) - back * kBackWeight / 4 >= kFarGain)
        consider(longest.position, longest.length);
    }
    return best;
  }

  // Lexicographic comparison of the new content at `i` with the old suffix at
  // `position`, starting after `skip` known-equal bytes; the common length goes
  // to *common.
  int Compare(std::int64_t i, std::int32_t position, std::int64_t skip, std::int64_t* common) const {
    std::int64_t limit = std::min<std::int64_t>(m_oldSize - position, m_newSize - i);
    std::int64_t n = skip;
    while (n < limit && m_old[position + n] == m_new[i + n]) ++n;
    *common = n;
    if (n == m_newSize - i) return 0;       // the new content ends: a prefix of the suffix
    if (n == m_oldSize - position) return 1;  // the suffix ends first: it sorts before
    return m_new[i + n] < m_old[position + n] ? -1 : 1;
  }

  Match Longest(std::int64_t i, std::int64_t near) const {
    if (m_oldSize == 0) return {};
    // Binary search for the insertion point, skipping the prefix both bounds share.
    std::int32_t lo = 0, hi = m_oldSize;
    std::int64_t lcpLo = 0, lcpHi = 0;
    while (lo < hi) {
      std::int32_t mid = lo + (hi - lo) / 2;
      std::int64_t common;
      int order = Compare(i, m_sa[mid], std::min(lcpLo, lcpHi), &common);
      if (order == 0) {
        lo = mid;
        lcpLo = common;
        break;
      }
      if (order > 0) {
        lo = mid + 1;
        lcpLo = common;
      } else {
        hi = mid;
        lcpHi = common;
      }
    }
    // The longest match is next to the insertion point.
    std::int32_t k = std::min(lo, m_oldSize - 1);
    std::int64_t lengthK, lengthBefore = 0;
    Compare(i, m_sa[k], 0, &lengthK);
    if (k > 0) Compare(i, m_sa[k - 1], 0, &lengthBefore);
    if (lengthBefore > lengthK) {
      --k;
      lengthK = lengthBefore;
    }
    if (lengthK == 0) return {};
    // Among the suffixes sharing that length, take the one nearest `near`.
    std::int32_t bestK = k;
    auto distance = [&](std::int32_t index) {
      std::int64_t d = m_sa[index] - near;
      return d < 0 ? -d : d;
    };
    constexpr int kScan = 48;
    for (std::int32_t j = k, steps = 0; j > 0 && m_lcp[j] >= lengthK && steps < kScan; --j, ++steps)
      if (distance(j - 1) < distance(bestK)) bestK = j - 1;
    for (std::int32_t j = k + 1, steps = 0; j < m_oldSize && m_lcp[j] >= lengthK && steps < kScan;
         ++j, ++steps)
      if (distance(j) < distance(bestK)) bestK = j;
    return {m_sa[bestK], static_cast<std::uint32_t>(std::min<std::int64_t>(lengthK, kMaxCount))};
  }

  void EmitLiterals(std::int64_t from, std::int64_t to) {
    while (from < to) {
      std::uint32_t count = static_cast<std::uint32_t>(std::min<std::int64_t>(to - from, kMaxCount));
      AppendVarint(&m_out, (count << 2) | pkg::kCmdLiteral);
      m_out.insert(m_out.end(), m_new + from, m_new + from + count);
      ++m_stats.literals;
      m_stats.literalBytes += count;
      from += count;
    }
  }

  void EmitCopy(const Match& match) {
    std::int64_t move = match.position - m_cursor;
    if (move == 0) {
      AppendVarint(&m_out, (match.length << 2) | pkg::kCmdCopy);
    } else if (move > 0) {
      AppendVarint(&m_out, (match.length << 2) | pkg::kCmdForward);
      AppendVarint(&m_out, static_cast<std::uint32_t>(move));
    } else {
      AppendVarint(&m_out, (match.length << 2) | pkg::kCmdBackward);
      AppendVarint(&m_out, static_cast<std::uint32_t>(-move));
    }
    m_cursor = match.position + match.length;
    ++m_stats.copies;
    m_stats.copiedBytes += match.length;
  }

  const std::uint8_t* m_old;
  std::int32_t m_oldSize;
  const std::uint8_t* m_new;
  std::int64_t m_newSize;
  std::vector<std::int32_t> m_sa, m_lcp;
  std::int64_t m_cursor = 0;
  Bytes m_out;
  DeltaStats m_stats;
};

}  // namespace

Bytes EncodeDelta(const Bytes& oldContent, const Bytes& newContent, DeltaStats* stats) {
  Encoder encoder(oldContent, newContent);
  return encoder.Run(stats);
}

}  // namespace vpumake
