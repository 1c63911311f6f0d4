// Matches of the new content in the old one, for the delta encoder: the
// longest match anywhere, found in a suffix array of the old content, and the
// length of the match at a given alignment.
#pragma once

#include <cstdint>
#include <vector>

#include "bytes.h"

namespace vpumake {

// Longest copies and literals in one command: the count is cmd >> 2 of a 32-bit word.
inline constexpr std::uint32_t kMaxCount = 0x3FFFFFFF;

struct Match {
  std::int64_t position = -1;  // in the old content
  std::uint32_t length = 0;
};

class MatchFinder {
 public:
  // Indexes the old content; both contents must outlive the finder.
  MatchFinder(const Bytes& oldContent, const Bytes& newContent);

  const std::uint8_t* Old() const { return m_old; }
  const std::uint8_t* New() const { return m_new; }
  std::int64_t OldSize() const { return m_oldSize; }
  std::int64_t NewSize() const { return m_newSize; }

  // Length of the common prefix of old[oldPos..] and new[newPos..], at most
  // `cap`; 0 when oldPos is outside the old content.
  std::uint32_t Length(std::int64_t oldPos, std::int64_t newPos,
                       std::int64_t cap = kMaxCount) const;
  // The longest match of new[i..] in the old content (one-byte matches may go
  // unreported); of the occurrences with that length, the one nearest `near`
  // (a move there costs least).
  Match Longest(std::int64_t i, std::int64_t near) const;

 private:
  int Compare(std::int64_t i, std::int32_t position, std::int64_t skip, std::int64_t* common) const;

  const std::uint8_t* m_old;
  std::int32_t m_oldSize;
  const std::uint8_t* m_new;
  std::int64_t m_newSize;
  static constexpr std::int32_t kBuckets = 1 << 16;
  std::vector<std::int32_t> m_sa, m_lcp;
  std::vector<std::int32_t> m_bucket;  // first suffix array index of each two-byte prefix
};

}  // namespace vpumake
