#include "os/host/ntlm_messages.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstdint>

namespace os::host {
namespace {

constexpr char kSignature[] = "NTLMSSP";  // with its zero byte: 8 bytes
constexpr std::uint32_t kFlagOem = 0x00000002;
constexpr std::uint32_t kFlagRequestTarget = 0x00000004;
constexpr std::uint32_t kFlagNtlm = 0x00000200;
constexpr std::uint32_t kFlagAlwaysSign = 0x00008000;
constexpr const char* kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void PutUint16(std::string* out, std::uint16_t value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>(value >> 8));
}

void PutUint32(std::string* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t GetUint32(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
  return value;
}

// A security buffer: length, allocated length, offset of the payload.
void PutBuffer(std::string* out, std::size_t length, std::size_t offset) {
  PutUint16(out, static_cast<std::uint16_t>(length));
  PutUint16(out, static_cast<std::uint16_t>(length));
  PutUint32(out, static_cast<std::uint32_t>(offset));
}

std::string Header(std::uint32_t type) {
  std::string out(kSignature, sizeof kSignature);
  PutUint32(&out, type);
  return out;
}

}  // namespace

std::string NtlmNegotiate() {
  std::string out = Header(1);
  PutUint32(&out, kFlagOem | kFlagRequestTarget | kFlagNtlm | kFlagAlwaysSign);
  PutBuffer(&out, 0, 32);  // domain
  PutBuffer(&out, 0, 32);  // workstation
  return out;
}

bool NtlmChallenge(std::string_view message, std::string* challenge) {
  if (message.size() < 32 || message.substr(0, 8) != std::string_view(kSignature, 8) ||
      GetUint32(message, 8) != 2)
    return false;
  *challenge = std::string(message.substr(24, 8));
  return true;
}

std::string NtlmAuthenticate(std::string_view challenge, std::string_view domain,
                             std::string_view user, std::string_view workstation,
                             std::string_view password) {
  unsigned char response[16] = {};
  gcry_md_hd_t hmac = nullptr;
  if (gcry_md_open(&hmac, GCRY_MD_MD5, GCRY_MD_FLAG_HMAC) == 0) {
    gcry_md_setkey(hmac, password.data(), password.size());
    gcry_md_write(hmac, challenge.data(), challenge.size());
    if (const unsigned char* digest = gcry_md_read(hmac, GCRY_MD_MD5))
      std::copy(digest, digest + sizeof response, response);
    gcry_md_close(hmac);
  }
  const std::string lm(24, '\0');
  const std::string nt(reinterpret_cast<const char*>(response), sizeof response);
  const std::size_t payload = 64;
  std::string out = Header(3);
  std::size_t offset = payload;
  for (std::size_t length :
       {lm.size(), nt.size(), domain.size(), user.size(), workstation.size()}) {
    PutBuffer(&out, length, offset);
    offset += length;
  }
  PutBuffer(&out, 0, offset);  // no session key
  PutUint32(&out, kFlagOem | kFlagNtlm | kFlagAlwaysSign);
  out.append(lm).append(nt).append(domain).append(user).append(workstation);
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                      (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(n >> shift) & 63]);
  }
  if (i < bytes.size()) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

bool Base64Decode(std::string_view text, std::string* bytes) {
  bytes->clear();
  std::uint32_t n = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const char* at = std::char_traits<char>::find(kAlphabet, 64, c);
    if (!at) return false;
    n = (n << 6) | static_cast<std::uint32_t>(at - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes->push_back(static_cast<char>((n >> bits) & 0xFF));
    }
  }
  return true;
}

}  // namespace os::host
