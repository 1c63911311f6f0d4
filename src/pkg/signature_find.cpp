// Locating the three block forms at the end of a stream.
#include <cstring>

#include "pkg/hex.h"
#include "pkg/signature.h"

namespace pkg {
namespace {

bool ReadAt(ByteStream& stream, std::int64_t offset, void* buffer, std::uint32_t count) {
  return stream.Seek(offset, kSeekBegin) == offset && stream.Read(buffer, count, nullptr);
}

bool MarkAt(ByteStream& stream, std::int64_t offset, const char* mark) {
  char found[kMarkSize];
  return ReadAt(stream, offset, found, kMarkSize) && std::memcmp(found, mark, kMarkSize) == 0;
}

// The offset of the certificate table of a Windows executable, or 0.
std::uint32_t CertificateTableOffset(ByteStream& stream) {
  std::uint16_t mz;
  if (stream.Seek(0, kSeekBegin) != 0 || !ReadU16(stream, &mz)) return 0;
  if (mz != 0x5A4D && mz != 0x4D5A) return 0;  // "MZ" in either byte order
  std::uint32_t header;
  if (stream.Seek(0x3C, kSeekBegin) != 0x3C || !ReadU32(stream, &header)) return 0;
  std::uint8_t pe[4];
  if (!ReadAt(stream, header, pe, 4) || std::memcmp(pe, "PE\0\0", 4) != 0) return 0;
  std::uint16_t optionalSize;
  // The four bytes just read leave the position at header + 4, so this lands on header + 20, the
  // size of the optional header, which must cover the 0x60 bytes in front of the data directories.
  if (stream.Seek(16, kSeekCurrent) < 0 || !ReadU16(stream, &optionalSize) ||
      optionalSize < 0x60)
    return 0;
  std::uint32_t directories;
  // From header + 22 this reaches header + 116, the directory count in the PE32 layout. The next
  // skip of 0x20, from header + 120, passes four directory entries of 8 bytes and stops at the
  // offset of the certificate table.
  if (stream.Seek(0x5E, kSeekCurrent) < 0 || !ReadU32(stream, &directories) || directories < 4)
    return 0;
  std::uint32_t certificates;
  if (stream.Seek(0x20, kSeekCurrent) < 0 || !ReadU32(stream, &certificates)) return 0;
  return certificates;
}

// The text forms: the end marker among the last 100 positions, then the whole
// block in front of it.
Result FindTextBlock(ByteStream& stream, const char* mark, std::uint32_t blockSize,
                     std::uint32_t valueSize, std::uint8_t* value, std::uint32_t* signedLength) {
  const std::uint64_t size = stream.GetSize();
  if (size < kMarkSize) return ERR_BAD_SIGNATURE;
  const std::int64_t last = static_cast<std::int64_t>(size - kMarkSize);
  // Searches backwards, so the marker nearest the end is taken as the closing one; if no opening
  // marker stands at the matching place, the search ends without trying earlier ones. In a
  // 200-byte stream last is 192; a text marker found at 190 puts the block start at 190 - 88 =
  // 102.
  for (std::int64_t n = last; n > 0 && last - n < kTextTailPositions; --n) {
    if (!MarkAt(stream, n, mark)) continue;
    const std::int64_t start = n - (blockSize - kMarkSize);
    if (start < 0) return ERR_BAD_SIGNATURE;
    char block[kTextBlockSize];
    if (!ReadAt(stream, start, block, blockSize) || std::memcmp(block, mark, kMarkSize) != 0)
      return ERR_BAD_SIGNATURE;
    if (value) HexDecode(value, valueSize, block + kMarkSize);
    if (signedLength) *signedLength = static_cast<std::uint32_t>(start);
    return 0;
  }
  return ERR_BAD_SIGNATURE;
}

}  // namespace

Result DSA_FindSig_Bin(ByteStream& stream, std::uint8_t* value, std::uint32_t* signedLength) {
  const std::uint64_t size = stream.GetSize();
  if (size < kBinBlockSize) return ERR_BAD_SIGNATURE;
  std::int64_t start;
  if (MarkAt(stream, static_cast<std::int64_t>(size - kMarkSize), kSigMarkBin)) {
    start = static_cast<std::int64_t>(size - kBinBlockSize);
  } else {
    // A signed executable whose certificate table was appended after the
    // block, with up to 7 zero bytes of alignment in between.
    std::uint32_t n = CertificateTableOffset(stream);
    if (n == 0) return ERR_BAD_SIGNATURE;
    // Zero bytes are stepped over backwards, and n > 7 keeps the offset from dropping below 0. The
    // marker ends in a non-zero 'd', so the loop cannot eat into the block. With the table at 1008
    // and the block ending at 1003, n drops by 5 and the block starts at 955.
    if (n > 7) {
      for (int i = 0; i < 7; ++i) {
        std::uint8_t byte;
        if (!ReadAt(stream, n - 1, &byte, 1) || byte != 0) break;
        --n;
      }
    }
    if (n < kBinBlockSize || !MarkAt(stream, n - kMarkSize, kSigMarkBin)) return ERR_BAD_SIGNATURE;
    start = n - kBinBlockSize;
  }
  // Read into a local first, so that value and signedLength stay untouched on failure;
  // DSA_StreamGetSig hands the same outputs to the next finder.
  std::uint8_t signature[kSignatureSize];
  if (!ReadAt(stream, start, signature, kSignatureSize)) return ERR_BAD_SIGNATURE;
  if (value) std::memcpy(value, signature, kSignatureSize);
  if (signedLength) *signedLength = static_cast<std::uint32_t>(start);
  return 0;
}

Result DSA_FindSig_Text(ByteStream& stream, std::uint8_t* value, std::uint32_t* signedLength) {
  return FindTextBlock(stream, kSigMarkText, kTextBlockSize, kSignatureSize, value,
                       signedLength);
}

Result DSA_FindMD5(ByteStream& stream, std::uint8_t* value, std::uint32_t* signedLength) {
  return FindTextBlock(stream, kSigMarkMd5, kMd5BlockSize, 16, value, signedLength);
}

}  // namespace pkg
