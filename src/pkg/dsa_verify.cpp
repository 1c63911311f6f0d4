#include <gcrypt.h>

#include <atomic>

#include "pkg/dsa.h"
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
    return gcry_mpi_scan(&value, GCRYMPI_FMT_USG, data, length, nullptr) == 0;
  }
  operator gcry_mpi_t() const { return value; }
};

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
  Mpi w(bits), u1(bits), u2(bits), v1(bits), v2(bits), v(bits);
  if (!gcry_mpi_invm(w, s, q)) return ERR_BAD_SIGNATURE;  // q not prime: no inverse
  gcry_mpi_mulm(u1, h, w, q);
  gcry_mpi_mulm(u2, r, w, q);
  g_qwExponentiations += 2;
  gcry_mpi_powm(v1, g, u1, p);
  gcry_mpi_powm(v2, y, u2, p);
  gcry_mpi_mulm(v, v1, v2, p);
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
