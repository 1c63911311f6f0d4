/*
 * Generates DSA keys and signs and verifies digests with libgcrypt. Keys and signatures live
 * outside as fixed-size big-endian byte arrays. Scan turns them into libgcrypt integers, from
 * which the S-expressions for the library calls are built, and ExtractFixed brings results back to
 * fixed width. Each public function calls pkg::EnsureGcrypt before any other libgcrypt call.
 * Failures come back as false, with a text in error from key generation and signing.
 */
#include "dsa_sign.h"

#include <gcrypt.h>

#include <cstring>

#include "pkg/gcrypt_init.h"

namespace vpumake {
namespace {

// Owns one libgcrypt handle, so that early returns free it. Releasing null is allowed, which
// covers handles that were never filled.
struct Sexp {
  gcry_sexp_t value = nullptr;
  ~Sexp() { gcry_sexp_release(value); }
};
struct Mpi {
  gcry_mpi_t value = nullptr;
  ~Mpi() { gcry_mpi_release(value); }
  // Reads the bytes as an unsigned big-endian number. Call it once per object: a second scan would
  // overwrite the pointer without freeing the first number.
  bool Scan(const std::uint8_t* data, std::size_t size) {
    return gcry_mpi_scan(&value, GCRYMPI_FMT_USG, data, size, nullptr) == 0;
  }
};

std::string GcryError(gcry_error_t error) { return gcry_strerror(error); }

// The value of token `name` inside `parent`, right-aligned into `size` bytes.
bool ExtractFixed(gcry_sexp_t parent, const char* name, std::uint8_t* out, std::size_t size) {
  Sexp token;
  token.value = gcry_sexp_find_token(parent, name, 0);
  if (!token.value) return false;
  Mpi value;
  value.value = gcry_sexp_nth_mpi(token.value, 1, GCRYMPI_FMT_USG);
  if (!value.value) return false;
  // The first print only measures. libgcrypt drops leading zero bytes, so a 20-byte field may come
  // back as 19 bytes. It then lands at out + 1 behind a zero byte, and the field keeps its width.
  std::size_t length = 0;
  gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &length, value.value);
  // A longer number would make the offset below wrap around and write outside the buffer.
  if (length > size) return false;
  std::memset(out, 0, size);
  return gcry_mpi_print(GCRYMPI_FMT_USG, out + size - length, length, nullptr, value.value) == 0;
}

}  // namespace

bool GenerateKey(DsaKey* key, std::string* error) {
  pkg::EnsureGcrypt();
  Sexp parameters, pair;
  gcry_error_t result =
      gcry_sexp_build(&parameters.value, nullptr, "(genkey (dsa (nbits 4:1024) (qbits 3:160)))");
  // Each step runs only if the one before succeeded, so result holds the first error.
  if (!result) result = gcry_pk_genkey(&pair.value, parameters.value);
  if (result) {
    *error = "key generation failed: " + GcryError(result);
    return false;
  }
  Sexp priv;
  // The private part of the pair carries the public numbers p, q, g and y as well as x, so one
  // lookup serves all five.
  priv.value = gcry_sexp_find_token(pair.value, "private-key", 0);
  *key = DsaKey();
  if (!priv.value || !ExtractFixed(priv.value, "p", key->pub.p, pkg::kDsaPSize) ||
      !ExtractFixed(priv.value, "q", key->pub.q, pkg::kDsaQSize) ||
      !ExtractFixed(priv.value, "g", key->pub.g, pkg::kDsaPSize) ||
      !ExtractFixed(priv.value, "y", key->pub.y, pkg::kDsaPSize) ||
      !ExtractFixed(priv.value, "x", key->x, pkg::kDsaQSize)) {
    *error = "key generation gave an unexpected key";
    return false;
  }
  // A 1024-bit p and a 160-bit q with their top bits set: the sizes are exact.
  if (!(key->pub.p[0] & 0x80) || !(key->pub.q[0] & 0x80)) {
    *error = "key generation gave short parameters";
    return false;
  }
  // Set only after every check has passed, since SignDigest relies on it to know that x is filled
  // in.
  key->hasPrivate = true;
  return true;
}

