// DSA verification over MD5 digests with the maker's public key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pkg/errors.h"

namespace pkg {

inline constexpr std::size_t kDsaPSize = 128;  // 1024 bits
inline constexpr std::size_t kDsaQSize = 20;   // 160 bits
inline constexpr std::size_t kSignatureSize = 2 * kDsaQSize;  // r then s

// DSA domain parameters and public key as big-endian byte strings.
struct DsaPublicKey {
  std::uint8_t p[kDsaPSize];
  std::uint8_t q[kDsaQSize];
  std::uint8_t g[kDsaPSize];
  std::uint8_t y[kDsaPSize];
};

// The maker's key, built into the program from the key file chosen when the
// build was configured.
const DsaPublicKey& BuiltInPublicKey();

// FIPS 186 verification with the 16-byte MD5 digest as H, taken whole.
// 0 or ERR_BAD_SIGNATURE.
Result DSA_VerifyDigest(const std::uint8_t* digest, const std::uint8_t* signature,
                        std::size_t signatureLength);
// The same with another key (the maker's tools; tests).
Result DSA_VerifyDigestWithKey(const DsaPublicKey& key, const std::uint8_t* digest,
                               std::size_t digestLength, const std::uint8_t* signature,
                               std::size_t signatureLength);

// How many modular exponentiations the verifications of this process did;
// shows that malformed signatures are turned away before the costly part.
std::uint64_t DsaExponentiationCount();

}  // namespace pkg
