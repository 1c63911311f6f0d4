// The maker's side of DSA, with libgcrypt: key generation and signing of MD5
// digests, and libgcrypt's own verification as an independent check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "key_file.h"

namespace vpumake {

// A new key pair, L = 1024, N = 160.
bool GenerateKey(DsaKey* key, std::string* error);
// r and s (20 bytes each, big-endian) of a digest taken whole as H; k is
// deterministic (RFC 6979) for a 16-byte MD5 digest, random otherwise.
bool SignDigest(const DsaKey& key, const std::uint8_t* digest, std::size_t digestLength,
                std::uint8_t* signature, std::string* error);
// libgcrypt's DSA verification of the same kind of signature.
bool GcryptVerifyDigest(const pkg::DsaPublicKey& key, const std::uint8_t* digest,
                        std::size_t digestLength, const std::uint8_t* signature);

}  // namespace vpumake
