#include "stream_cost.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vpumake {
namespace {

constexpr std::int64_t kWindow = 32768;  // deflate's
constexpr std::int64_t kMaxMatch = 258;
constexpr std::int64_t kRing = 2 * kWindow;
constexpr int kHashBits = 16;
constexpr int kChainDepth = 32;

std::uint32_t Hash(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  std::uint32_t v = a | (b << 8) | (c << 16) | (std::uint32_t{d} << 24);
  return (v * 2654435761u) >> (32 - kHashBits);
}

}  // namespace

ByteCosts::ByteCosts() {
  // Counts start at one, not zero, so Refresh never divides by zero; 256 equal counts give eight
  // bits a byte.
  m_count.fill(1);
  m_total = 256;
  m_cost.fill(8 * 16);
}

void ByteCosts::Seed(const std::uint8_t* data, std::size_t size) {
  std::array<std::uint64_t, 256> counts{};
  for (std::size_t k = 0; k < size; ++k) ++counts[data[k]];
  m_total = 0;
  for (int b = 0; b < 256; ++b) {
    m_count[b] = static_cast<std::uint32_t>(1 + counts[b] * 32768 / std::max<std::size_t>(size, 1));
    m_total += m_count[b];
  }
  Refresh();
}

void ByteCosts::Add(const std::uint8_t* data, std::size_t size) {
  for (std::size_t k = 0; k < size; ++k) ++m_count[data[k]];
  m_total += static_cast<std::uint32_t>(size);
  m_sinceRefresh += static_cast<std::uint32_t>(size);
  if (m_sinceRefresh >= 4096) Refresh();
}

int ByteCosts::Varint(std::uint32_t value) const {
  int cost = 0;
  while (value >= 0x80) {
    // The low seven bits go first, with the high bit set while more follow: 300 is priced as bytes
    // 0xAC and 0x02.
    cost += m_cost[(value & 0x7F) | 0x80];
    value >>= 7;
  }
  return cost + m_cost[value];
}

// About the span of a few deflate blocks counts, older bytes fade.
void ByteCosts::Refresh() {
  m_sinceRefresh = 0;
  if (m_total > (1u << 16)) {
    m_total = 0;
    for (auto& count : m_count) {
      // Rounding up keeps each count at least one, and the total is summed again to match the
      // rounded counts.
      count = (count + 1) / 2;
      m_total += count;
    }
  }
  for (int b = 0; b < 256; ++b) {
    double bits = std::log2(static_cast<double>(m_total) / m_count[b]);
    // A byte making up a quarter of the total costs log2(4) = 2 bits, stored as 32. Deflate's
    // codes are 1 to 15 bits long.
    m_cost[b] = static_cast<int>(std::clamp(bits, 1.0, 15.0) * 16);
  }
}

LiteralCosts::LiteralCosts(const std::uint8_t* newContent, std::int64_t newSize,
                           const ByteCosts& bytes, bool withMatches)
    : m_new(newContent), m_newSize(newSize), m_bytes(bytes), m_withMatches(withMatches) {
  if (m_withMatches) {
    m_history.resize(kRing);
    m_head.assign(std::size_t{1} << kHashBits, -1);
    m_chain.assign(kWindow, -1);
  }
}

int LiteralCosts::At(std::int64_t i) {
  int huffman = m_bytes.Byte(m_new[i]);
  if (!m_withMatches) return huffman;
  // Virtual positions count the bytes asked for, so they part from i where the caller skips
  // content.
  std::int64_t v = m_end++;
  m_history[v % kRing] = m_new[i];
  // The hash covers four bytes, so a position can be indexed only once the three after it are
  // stored.
  if (v >= 3) Insert(v - 3);
  if (m_matchLeft > 0) {
    --m_matchLeft;
    return std::min(huffman, m_matchCost);
  }
  std::int64_t length, distance;
  if (m_stashed) {
    m_stashed = false;
    length = m_stashLength;
    distance = m_stashDistance;
  } else {
    Find(i, v, &length, &distance);
  }
  // Deflate's lazy matching: a longer match one byte on wins, this byte goes as a literal.
  if (length >= 4 && i + 1 < m_newSize) {
    Find(i + 1, v + 1, &m_stashLength, &m_stashDistance);
    if (m_stashLength > length) {
      m_stashed = true;
      return huffman;
    }
  }
  if (length < 4) return huffman;
  // Length and distance codes with their extra bits, as measured on command streams.
  int bits = 9 + (length > 10) + (length > 18) + (length > 34) + (length > 66);
  for (std::int64_t d = distance; d > 0; d >>= 1) ++bits;
  // The match's price is spread over its bytes: length 8 at distance 100 takes 9 + 7 = 16 bits, so
  // each byte costs 32.
  m_matchCost = static_cast<int>(bits * 16 / length);
  m_matchLeft = static_cast<int>(length) - 1;
  return std::min(huffman, m_matchCost);
}

// Byte at virtual position p, for a match of new[i..] placed at virtual position v.
std::uint8_t LiteralCosts::HistoryByte(std::int64_t i, std::int64_t v, std::int64_t p) const {
  // A match may run into bytes not stored yet; those are read from the new content itself, which
  // lets a run match its own start.
  return p < m_end ? m_history[p % kRing] : m_new[i + (p - v)];
}

// The longest match of new[i..], at virtual position v, among the recent bytes.
void LiteralCosts::Find(std::int64_t i, std::int64_t v, std::int64_t* length,
                        std::int64_t* distance) const {
  *length = 0;
  *distance = 0;
  if (i + 4 > m_newSize) return;
  std::int64_t limit = std::min(m_newSize - i, kMaxMatch);
  std::int64_t p = m_head[Hash(m_new[i], m_new[i + 1], m_new[i + 2], m_new[i + 3])];
  // Stopping short of the full window leaves room for a longest match, as zlib does. The depth
  // limit bounds the time spent on repetitive data.
  for (int depth = 0; p >= 0 && p < v && v - p <= kWindow - kMaxMatch - 4 && depth < kChainDepth;
       ++depth) {
    std::int64_t n = 0;
    while (n < limit && HistoryByte(i, v, p + n) == m_new[i + n]) ++n;
    // Chains go from newest to oldest, so on equal lengths the nearer match, cheaper in distance
    // bits, stays.
    if (n > *length) {
      *length = n;
      *distance = v - p;
      if (n == limit) break;
    }
    std::int64_t next = m_chain[p % kWindow];
    if (next >= p) break;
    p = next;
  }
}

void LiteralCosts::Insert(std::int64_t v) {
  std::uint32_t h = Hash(m_history[v % kRing], m_history[(v + 1) % kRing],
                         m_history[(v + 2) % kRing], m_history[(v + 3) % kRing]);
  m_chain[v % kWindow] = m_head[h];
  m_head[h] = v;
}

}  // namespace vpumake
