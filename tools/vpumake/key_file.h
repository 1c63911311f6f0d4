// DSA key files: text, one "name=hex" line each for p, q, g, y and, in a
// private key file only, x. Values are big-endian, upper-case, fixed width
// (p, g, y 256 digits; q, x 40). Blank lines and lines starting with '#' are
// ignored.
#pragma once

#include <string>

#include "bytes.h"
#include "pkg/dsa.h"

namespace vpumake {

struct DsaKey {
  pkg::DsaPublicKey pub{};
  std::uint8_t x[pkg::kDsaQSize] = {};
  bool hasPrivate = false;
};

// False with a message in `*error` for a missing, malformed or incomplete file;
// `needPrivate` asks for x as well.
bool LoadKeyFile(const std::string& path, bool needPrivate, DsaKey* key, std::string* error);
bool ParseKeyText(const std::string& text, bool needPrivate, DsaKey* key, std::string* error);
std::string FormatKeyFile(const DsaKey& key, bool withPrivate);

}  // namespace vpumake
