// The files other components of the product leave for submission in the
// spool folder: a magic, then tagged chunks (tag, u32 length, value) up to
// the "DATA" tag, after which the submitted content follows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/byte_stream.h"

// Submission kinds ("STYP").
inline constexpr std::uint32_t kSubmitAutomatic =
    0;  // a suspicious file: the server is asked first
inline constexpr std::uint32_t kSubmitManual = 1;
inline constexpr std::uint32_t kSubmitFalsePositive = 2;
inline constexpr std::uint32_t kSubmitStatistics = 3;

// What setup reads of a spool file's header.
struct SubmitRecord {
  std::uint32_t m_dwSpoolSize = 0;
  std::string m_strSpoolSize;  // eight upper-case hexadecimal digits
  std::string m_strSize;       // the "SIZE" value the same way; empty without one
  std::uint32_t m_dwKind = 0;
  std::string m_strType;               // at most 65 bytes
  std::string m_strHashType;           // at most 33 bytes
  std::string m_strHash;               // upper-case hexadecimal; 64 zeros without a "HASH" chunk
  std::u16string m_strName;            // at most 260 UTF-16 units
  std::uint32_t m_dwHeaderLength = 0;  // where "DATA" begins; 0 without it
};

// 0, 87 for a malformed file, or the file system's error.
std::uint32_t ParseSubmitFile(std::string_view path, SubmitRecord* record);
// The same on a stream positioned at the start of the file; a failed read
// gives 30 (the caller knows the stream's own error).
std::uint32_t ParseSubmitStream(pkg::ByteStream& stream, SubmitRecord* record);
