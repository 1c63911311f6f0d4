/*
 * Checks a DSA signature against a digest. The signature is split into r and s, both are
 * range-checked, and v = (g^u1 * y^u2 mod p) mod q is computed and compared with r. Both powers
 * come from tables kept for the last key used, which the whole process shares behind one mutex.
 */
#include <gcrypt.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "pkg/dsa.h"
#include "pkg/fixed_base_power.h"
#include "pkg/gcrypt_init.h"
#include "pkg/md5.h"

namespace pkg {
namespace {

std::atomic<std::uint64_t> g_qwExponentiations{0};

struct Mpi {
  gcry_mpi_t value = nullptr;
  Mpi() = default;
  explicit Mpi(unsigned bits) : value(gcry_mpi_new(bits)) {}
  ~Mpi() { gcry_mpi_release(value); }
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
  // An unsigned big-endian integer.
  bool Scan(const std::uint8_t* data, std::size_t length) {
    // Call this once per object: the library stores a newly allocated integer in value and does
    // not release one already there.
    return gcry_mpi_scan(&value, GCRYMPI_FMT_USG, data, length, nullptr) == 0;
  }
  operator gcry_mpi_t() const { return value; }
};

// The tables of the last key's two bases, g and y: one key verifies nearly
// every signature of a run.
struct KeyPowers {
  DsaPublicKey key;
  std::unique_ptr<FixedBasePower> g, y;
};

std::mutex g_powersMutex;
std::unique_ptr<KeyPowers> g_powers;

// v = g^u1 * y^u2 mod p.
void PowerProduct(const DsaPublicKey& key, gcry_mpi_t g, gcry_mpi_t y, gcry_mpi_t p,
                  gcry_mpi_t u1, gcry_mpi_t u2, gcry_mpi_t v) {
  // The lock is held through both powers, since another thread with a different key would
  // otherwise free the tables in use.
  std::lock_guard lock(g_powersMutex);
  if (!g_powers || std::memcmp(&g_powers->key, &key, sizeof key) != 0) {
    // The new set is complete before it replaces the old one, so an exception here leaves g_powers
    // usable.
    auto powers = std::make_unique<KeyPowers>();
    powers->key = key;
    // 160 exponent bits make 40 digit positions of 15 entries, so 600 numbers per table.
    powers->g = std::make_unique<FixedBasePower>(g, p, 8 * kDsaQSize);
    powers->y = std::make_unique<FixedBasePower>(y, p, 8 * kDsaQSize);
    g_powers = std::move(powers);
  }
  // The exponents are below q, so within the tables.
  g_powers->g->Power(v, u1);
  // This must come second: Power overwrites v, while this call multiplies into it.
  g_powers->y->MultiplyByPower(v, u2);
}

}  // namespace

Result DSA_VerifyDigestWithKey(const DsaPublicKey& key, const std::uint8_t* digest,
                               std::size_t digestLength, const std::uint8_t* signature,
                               std::size_t signatureLength) {
  if (signatureLength != kSignatureSize) return ERR_BAD_SIGNATURE;
  EnsureGcrypt();
  Mpi p, q, g, y, h, r, s;
  if (!p.Scan(key.p, kDsaPSize) || !q.Scan(key.q, kDsaQSize) || !g.Scan(key.g, kDsaPSize) ||
      !y.Scan(key.y, kDsaPSize) || !h.Scan(digest, digestLength) ||
      !r.Scan(signature, kDsaQSize) || !s.Scan(signature + kDsaQSize, kDsaQSize))
    return ERR_BAD_SIGNATURE;
  // 0 < r < q and 0 < s < q, before any exponentiation.
  if (gcry_mpi_cmp_ui(r, 0) <= 0 || gcry_mpi_cmp(r, q) >= 0) return ERR_BAD_SIGNATURE;
  if (gcry_mpi_cmp_ui(s, 0) <= 0 || gcry_mpi_cmp(s, q) >= 0) return ERR_BAD_SIGNATURE;
  if (gcry_mpi_cmp_ui(q, 1) <= 0 || gcry_mpi_cmp_ui(p, 1) <= 0) return ERR_BAD_SIGNATURE;

  const unsigned bits = 8 * kDsaPSize;
  Mpi w(bits), u1(bits), u2(bits), v(bits);
  if (!gcry_mpi_invm(w, s, q)) return ERR_BAD_SIGNATURE;  // q not prime: no inverse
  // A digest value above q needs no step of its own, as the modular product reduces it.
  gcry_mpi_mulm(u1, h, w, q);
  gcry_mpi_mulm(u2, r, w, q);
  // A signature refused by any check above leaves the counter alone.
  g_qwExponentiations += 2;
  PowerProduct(key, g, y, p, u1, u2, v);
  // v is below p here but r is below q, so the two compare only after this reduction.
  gcry_mpi_mod(v, v, q);
  return gcry_mpi_cmp(v, r) == 0 ? 0 : ERR_BAD_SIGNATURE;
}

std::uint64_t DsaExponentiationCount() { return g_qwExponentiations; }

Result DSA_VerifyDigest(const std::uint8_t* digest, const std::uint8_t* signature,
                        std::size_t signatureLength) {
  return DSA_VerifyDigestWithKey(BuiltInPublicKey(), digest, kMd5Size, signature,
                                 signatureLength);
}

}  // namespace pkg
