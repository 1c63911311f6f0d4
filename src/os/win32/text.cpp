#include "os/text.h"

#include <cstdio>

#include "os/win32/support.h"

namespace os {

std::string ToUpper(std::string_view text) {
  std::string out(text);
  if (!out.empty()) ::CharUpperBuffA(out.data(), static_cast<DWORD>(out.size()));
  return out;
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  if (!out.empty()) ::CharLowerBuffA(out.data(), static_cast<DWORD>(out.size()));
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Upper-casing keeps the byte count, so texts of different size cannot match and the two copies
  // are avoided.
  return a.size() == b.size() && ToUpper(a) == ToUpper(b);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::size_t FindNoCase(std::string_view haystack, std::string_view needle, std::size_t from) {
  // Because the upper-cased copy has the same length, a position found in it is valid in
  // `haystack` too; npos means not found.
  std::string upperHaystack = ToUpper(haystack);
  std::string upperNeedle = ToUpper(needle);
  return upperHaystack.find(upperNeedle, from);
}

std::string FromUtf16(std::u16string_view text) {
  if (text.empty()) return {};
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  // The first call only measures. As the length is given explicitly, no NUL is counted, and the
  // string gets exactly the converted bytes.
  int length = ::WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(text.size()), nullptr, 0,
                                     nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(text.size()), out.data(), length,
                        nullptr, nullptr);
  return out;
}

std::u16string ToUtf16(std::string_view text) {
  if (text.empty()) return {};
  int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                        reinterpret_cast<wchar_t*>(out.data()), length);
  return out;
}

}  // namespace os

namespace os {

bool IsLeadByte(char c) { return ::IsDBCSLeadByte(static_cast<BYTE>(c)) != FALSE; }

std::string FormatNumber(double value, int decimals) {
  char digits[64];
  // The formatting call wants plain digits with a '.' as input. 1234567.891 with 2 decimals gives
  // 1234567.89 here and 1,234,567.89 with English separators; if the call fails, the plain form is
  // returned.
  std::snprintf(digits, sizeof digits, "%.*f", decimals, value);
  NUMBERFMTA format{};
  char decimal[8] = ".", thousand[8] = ",", grouping[16] = "3;0";
  ::GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, decimal, sizeof decimal);
  ::GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, thousand, sizeof thousand);
  format.NumDigits = static_cast<UINT>(decimals);
  format.LeadingZero = 1;
  // Groups of three digits are used whatever the user's own grouping is.
  format.Grouping = 3;
  format.lpDecimalSep = decimal;
  format.lpThousandSep = thousand;
  // Order 1 puts the minus sign directly before the number, as in -1.5.
  format.NegativeOrder = 1;
  (void)grouping;
  char out[96] = {};
  if (::GetNumberFormatA(LOCALE_USER_DEFAULT, 0, digits, &format, out, sizeof out) == 0) return digits;
  return out;
}

}  // namespace os
