// A fixed number of bits in 32-bit words (bit n in word n / 32 at n % 32):
// the sets of components, files, packages and parts.
#pragma once

#include <cstdint>
#include <vector>

class BitSet {
 public:
  explicit BitSet(std::uint32_t bits) : m_dwBits(bits), m_words((bits + 31) / 32, 0) {}

  std::uint32_t Size() const { return m_dwBits; }
  // Bits past the size read as clear and are never set.
  bool Test(std::uint32_t n) const { return n < m_dwBits && (m_words[n / 32] >> (n % 32)) & 1; }
  void Set(std::uint32_t n) {
    if (n < m_dwBits) m_words[n / 32] |= 1u << (n % 32);
  }
  void Clear(std::uint32_t n) {
    if (n < m_dwBits) m_words[n / 32] &= ~(1u << (n % 32));
  }
  void ClearAll();
  std::uint32_t Count() const;
  bool Any() const { return Count() != 0; }

  // Set operations on sets of the same size.
  BitSet& operator|=(const BitSet& other);
  BitSet& operator&=(const BitSet& other);
  // This set without the bits of `other`.
  BitSet& Subtract(const BitSet& other);
  bool operator==(const BitSet& other) const = default;

  const std::vector<std::uint32_t>& Words() const { return m_words; }

 private:
  std::uint32_t m_dwBits;
  std::vector<std::uint32_t> m_words;
};
