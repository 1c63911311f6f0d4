/*
 * Whole-set operations that work a word at a time, so Count relies on Set never touching bits past
 * the size.
 */
#include "product/bit_set.h"

#include <bit>
#include <cstddef>

void BitSet::ClearAll() {
  for (std::uint32_t& word : m_words) word = 0;
}

std::uint32_t BitSet::Count() const {
  std::uint32_t count = 0;
  for (std::uint32_t word : m_words) count += static_cast<std::uint32_t>(std::popcount(word));
  return count;
}

BitSet& BitSet::operator|=(const BitSet& other) {
  for (std::size_t i = 0; i < m_words.size() && i < other.m_words.size(); ++i)
    m_words[i] |= other.m_words[i];
  return *this;
}

BitSet& BitSet::operator&=(const BitSet& other) {
  // Words the other set lacks count as 0 and are cleared here, while |= and Subtract leave such
  // words unchanged.
  for (std::size_t i = 0; i < m_words.size(); ++i)
    m_words[i] &= i < other.m_words.size() ? other.m_words[i] : 0;
  return *this;
}

BitSet& BitSet::Subtract(const BitSet& other) {
  for (std::size_t i = 0; i < m_words.size() && i < other.m_words.size(); ++i)
    m_words[i] &= ~other.m_words[i];
  return *this;
}
