// Diff packages: a command stream that turns the content of one version of a
// full package into the next. Only setup carries them.
//
//   0   16  "MRKsetupDPkgFile"
//   16  4   m_dwOldLen
//   20  4   m_dwNewLen
//   24  40  signature value of the new version's full package
//   64  4   D, the command-stream length
//   68  4   C, the compressed length
//   72  C   the command stream as one zlib stream
//   72+C 48 the diff file's own binary signature block
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "pkg/byte_stream.h"
#include "pkg/dsa.h"
#include "pkg/errors.h"

namespace pkg {

inline constexpr char kDiffPackageMagic[] = "MRKsetupDPkgFile";
inline constexpr std::uint32_t kDiffHeaderSize = 72;

// Command words: the low two bits say what the count (cmd >> 2) applies to.
inline constexpr std::uint32_t kCmdEnd = 0;
inline constexpr std::uint32_t kCmdLiteral = 0;   // count bytes follow in the stream
inline constexpr std::uint32_t kCmdForward = 1;   // varint d: cursor += d, then copy
inline constexpr std::uint32_t kCmdBackward = 2;  // varint d: cursor -= d, then copy
inline constexpr std::uint32_t kCmdCopy = 3;      // copy at the cursor

struct DiffPackage {
  std::uint32_t m_dwDataLen = 0;
  std::unique_ptr<std::uint8_t[]> m_pbtData;
  std::uint32_t m_dwOldLen = 0;
  std::uint32_t m_dwNewLen = 0;
  std::uint8_t m_btSig[kSignatureSize] = {};
};

// Lengths the file cannot hold, a command stream that no deflate stream of
// the compressed length inflates to, and a new length beyond what the
// commands write are refused (ERR_BAD_PACKAGE) before they are allocated.
Result LoadDiffPackage(std::string_view path, DiffPackage* diff, int* zlibStatus);
Result LoadDiffPackage(ByteStream& stream, DiffPackage* diff, int* zlibStatus);

// The most bytes a command stream writes: the sum of its counts up to its 0
// command (copies that fail on the old content only write less).
std::uint64_t DiffOutputBound(const std::uint8_t* commands, std::uint32_t length);

// Progress of PerformDiff: kind 0 start (value = command-stream length), 1 the
// stream position after each command word, 2 finished (value 0; also after a
// failure).
using DiffProgress = void (*)(void* context, int kind, std::uint32_t value);

// Applies a command stream to the old content, writing into `output`
// (m_dwNewLen bytes, the caller's). Writes stop silently at the end of the
// output. True when the stream ended with its 0 command and every copy was
// available in full.
bool PerformDiff(const std::uint8_t* oldContent, std::uint32_t oldLength, std::uint8_t* output,
                 std::uint32_t outputLength, const std::uint8_t* commands,
                 std::uint32_t commandsLength, DiffProgress progress, void* context);

// An unsigned little-endian base-128 number of at most 5 bytes.
bool ReadVarint(ByteStream& stream, std::uint32_t* value);

}  // namespace pkg
