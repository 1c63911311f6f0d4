// Powers from the table of a fixed base against libgcrypt's own modular
// exponentiation.
#include "pkg/fixed_base_power.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include "pkg/gcrypt_init.h"

namespace {

// Owns one libgcrypt number and releases it at the end of the scope, also when an ASSERT leaves
// the test early. Copying is deleted because two owners would release the same number twice.
struct Mpi {
  gcry_mpi_t value;
  explicit Mpi(const char* hex) : value(nullptr) {
    // For the hexadecimal format libgcrypt takes a zero-terminated string and wants 0 as its
    // length.
    EXPECT_EQ(gcry_mpi_scan(&value, GCRYMPI_FMT_HEX, hex, 0, nullptr), 0) << hex;
  }
  Mpi() : value(gcry_mpi_new(1024)) {}
  ~Mpi() { gcry_mpi_release(value); }
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
};

TEST(FixedBasePowerTest, PowersEqualThoseOfTheLibrary) {
  pkg::EnsureGcrypt();
  // A 1024-bit odd modulus and a base above it, so that the table reduces it.
  Mpi modulus(
      "F5422387A66ACB198173F466E987CA692FD2337AF0ED1EC7AA5F2E2088D0742C"
      "2D41DED76317001CA4044115F00AFF09AD59D49B07C35EC2B25088BE17AC391A"
      "F17575D52C232153DF94F0023A0A17CA29D8548DFA08C5F034BAD0BD4511FFAE"
      "6B3C504C6F728D31D1E92AAD9E88382A8A42B050441A747BB71DD84CB01D9EE7");
  // These are the digits of the modulus with a 1 in front, so the base is 2^1024 + modulus and
  // reduces to 2^1024 - modulus.
  Mpi base(
      "1F5422387A66ACB198173F466E987CA692FD2337AF0ED1EC7AA5F2E2088D0742C"
      "2D41DED76317001CA4044115F00AFF09AD59D49B07C35EC2B25088BE17AC391A"
      "F17575D52C232153DF94F0023A0A17CA29D8548DFA08C5F034BAD0BD4511FFAE"
      "6B3C504C6F728D31D1E92AAD9E88382A8A42B050441A747BB71DD84CB01D9EE7");
  // The last argument bounds the exponent at 160 bits, the size of q in DSA.
  const pkg::FixedBasePower table(base.value, modulus.value, 160);
  // The exponents cover zero, one, the step from 15 to 16, the top bit alone, all 160 bits set and
  // an irregular value.
  const char* const exponents[] = {"00",
                                   "01",
                                   "0F",
                                   "10",
                                   "FFFF",
                                   "8000000000000000000000000000000000000000",
                                   "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
                                   "7400AD91528A6C9E891F3F5FCE7496EF4D01BF91"};
  for (const char* hex : exponents) {
    Mpi exponent(hex), expected, power, product;
    gcry_mpi_powm(expected.value, base.value, exponent.value, modulus.value);
    ASSERT_TRUE(table.Power(power.value, exponent.value)) << hex;
    EXPECT_EQ(gcry_mpi_cmp(power.value, expected.value), 0) << hex;
    // Multiplying into a product: base^e * base^e.
    gcry_mpi_set(product.value, expected.value);
    // The product already holds base^e, so the result must be base^(2e), which the next line gets
    // by squaring the expected value in place. The check of the plain power therefore has to come
    // first.
    ASSERT_TRUE(table.MultiplyByPower(product.value, exponent.value)) << hex;
    gcry_mpi_mulm(expected.value, expected.value, expected.value, modulus.value);
    EXPECT_EQ(gcry_mpi_cmp(product.value, expected.value), 0) << hex;
  }
  // This is 2^160, one bit longer than the table was built for, and it must be refused.
  Mpi tooLong("010000000000000000000000000000000000000000"), result;
  EXPECT_FALSE(table.Power(result.value, tooLong.value));
}

}  // namespace
