// Text in Windows-1252, the ANSI code page of the emulated machine.
#include "os/text.h"

#include <cstdint>
#include <cstdio>

namespace os {
namespace {

// Windows-1252 bytes 0x80..0x9F in Unicode (0 where the code page has none).
constexpr char16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

unsigned char Upper(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  // Accented small letters lie 32 above their capitals, as 0xE0 does above 0xC0; 0xF7 is the
  // division sign and has no case. 0xDF, the sharp s, has no capital in this code page and stays.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
  // These pairs do not lie 32 apart: 0xFF, for instance, has its capital at 0x9F.
  switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return c;
  }
}

unsigned char Lower(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  // The reverse of Upper; 0xD7 is the multiplication sign and is left alone.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
  switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return c;
  }
}

}  // namespace

std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(Upper(static_cast<unsigned char>(c)));
  return out;
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(Lower(static_cast<unsigned char>(c)));
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(static_cast<unsigned char>(a[i])) != Upper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::size_t FindNoCase(std::string_view haystack, std::string_view needle, std::size_t from) {
  if (needle.size() > haystack.size()) return std::string_view::npos;
  // Tries only starts that leave room for the whole needle; an empty needle is found at `from`
  // itself, if that is not past the end.
  for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i)
    if (EqualsNoCase(haystack.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

std::string FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(c);
      continue;
    }
    char mapped = '?';
    // The euro sign U+20AC sits at index 0 and becomes byte 0x80. A unit that is not in the table
    // stays '?', so a surrogate pair gives two of them.
    for (int i = 0; i < 32; ++i)
      if (kHighControls[i] == c) mapped = static_cast<char>(0x80 + i);
    out += mapped;
  }
  return out;
}

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // Zero in the table marks a byte without a character; it keeps its value, so 0x81 becomes
    // U+0081.
    if (c >= 0x80 && c < 0xA0)
      out += kHighControls[c - 0x80] ? kHighControls[c - 0x80] : char16_t(c);
    else
      out += char16_t(c);
  }
  return out;
}

}  // namespace os

namespace os {

// The emulated user's locale is English (United States).
// The emulated machine's code page (1252) has single bytes only.
bool IsLeadByte(char) { return false; }

// The emulated user's locale is English (United States).
std::string FormatNumber(double value, int decimals) {
  char digits[64];
  // The sign is taken off first because the grouping counts characters: "-123456" would otherwise
  // get a comma right after the minus.
  std::snprintf(digits, sizeof digits, "%.*f", decimals, value < 0 ? -value : value);
  std::string text(digits);
  std::size_t point = text.find('.');
  std::string whole = text.substr(0, point);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A comma goes in where the digits left are a multiple of 3: 1234567.891 with 2 decimals has 7
    // whole digits, so commas precede the 2nd and the 5th, giving 1,234,567.89.
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
    grouped += whole[i];
  }
  if (point != std::string::npos) grouped += text.substr(point);
  return (value < 0 ? "-" : "") + grouped;
}

}  // namespace os
