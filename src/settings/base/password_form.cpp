/*
 * Turns passwords into the marked text kept in ini files and back, on top of a small Base64 coder.
 * Encoding seals the password first and then makes the bytes printable; decoding looks at the
 * two-character marker and undoes the same steps in reverse. Neither direction keeps state, so the
 * calls can come in any order.
 */
#include "settings/base/password_form.h"

#include "os/crypto.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int DigitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                 (static_cast<unsigned char>(data[i + 1]) << 8) |
                 static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < data.size()) {
    // One or two bytes are left: the missing ones count as zero bits and show as '='. The single
    // byte 0x4D gives v = 0x4D0000, digits 19 and 16, so "TQ==".
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool Base64Decode(std::string_view text, std::string* data) {
  data->clear();
  unsigned value = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=') {
      for (std::size_t k = i; k < text.size(); ++k)
        if (text[k] != '=') return false;
      break;
    }
    int digit = DigitValue(c);
    if (digit < 0) return false;
    // Bits already written out are not cleared: they shift out at the top of the unsigned, and the
    // 0xFF mask hides them until then.
    value = (value << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *data += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return true;
}

std::string EncodeStoredPassword(std::string_view password) {
  if (password.empty()) return {};
  std::string sealed;
  if (os::ProtectData(password, &sealed) == os::kOk) return "d?" + Base64Encode(sealed);
  return "b?" + Base64Encode(password);
}

std::string DecodeStoredPassword(std::string_view stored) {
  std::string data, plain;
  if (stored.substr(0, 2) == "d?") {
    // A value this machine cannot open gives no password rather than garbage.
    if (Base64Decode(stored.substr(2), &data) && os::UnprotectData(data, &plain) == os::kOk)
      return plain;
    return {};
  }
  // Broken Base64 behind "b?" falls through to the last line, so the value comes back whole,
  // marker included.
  if (stored.substr(0, 2) == "b?" && Base64Decode(stored.substr(2), &plain)) return plain;
  return std::string(stored);
}
