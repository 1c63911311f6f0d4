#include "match_finder.h"

#include <algorithm>

#include "suffix_array.h"

namespace vpumake {

MatchFinder::MatchFinder(const Bytes& oldContent, const Bytes& newContent)
    : m_old(oldContent.data()),
      m_oldSize(static_cast<std::int32_t>(oldContent.size())),
      m_new(newContent.data()),
      m_newSize(static_cast<std::int64_t>(newContent.size())),
      m_sa(BuildSuffixArray(m_old, m_oldSize)),
      m_lcp(BuildLcpArray(m_old, m_oldSize, m_sa)),
      m_bucket(kBuckets + 1, m_oldSize) {
  // Suffixes sort by their first two bytes; the one-byte suffix old[n-1] sorts
  // first among those beginning with its byte.
  std::int32_t key = 0;
  for (std::int32_t k = 0; k < m_oldSize; ++k) {
    std::int32_t position = m_sa[k];
    std::int32_t next = position + 1 < m_oldSize ? m_old[position + 1] : 0;
    std::int32_t suffixKey = (m_old[position] << 8) | next;
    while (key <= suffixKey) m_bucket[key++] = k;
  }
}

std::uint32_t MatchFinder::Length(std::int64_t oldPos, std::int64_t newPos,
                                  std::int64_t cap) const {
  if (oldPos < 0 || oldPos >= m_oldSize) return 0;
  std::int64_t limit = std::min<std::int64_t>({m_oldSize - oldPos, m_newSize - newPos, cap});
  std::int64_t n = 0;
  while (n < limit && m_old[oldPos + n] == m_new[newPos + n]) ++n;
  return static_cast<std::uint32_t>(n);
}

// Lexicographic comparison of the new content at `i` with the old suffix at
// `position`, starting after `skip` known-equal bytes; the common length goes
// to *common.
int MatchFinder::Compare(std::int64_t i, std::int32_t position, std::int64_t skip,
                         std::int64_t* common) const {
  std::int64_t limit = std::min<std::int64_t>(m_oldSize - position, m_newSize - i);
  std::int64_t n = skip;
  while (n < limit && m_old[position + n] == m_new[i + n]) ++n;
  *common = n;
  if (n == m_newSize - i) return 0;         // the new content ends: a prefix of the suffix
  if (n == m_oldSize - position) return 1;  // the suffix ends first: it sorts before
  return m_new[i + n] < m_old[position + n] ? -1 : 1;
}

Match MatchFinder::Longest(std::int64_t i, std::int64_t near) const {
  if (i + 1 >= m_newSize) return {};
  // Binary search for the insertion point among the suffixes that share the
  // first two bytes, skipping the prefix both bounds share.
  std::int32_t key = (m_new[i] << 8) | m_new[i + 1];
  std::int32_t first = m_bucket[key], end = m_bucket[key + 1];
  if (first == end) return {};
  std::int32_t lo = first, hi = end;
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
  std::int32_t k = std::min(lo, end - 1);
  std::int64_t lengthK, lengthBefore = 0;
  Compare(i, m_sa[k], 0, &lengthK);
  if (k > first) Compare(i, m_sa[k - 1], 0, &lengthBefore);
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

}  // namespace vpumake
