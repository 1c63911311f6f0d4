/*
 * Sorts all suffixes of a byte string and measures how much neighbours in that order share.
 * BuildSuffixArray turns the bytes into integers with a sentinel and runs Sais::Sort, whose result
 * BuildLcpArray needs as input. Sort places a few chosen suffixes (LMS) and induces the rest from
 * them, twice: first to order and name the LMS substrings, then, once the string of names is
 * sorted, to get the final order. The output array doubles as workspace throughout.
 */
#include "suffix_array.h"

#include <algorithm>

namespace vpumake {
namespace {

// The induced sorting of Nong, Zhang and Chan over an integer string whose last
// symbol is a unique smallest sentinel.
class Sais {
 public:
  // Symbols must lie in 0..k-1, and `sa` must have room for n entries.
  static void Sort(const std::int32_t* s, std::int32_t* sa, std::int32_t n, std::int32_t k) {
    std::vector<std::uint8_t> stype(n);
    stype[n - 1] = true;
    if (n >= 2) stype[n - 2] = false;
    // A suffix is S-type when smaller than the one after it, otherwise L-type. Equal symbols take
    // the type of their right neighbour, hence the backward scan.
    for (std::int32_t i = n - 3; i >= 0; --i)
      stype[i] = s[i] < s[i + 1] || (s[i] == s[i + 1] && stype[i + 1]);
    auto isLms = [&](std::int32_t i) { return i > 0 && stype[i] && !stype[i - 1]; };
    std::vector<std::int32_t> bucket(k);

    Buckets(s, n, k, bucket.data(), true);
    std::fill(sa, sa + n, -1);
    for (std::int32_t i = 1; i < n; ++i)
      if (isLms(i)) sa[--bucket[s[i]]] = i;
    InduceL(stype, sa, s, n, k, bucket.data());
    InduceS(stype, sa, s, n, k, bucket.data());

    // Name the sorted LMS substrings.
    std::int32_t n1 = 0;
    for (std::int32_t i = 0; i < n; ++i)
      if (isLms(sa[i])) sa[n1++] = sa[i];
    std::fill(sa + n1, sa + n, -1);
    std::int32_t name = 0, previous = -1;
    for (std::int32_t i = 0; i < n1; ++i) {
      std::int32_t position = sa[i];
      bool differs = false;
      for (std::int32_t d = 0; d < n; ++d) {
        // The unique sentinel forces a difference before either index can pass the end.
        if (previous == -1 || s[position + d] != s[previous + d] ||
            stype[position + d] != stype[previous + d]) {
          differs = true;
          break;
        }
        if (d > 0 && (isLms(position + d) || isLms(previous + d))) break;
      }
      if (differs) {
        ++name;
        previous = position;
      }
      // Two LMS positions are never adjacent, so halving gives each its own slot and keeps text
      // order.
      sa[n1 + position / 2] = name - 1;
    }
    // Packs the names against the end of the array; going backward never overwrites an unread one.
    for (std::int32_t i = n - 1, j = n - 1; i >= n1; --i)
      if (sa[i] >= 0) sa[j--] = sa[i];

    // Sort the reduced string, recursively when names repeat.
    std::int32_t* s1 = sa + n - n1;
    std::int32_t* sa1 = sa;
    // With all names distinct, each name is already its suffix's rank. Otherwise the recursion
    // works on at most half the length, which keeps the total time linear.
    if (name < n1)
      Sort(s1, sa1, n1, name);
    else
      for (std::int32_t i = 0; i < n1; ++i) sa1[s1[i]] = i;

    // Induce the whole order from the sorted LMS suffixes.
    Buckets(s, n, k, bucket.data(), true);
    // The names are used up, so their space now holds the LMS positions in text order, to
    // translate ranks back into positions.
    for (std::int32_t i = 1, j = 0; i < n; ++i)
      if (isLms(i)) s1[j++] = i;
    for (std::int32_t i = 0; i < n1; ++i) sa1[i] = s1[sa1[i]];
    std::fill(sa + n1, sa + n, -1);
    for (std::int32_t i = n1 - 1; i >= 0; --i) {
      std::int32_t j = sa[i];
      // Cleared before the write because the target slot can be this very one; it is never a lower
      // one, so unread entries survive.
      sa[i] = -1;
      sa[--bucket[s[j]]] = j;
    }
    InduceL(stype, sa, s, n, k, bucket.data());
    InduceS(stype, sa, s, n, k, bucket.data());
  }

 private:
  static void Buckets(const std::int32_t* s, std::int32_t n, std::int32_t k, std::int32_t* bucket,
                      bool ends) {
    std::fill(bucket, bucket + k, 0);
    for (std::int32_t i = 0; i < n; ++i) ++bucket[s[i]];
    std::int32_t sum = 0;
    for (std::int32_t i = 0; i < k; ++i) {
      sum += bucket[i];
      // Counts 1, 2, 3 give starts 0, 1, 3 or ends 1, 3, 6, each end being one past the bucket.
      bucket[i] = ends ? sum : sum - bucket[i];
    }
  }
  static void InduceL(const std::vector<std::uint8_t>& stype, std::int32_t* sa,
                      const std::int32_t* s, std::int32_t n, std::int32_t k, std::int32_t* bucket) {
    Buckets(s, n, k, bucket, false);
    for (std::int32_t i = 0; i < n; ++i) {
      std::int32_t j = sa[i] - 1;
      // An L-type suffix sorts after its right neighbour, so it lands ahead of this scan and is
      // visited in turn. InduceS mirrors this from the right, filling buckets from their ends.
      if (sa[i] > 0 && !stype[j]) sa[bucket[s[j]]++] = j;
    }
  }
  static void InduceS(const std::vector<std::uint8_t>& stype, std::int32_t* sa,
                      const std::int32_t* s, std::int32_t n, std::int32_t k, std::int32_t* bucket) {
    Buckets(s, n, k, bucket, true);
    for (std::int32_t i = n - 1; i >= 0; --i) {
      std::int32_t j = sa[i] - 1;
      if (sa[i] > 0 && stype[j]) sa[--bucket[s[j]]] = j;
    }
  }
};

}  // namespace

// For "banana" the result is 5, 3, 1, 0, 4, 2; empty input gives an empty array.
std::vector<std::int32_t> BuildSuffixArray(const std::uint8_t* data, std::int32_t n) {
  // Symbols shifted by one so that 0 is the sentinel.
  std::vector<std::int32_t> text(n + 1);
  for (std::int32_t i = 0; i < n; ++i) text[i] = data[i] + 1;
  text[n] = 0;
  std::vector<std::int32_t> sa(n + 1);
  Sais::Sort(text.data(), sa.data(), n + 1, 257);
  sa.erase(sa.begin());  // the sentinel's suffix comes first
  return sa;
}

std::vector<std::int32_t> BuildLcpArray(const std::uint8_t* data, std::int32_t n,
                                        const std::vector<std::int32_t>& sa) {
  std::vector<std::int32_t> rank(n), lcp(n, 0);
  for (std::int32_t k = 0; k < n; ++k) rank[sa[k]] = k;
  std::int32_t h = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    if (rank[i] > 0) {
      std::int32_t j = sa[rank[i] - 1];
      while (i + h < n && j + h < n && data[i + h] == data[j + h]) ++h;
      lcp[rank[i]] = h;
      // Dropping the first byte shortens the match by at most one, so the next suffix resumes
      // there instead of at zero. In "banana", "anana" shares 3 bytes with "ana", and "nana" then
      // starts comparing at 2.
      if (h > 0) --h;
    } else {
      h = 0;
    }
  }
  return lcp;
}

}  // namespace vpumake