bool SignDigest(const DsaKey& key, const std::uint8_t* digest, std::size_t digestLength,
                std::uint8_t* signature, std::string* error) {
  pkg::EnsureGcrypt();
  if (!key.hasPrivate) {
    *error = "signing needs a private key";
    return false;
  }
  Mpi p, q, g, y, x, h;
  // The digest is scanned as a number for every length, though only the raw form below uses it.
  // The MD5 form passes the bytes themselves.
  if (!p.Scan(key.pub.p, pkg::kDsaPSize) || !q.Scan(key.pub.q, pkg::kDsaQSize) ||
      !g.Scan(key.pub.g, pkg::kDsaPSize) || !y.Scan(key.pub.y, pkg::kDsaPSize) ||
      !x.Scan(key.x, pkg::kDsaQSize) || !h.Scan(digest, digestLength)) {
    *error = "bad key values";
    return false;
  }
  Sexp skey, data, sig;
  gcry_error_t result =
      gcry_sexp_build(&skey.value, nullptr, "(private-key (dsa (p %m) (q %m) (g %m) (y %m) (x %m)))",
                      p.value, q.value, g.value, y.value, x.value);
  // For an MD5 digest k comes from RFC 6979: the same file always gets the
  // same signature (mirrors rebuild byte for byte), and no entropy is drawn
  // for each of the hundreds of signatures of a mirror.
  if (!result && digestLength == 16)
    result = gcry_sexp_build(&data.value, nullptr, "(data (flags rfc6979) (hash md5 %b))",
                             static_cast<int>(digestLength), digest);
  else if (!result)
    result = gcry_sexp_build(&data.value, nullptr, "(data (flags raw) (value %m))", h.value);
  if (!result) result = gcry_pk_sign(&sig.value, data.value, skey.value);
  if (result) {
    *error = "signing failed: " + GcryError(result);
    return false;
  }
  // The signature is r followed by s, each padded to kDsaQSize, so the caller's buffer must hold
  // twice that: 40 bytes for a 160-bit q.
  if (!ExtractFixed(sig.value, "r", signature, pkg::kDsaQSize) ||
      !ExtractFixed(sig.value, "s", signature + pkg::kDsaQSize, pkg::kDsaQSize)) {
    *error = "signing gave an unexpected signature";
    return false;
  }
  return true;
}

// False covers a wrong signature as well as values that libgcrypt cannot take, and the caller
// cannot tell them apart.
bool GcryptVerifyDigest(const pkg::DsaPublicKey& key, const std::uint8_t* digest,
                        std::size_t digestLength, const std::uint8_t* signature) {
  pkg::EnsureGcrypt();
  Mpi p, q, g, y, h, r, s;
  if (!p.Scan(key.p, pkg::kDsaPSize) || !q.Scan(key.q, pkg::kDsaQSize) ||
      !g.Scan(key.g, pkg::kDsaPSize) || !y.Scan(key.y, pkg::kDsaPSize) ||
      !h.Scan(digest, digestLength) || !r.Scan(signature, pkg::kDsaQSize) ||
      !s.Scan(signature + pkg::kDsaQSize, pkg::kDsaQSize))
    return false;
  Sexp pkey, data, sig;
  // The raw form fits signatures from both branches of SignDigest: RFC 6979 changes only how k is
  // chosen, which verification does not need to know.
  if (gcry_sexp_build(&pkey.value, nullptr, "(public-key (dsa (p %m) (q %m) (g %m) (y %m)))",
                      p.value, q.value, g.value, y.value) ||
      gcry_sexp_build(&data.value, nullptr, "(data (flags raw) (value %m))", h.value) ||
      gcry_sexp_build(&sig.value, nullptr, "(sig-val (dsa (r %m) (s %m)))", r.value, s.value))
    return false;
  return gcry_pk_verify(sig.value, data.value, pkey.value) == 0;
}

}  // namespace vpumake
