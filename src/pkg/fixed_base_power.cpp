/*
 * Computes powers by splitting the exponent into 4-bit digits and multiplying one table entry per
 * nonzero digit. The constructor does all the squaring; afterwards the table is only read, until
 * the destructor frees it. For exponent 0x35 the result is base^5 from position 0 times
 * base^(3*16) from position 1.
 */
#include "pkg/fixed_base_power.h"

namespace pkg {

FixedBasePower::FixedBasePower(gcry_mpi_t base, gcry_mpi_t modulus, unsigned exponentBits)
    : m_modulus(gcry_mpi_copy(modulus)),
      m_positions((exponentBits + kDigitBits - 1) / kDigitBits),
      m_table(static_cast<std::size_t>(m_positions) * kDigits, nullptr) {
  const unsigned bits = gcry_mpi_get_nbits(modulus);
  gcry_mpi_t power = gcry_mpi_new(bits);  // base^(16^position)
  gcry_mpi_mod(power, base, m_modulus);
  for (unsigned position = 0; position < m_positions; ++position) {
    // Four squarings raise the running power to its 16th, which moves it to the next digit
    // position.
    if (position > 0)
      for (unsigned square = 0; square < kDigitBits; ++square)
        gcry_mpi_mulm(power, power, power, m_modulus);
    gcry_mpi_t* row = &m_table[static_cast<std::size_t>(position) * kDigits];
    // A copy is needed, because power itself goes on changing in later rounds.
    row[0] = gcry_mpi_copy(power);
    for (unsigned digit = 1; digit < kDigits; ++digit) {
      row[digit] = gcry_mpi_new(bits);
      gcry_mpi_mulm(row[digit], row[digit - 1], power, m_modulus);
    }
  }
  gcry_mpi_release(power);
}

FixedBasePower::~FixedBasePower() {
  for (gcry_mpi_t entry : m_table) gcry_mpi_release(entry);
  gcry_mpi_release(m_modulus);
}

bool FixedBasePower::Power(gcry_mpi_t result, gcry_mpi_t exponent) const {
  gcry_mpi_set_ui(result, 1);
  gcry_mpi_mod(result, result, m_modulus);  // 1 mod 1 is 0
  return MultiplyByPower(result, exponent);
}

bool FixedBasePower::MultiplyByPower(gcry_mpi_t result, gcry_mpi_t exponent) const {
  // An exponent that is too long is refused before result is touched.
  if (gcry_mpi_get_nbits(exponent) > m_positions * kDigitBits) return false;
  for (unsigned position = 0; position < m_positions; ++position) {
    unsigned digit = 0;
    for (unsigned bit = 0; bit < kDigitBits; ++bit)
      if (gcry_mpi_test_bit(exponent, position * kDigitBits + bit)) digit |= 1u << bit;
    // A zero digit stands for a factor of 1 and has no table entry.
    if (digit)
      gcry_mpi_mulm(result, result,
                    m_table[static_cast<std::size_t>(position) * kDigits + digit - 1], m_modulus);
  }
  return true;
}

}  // namespace pkg
