// Powers of one base modulo one modulus for exponents of a bounded length,
// from a table made once: the base to every 4-bit digit at every digit
// position. A power then costs one multiplication per nonzero digit of the
// exponent instead of a square per bit and a multiplication per window; the
// DSA verification raises the same two bases of the maker's key for every
// signature it checks.
#pragma once

#include <gcrypt.h>

#include <cstddef>
#include <vector>

namespace pkg {

class FixedBasePower {
 public:
  // The table of `base` modulo `modulus` for exponents below 2^exponentBits.
  FixedBasePower(gcry_mpi_t base, gcry_mpi_t modulus, unsigned exponentBits);
  ~FixedBasePower();
  FixedBasePower(const FixedBasePower&) = delete;
  FixedBasePower& operator=(const FixedBasePower&) = delete;

  // *result = base^exponent mod modulus; false when the exponent is longer
  // than the table allows.
  bool Power(gcry_mpi_t result, gcry_mpi_t exponent) const;
  // *result = (*result * base^exponent) mod modulus.
  bool MultiplyByPower(gcry_mpi_t result, gcry_mpi_t exponent) const;

 private:
  static constexpr unsigned kDigitBits = 4;
  static constexpr unsigned kDigits = (1u << kDigitBits) - 1;  // nonzero digit values
  gcry_mpi_t m_modulus;
  unsigned m_positions;
  std::vector<gcry_mpi_t> m_table;  // [position * kDigits + digit - 1]
};

}  // namespace pkg
