/*
 * Loads a diff package and applies its commands to old content to produce the new. Loading checks
 * the magic and the declared lengths, inflates the command stream, and uses DiffOutputBound to
 * refuse a new length the commands cannot reach. PerformDiff then runs the commands over three
 * memory streams. A command is a varint whose low two bits choose the kind and whose other bits
 * give the byte count; true means that the end command was reached.
 */
#include "pkg/diff_package.h"

#include <zlib.h>

#include <cstring>
#include <new>

#include "pkg/declared_length.h"
#include "pkg/file_stream.h"
#include "pkg/full_package.h"
#include "pkg/memory_stream.h"

namespace pkg {

// Seven bits per byte, lowest group first, with the high bit saying that another byte follows: AC
// 02 gives 0x2C + (2 << 7) = 300. At most five bytes are taken, enough for 32 bits.
bool ReadVarint(ByteStream& stream, std::uint32_t* value) {
  std::uint32_t result = 0;
  for (int i = 0; i < 5; ++i) {
    std::uint8_t byte;
    if (!ReadByte(stream, &byte)) return false;
    result |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) break;
  }
  *value = result;
  return true;
}

Result LoadDiffPackage(ByteStream& stream, DiffPackage* diff, int* zlibStatus) {
  *diff = DiffPackage();
  char magic[kMagicSize];
  // Starts from the beginning, wherever the caller left the stream.
  if (stream.Seek(0, kSeekBegin) != 0 || !stream.Read(magic, kMagicSize, nullptr) ||
      std::memcmp(magic, kDiffPackageMagic, kMagicSize) != 0)
    return ERR_BAD_PACKAGE;
  DiffPackage loaded;
  std::uint32_t dataLength, compressedLength;
  if (!ReadU32(stream, &loaded.m_dwOldLen) || !ReadU32(stream, &loaded.m_dwNewLen) ||
      !stream.Read(loaded.m_btSig, kSignatureSize, nullptr) || !ReadU32(stream, &dataLength) ||
      !ReadU32(stream, &compressedLength))
    return ERR_BAD_PACKAGE;
  // The check measures from the current position, so it has to come after the last header field,
  // where the compressed bytes begin, and before the allocation.
  if (!DeclaredLengthsFit(stream, dataLength, compressedLength)) return ERR_BAD_PACKAGE;
  // At least one byte is allocated, so that zlib gets a real buffer even for empty data.
  loaded.m_pbtData.reset(new (std::nothrow) std::uint8_t[dataLength == 0 ? 1 : dataLength]);
  if (!loaded.m_pbtData) return ERR_BAD_PACKAGE;
  AcquiredSpan compressed(stream, compressedLength);
  if (!compressed) return os::kErrorNotEnoughMemory;
  // Goes in as the room available and comes back as the bytes produced. These may be fewer than
  // declared, so the stored length is taken from here.
  uLongf inflatedLength = dataLength;
  int status = uncompress(loaded.m_pbtData.get(), &inflatedLength, compressed.Get(),
                          compressedLength);
  // Recorded on success too; failures before this point leave the caller's value alone.
  if (zlibStatus) *zlibStatus = status;
  if (status != Z_OK) return ERR_BAD_PACKAGE;
  loaded.m_dwDataLen = static_cast<std::uint32_t>(inflatedLength);
  // The new content is what the commands write: a new length beyond that
  // could never be filled, and its buffer is the caller's to allocate.
  if (loaded.m_dwNewLen > DiffOutputBound(loaded.m_pbtData.get(), loaded.m_dwDataLen))
    return ERR_BAD_PACKAGE;
  *diff = std::move(loaded);
  return 0;
}

std::uint64_t DiffOutputBound(const std::uint8_t* commands, std::uint32_t length) {
  MemoryStream stream(commands, length);
  std::uint64_t written = 0;
  std::uint32_t cmd = 0, distance = 0;
  while (stream.Position() < static_cast<std::int64_t>(length) && ReadVarint(stream, &cmd) &&
         cmd != kCmdEnd) {
    // The count is added before the operands are looked at: command 43 stands for 10 bytes, since
    // 43 = 10 * 4 + 3.
    written += cmd >> 2;
    if ((cmd & 3) == kCmdForward || (cmd & 3) == kCmdBackward) {
      // The distance adds no output but has to be consumed, or it would be taken for the next
      // command.
      if (!ReadVarint(stream, &distance)) break;
    } else if ((cmd & 3) == kCmdLiteral) {
      // Literal bytes lie in the command stream itself and are stepped over to reach the next
      // command.
      stream.Seek(cmd >> 2, kSeekCurrent);
    }
  }
  return written;
}

Result LoadDiffPackage(std::string_view path, DiffPackage* diff, int* zlibStatus) {
  *diff = DiffPackage();
  FileStream stream;
  if (Result result = stream.Open(path)) return result;
  return LoadDiffPackage(stream, diff, zlibStatus);
}

namespace {

// Copies a span taken whole from `source` to the output; writes past the end
// of the output are dropped.
bool CopySpan(ByteStream& source, MemoryStream& output, std::uint32_t count) {
  const std::uint8_t* span = source.Acquire(count);
  if (!span) return false;
  if (count) output.Write(span, count, nullptr);
  source.Release(span);
  return true;
}

bool Apply(MemoryStream& old, MemoryStream& output, MemoryStream& commands,
           std::uint32_t commandsLength, DiffProgress progress, void* context) {
  while (commands.Position() < static_cast<std::int64_t>(commandsLength)) {
    std::uint32_t cmd;
    if (!ReadVarint(commands, &cmd)) return false;
    // The position reported is just past the command's varint, before its operands are read.
    if (progress) progress(context, 1, static_cast<std::uint32_t>(commands.Position()));
    if (cmd == kCmdEnd) return true;
    const std::uint32_t count = cmd >> 2;
    switch (cmd & 3) {
      case kCmdLiteral:
        if (!CopySpan(commands, output, count)) return false;
        break;
      case kCmdForward:
      case kCmdBackward: {
        std::uint32_t distance;
        if (!ReadVarint(commands, &distance)) return false;
        // Distances count from where the last span taken from the old content ended. After bytes 0
        // to 99, a backward distance of 20 with count 50 takes bytes 80 to 129 and leaves the
        // position at 130.
        old.Seek((cmd & 3) == kCmdForward ? std::int64_t{distance} : -std::int64_t{distance},
                 kSeekCurrent);
        if (!CopySpan(old, output, count)) return false;
        break;
      }
      case kCmdCopy:
        // Carries on in the old content where the previous span ended, so it needs no distance.
        if (!CopySpan(old, output, count)) return false;
        break;
    }
  }
  return false;  // the stream ended without its 0 command
}

}  // namespace

bool PerformDiff(const std::uint8_t* oldContent, std::uint32_t oldLength, std::uint8_t* output,
                 std::uint32_t outputLength, const std::uint8_t* commands,
                 std::uint32_t commandsLength, DiffProgress progress, void* context) {
  MemoryStream oldStream(oldContent, oldLength);
  MemoryStream outputStream(static_cast<void*>(output), outputLength);
  MemoryStream commandStream(commands, commandsLength);
  // Stage 0 announces the total command length, stage 1 reports positions within it, and stage 2
  // comes at the end, after a failure as well.
  if (progress) progress(context, 0, commandsLength);
  bool ok = Apply(oldStream, outputStream, commandStream, commandsLength, progress, context);
  if (progress) progress(context, 2, 0);
  return ok;
}

}  // namespace pkg
