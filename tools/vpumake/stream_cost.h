// What bytes of the command stream will cost once deflate has compressed it,
// in sixteenths of a bit, for the parser to weigh copies against literals.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vpumake {

// Deflate's Huffman codes, taken as an order-0 model of the recent stream.
class ByteCosts {
 public:
  ByteCosts();
  // Starts from the byte counts of an earlier parse's stream.
  void Seed(const std::uint8_t* data, std::size_t size);
  void Add(const std::uint8_t* data, std::size_t size);
  int Byte(std::uint8_t value) const { return m_cost[value]; }
  int Varint(std::uint32_t value) const;

 private:
  void Refresh();

  std::array<std::uint32_t, 256> m_count;
  std::uint32_t m_total = 0;
  std::uint32_t m_sinceRefresh = 0;
  std::array<int, 256> m_cost;
};

// The cost of new-content bytes sent as literals. Without `withMatches`, the
// byte's Huffman cost. With it, also deflate's matches: every byte the parser
// looks at counts as part of the stream's recent past, so text that repeats
// nearby (names, padding, records of one layout) is cheap, as it is once it
// goes out as literals.
class LiteralCosts {
 public:
  LiteralCosts(const std::uint8_t* newContent, std::int64_t newSize, const ByteCosts& bytes,
               bool withMatches);

  // Cost of new[i] as a literal; asked for each position once, in increasing order.
  int At(std::int64_t i);

 private:
  void Find(std::int64_t i, std::int64_t v, std::int64_t* length, std::int64_t* distance) const;
  std::uint8_t HistoryByte(std::int64_t i, std::int64_t v, std::int64_t p) const;
  void Insert(std::int64_t v);

  const std::uint8_t* m_new;
  std::int64_t m_newSize;
  const ByteCosts& m_bytes;
  bool m_withMatches;
  std::vector<std::uint8_t> m_history;  // ring of the bytes looked at, by virtual position
  std::vector<std::int64_t> m_head, m_chain;
  std::int64_t m_end = 0;  // virtual positions so far
  int m_matchLeft = 0, m_matchCost = 0;
  bool m_stashed = false;
  std::int64_t m_stashLength = 0, m_stashDistance = 0;
};

}  // namespace vpumake
