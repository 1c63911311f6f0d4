// Text in the system's ANSI code page: case folding and comparisons the way
// the system does them.
#pragma once

#include <string>
#include <string_view>

namespace os {

std::string ToUpper(std::string_view text);  // CharUpperBuffA
std::string ToLower(std::string_view text);  // CharLowerBuffA
bool EqualsNoCase(std::string_view a, std::string_view b);
// True when `text` begins with `prefix`, ignoring case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// Position of `needle` in `haystack` ignoring case, or npos.
std::size_t FindNoCase(std::string_view haystack, std::string_view needle, std::size_t from = 0);

// Whether a byte begins a two-byte character of the ANSI code page
// (IsDBCSLeadByte); never in the single-byte code pages.
bool IsLeadByte(char c);

// A number in the user's locale format with `decimals` digits after the
// separator (GetNumberFormatA).
std::string FormatNumber(double value, int decimals);

// The system ANSI code page text of UTF-16 text, and back.
std::string FromUtf16(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

}  // namespace os
