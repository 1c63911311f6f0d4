/*
 * Splits a signed request into name and version and checks the signature against the MD5 digest of
 * the signed text.
 */
#include "driver/push_request.h"

#include <cstdlib>

#include "pkg/dsa.h"
#include "pkg/hex.h"
#include "pkg/md5.h"

// The request is "<name>-<version in hex>...-<80 hex digits of signature>";
// the signature covers everything before its "-".
bool CheckPushRequest(std::string_view request, PushRequest* parsed) {
  std::size_t length = request.size();
  std::size_t dash = request.find('-');
  // 81 is the 80 signature digits and their dash; the length is tested first so that the
  // subtraction cannot wrap.
  if (length <= 82 || dash == std::string_view::npos || dash >= 64 || request[length - 81] != '-')
    return false;
  // `parsed` is filled before the signature is checked, so it counts only when the result is true.
  parsed->name = std::string(request.substr(0, dash));
  std::string version(request.substr(dash + 1));
  parsed->version = static_cast<std::uint32_t>(std::strtoul(version.c_str(), nullptr, 16));
  std::string hex(request.substr(length - 80));
  std::uint8_t signature[pkg::kSignatureSize];
  pkg::HexDecode(signature, pkg::kSignatureSize, hex.c_str());
  std::uint8_t digest[pkg::kMd5Size];
  pkg::ComputeBufferMD5(digest, request.data(), length - 81);
  return pkg::DSA_VerifyDigest(digest, signature, sizeof signature) == 0;
}
