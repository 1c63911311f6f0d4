/*
 * Rebuilds the final bytes from an expanded buffer: a raw area, then records that compress or mask
 * pieces of it into an output of declared size, and a CRC-32 over that output. The records are
 * walked twice, first by RecordsOutputBound to see whether they could fill the declared size, then
 * by Transform, which writes. The result is moved to the caller's object only after the checksum
 * has matched.
 */
#include "pkg/buffer_transformations.h"

#include <zlib.h>

#include <algorithm>

#include "pkg/memory_stream.h"

namespace pkg {
namespace {

bool InRange(std::uint32_t offset, std::uint32_t count, std::uint32_t size) {
  // The sum is made in 64 bits: offset 0xFFFFFFFF with count 2 would wrap to 1 in 32 bits and
  // pass.
  return static_cast<std::uint64_t>(offset) + count <= size;
}

bool ReadPayload(MemoryStream& stream, std::uint32_t* values, int count) {
  for (int i = 0; i < count; ++i)
    if (!ReadU32(stream, &values[i])) return false;
  return true;
}

// The most output bytes the records write (a compression at most what
// zlib's bound allows for its source, a mask copy its count), read ahead of
// the real pass with its range checks; it stops where the real pass would
// fail.
std::uint64_t RecordsOutputBound(const std::uint8_t* expanded, std::uint32_t expandedLength,
                                 std::int64_t recordsStart, std::uint32_t rawSize,
                                 std::uint32_t outputSize) {
  // A stream of its own over the same bytes, so the caller's position stays where the real pass
  // has to start.
  MemoryStream stream(expanded, expandedLength);
  stream.Seek(recordsStart, kSeekBegin);
  std::uint64_t written = 0;
  std::uint8_t type, length, mask;
  std::uint32_t values[4];
  while (ReadByte(stream, &type) && ReadByte(stream, &length) && type != kRecordEnd) {
    if (type == kRecordCompress && length == kCompressPayload && ReadPayload(stream, values, 4) &&
        InRange(values[0], values[1], rawSize) && InRange(values[2], values[3], outputSize)) {
      // The capacity alone proves nothing: a record that claims 5000 bytes for 10 source bytes
      // counts only as what zlib can make of 10 bytes.
      written += std::min<std::uint64_t>(values[3], compressBound(values[1]));
    } else if (type == kRecordMask && length == kMaskPayload && ReadPayload(stream, values, 3) &&
               ReadByte(stream, &mask) && InRange(values[0], values[1], rawSize) &&
               InRange(values[2], values[1], outputSize)) {
      written += values[1];
    } else {
      break;
    }
  }
  // Records that write to the same place are added up separately, so this is an upper limit and
  // not the exact coverage.
  return written;
}

Result Transform(MemoryStream& stream, const std::uint8_t* raw, std::uint32_t rawSize,
                 PackageContent& output, int* zlibStatus) {
  const std::uint32_t outputSize = output.Length();
  std::uint8_t* out = output.m_pbtData.get();
  std::uint8_t type, length;
  // Each record opens with its type and payload length, and both must agree; a known type with
  // another length is refused below.
  if (!ReadByte(stream, &type) || !ReadByte(stream, &length)) return ERR_BAD_PACKAGE;
  while (type != kRecordEnd) {
    std::uint32_t values[4];
    if (type == kRecordCompress && length == kCompressPayload) {
      if (!ReadPayload(stream, values, 4)) return ERR_BAD_PACKAGE;
      const auto [source, count, target, capacity] = values;
      if (!InRange(source, count, rawSize) || !InRange(target, capacity, outputSize))
        return ERR_BAD_PACKAGE;
      // Goes in as the room at the target and comes back as the compressed size; too little room
      // makes compress2 fail.
      uLongf written = capacity;
      // The level is part of the format: the checksum covers the compressed bytes, so another
      // level could produce other bytes and fail the comparison at the end.
      int status = compress2(out + target, &written, raw + source, count, 9);
      if (status != Z_OK) {
        // Set only here, so after any other failure the caller still finds its own value.
        if (zlibStatus) *zlibStatus = status;
        return ERR_BAD_PACKAGE;
      }
    } else if (type == kRecordMask && length == kMaskPayload) {
      std::uint8_t mask;
      if (!ReadPayload(stream, values, 3) || !ReadByte(stream, &mask)) return ERR_BAD_PACKAGE;
      // One count serves both sides, since masking keeps the length; it is checked against the raw
      // area and the output separately.
      const std::uint32_t source = values[0], count = values[1], target = values[2];
      if (!InRange(source, count, rawSize) || !InRange(target, count, outputSize))
        return ERR_BAD_PACKAGE;
      for (std::uint32_t k = 0; k < count; ++k) out[target + k] = raw[source + k] ^ mask;
    } else {
      return ERR_BAD_PACKAGE;
    }
    // A stream that ends where the next record should start has no end record.
    if (!ReadByte(stream, &type) || !ReadByte(stream, &length)) return ERR_BAD_PACKAGE;
  }
  std::uint32_t crc;
  if (!ReadU32(stream, &crc)) return ERR_BAD_PACKAGE;
  // Covers the whole output, including bytes that no record wrote.
  std::uint32_t actual = static_cast<std::uint32_t>(crc32(0, out, outputSize));
  return crc == actual ? 0 : ERR_BAD_PACKAGE;
}

}  // namespace

Result PerformBufferTransformations(const std::uint8_t* expanded, std::uint32_t length,
                                    PackageContent* output, int* zlibStatus) {
  output->Reset();
  MemoryStream stream(expanded, length);
  std::uint32_t rawSize;
  if (!ReadU32(stream, &rawSize)) return os::kErrorNotEnoughMemory;
  // Taking the raw area moves the stream past it, so the next read finds the output size. The span
  // is given back on every return, before the stream itself is destroyed.
  AcquiredSpan raw(stream, rawSize);
  if (!raw) return os::kErrorNotEnoughMemory;
  std::uint32_t outputSize;
  if (!ReadU32(stream, &outputSize)) return ERR_BAD_PACKAGE;
  // An output the records cannot fill is refused before it is allocated.
  if (outputSize > RecordsOutputBound(expanded, length, stream.Position(), rawSize, outputSize))
    return ERR_BAD_PACKAGE;
  // Built in a local object, so a failure in the records or the checksum leaves the caller with
  // the reset output and no half-written content.
  PackageContent result;
  if (!result.Allocate(outputSize)) return os::kErrorNotEnoughMemory;
  if (Result error = Transform(stream, raw.Get(), rawSize, result, zlibStatus)) return error;
  *output = std::move(result);
  return 0;
}

}  // namespace pkg
