/*
 * Reads the header of a spool file into a SubmitRecord: a 4-byte magic, then chunks of tag, length
 * and value up to "DATA" or the end of the file. ParseSubmitFile opens the file and passes it to
 * ParseSubmitStream, whose loop reads each tag and leaves the rest of the chunk to ReadChunk. Both
 * move through one HeaderReader, which keeps the position and the bounds. After a failure the
 * record may be partly filled and must not be used.
 */
#include "net/submit_file.h"

#include <cstdio>
#include <cstring>

#include "os/error.h"
#include "pkg/file_stream.h"
#include "pkg/hex.h"

namespace {

constexpr std::uint8_t kMagic[4] = {0xA1, 0xA5, 0x70, 0x00};
constexpr std::uint32_t kNameLimit = 520;  // bytes of the name that are kept
// The Windows code for a read fault; ParseSubmitFile replaces it with the file's own last error if
// there is one.
constexpr os::Error kReadFault = 30;

std::string Hex32(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// Reads the chunks after the magic, checking every length against what the
// file still holds before anything is read or skipped.
class HeaderReader {
 public:
  // Expects a stream that stands at its start, as the position is counted from 0. The size is
  // taken once, and all later bounds rest on it.
  explicit HeaderReader(pkg::ByteStream& stream) : m_stream(stream), m_qwSize(stream.GetSize()) {}

  std::uint64_t Left() const { return m_qwSize > m_qwPosition ? m_qwSize - m_qwPosition : 0; }
  std::uint64_t Position() const { return m_qwPosition; }

  os::Error Read(void* buffer, std::uint32_t count) {
    if (count > Left()) return os::kErrorInvalidParameter;
    // An empty value at the end of the file reads nothing (a stream refuses
    // any read there).
    if (count != 0 && !m_stream.Read(buffer, count, nullptr)) return kReadFault;
    m_qwPosition += count;
    return os::kOk;
  }
  // The lowest byte comes first: 2C 01 00 00 gives 300. *value is left alone when the read fails.
  os::Error ReadU32(std::uint32_t* value) {
    std::uint8_t bytes[4];
    os::Error status = Read(bytes, 4);
    if (status == os::kOk)
      *value =
          bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    return status;
  }
  os::Error Skip(std::uint32_t count) {
    if (count > Left()) return os::kErrorInvalidParameter;
    // Seeks to an absolute offset taken from m_qwPosition, which therefore has to match the bytes
    // consumed so far.
    if (m_stream.Seek(static_cast<std::int64_t>(m_qwPosition + count), pkg::kSeekBegin) < 0)
      return kReadFault;
    m_qwPosition += count;
    return os::kOk;
  }
  // A value read as text: at most `limit` bytes, up to a zero byte.
  os::Error ReadText(std::uint32_t length, std::string* text) {
    // The callers must keep `length` within this buffer; they allow at most 33 bytes for "HTYP"
    // and 65 for "TYPE".
    char buffer[128];
    os::Error status = Read(buffer, length);
    if (status == os::kOk) text->assign(buffer, strnlen(buffer, length));
    return status;
  }

 private:
  pkg::ByteStream& m_stream;
  std::uint64_t m_qwSize;
  std::uint64_t m_qwPosition = 0;
};

// Tells a chunk that was absent from one whose value happens to be zero or empty.
struct Seen {
  bool kind = false, hash = false, data = false;
};

// Called with the reader just behind the tag and, on success, leaves it at the next one. A
// repeated chunk replaces the earlier value.
os::Error ReadChunk(HeaderReader& reader, const char (&tag)[4], SubmitRecord* record, Seen* seen) {
  std::uint32_t length = 0;
  os::Error status = reader.ReadU32(&length);
  if (status != os::kOk) return status;
  // The length must fit what is left of the file, whatever the tag.
  if (length > reader.Left()) return os::kErrorInvalidParameter;

  if (std::memcmp(tag, "SIZE", 4) == 0 || std::memcmp(tag, "STYP", 4) == 0) {
    if (length != 4) return os::kErrorInvalidParameter;
    std::uint32_t value = 0;
    status = reader.ReadU32(&value);
    if (status != os::kOk) return status;
    // The second letter tells the two tags apart: "SIZE" has an I, "STYP" a T.
    if (tag[1] == 'I') {
      record->m_strSize = Hex32(value);
    } else {
      record->m_dwKind = value;
      seen->kind = true;
    }
    return os::kOk;
  }
  if (std::memcmp(tag, "HTYP", 4) == 0) {
    if (length >= 34) return os::kErrorInvalidParameter;
    return reader.ReadText(length, &record->m_strHashType);
  }
  if (std::memcmp(tag, "TYPE", 4) == 0) {
    if (length >= 66) return os::kErrorInvalidParameter;
    return reader.ReadText(length, &record->m_strType);
  }
  if (std::memcmp(tag, "HASH", 4) == 0) {
    if (length > 32) return os::kErrorInvalidParameter;
    std::uint8_t hash[32];
    status = reader.Read(hash, length);
    if (status != os::kOk) return status;
    // Two digits per byte, so a full 32-byte hash gives 64 characters and a shorter one gives
    // less.
    std::string text(length * 2, '0');
    pkg::HexEncode(text.data(), text.size(), hash);
    record->m_strHash = text;
    seen->hash = true;
    return os::kOk;
  }
  if (std::memcmp(tag, "NAME", 4) == 0) {
    std::uint8_t name[kNameLimit];
    // A name of 600 bytes keeps 520 and skips 80; without the skip the next tag would be read from
    // inside the name.
    std::uint32_t kept = length < kNameLimit ? length : kNameLimit;
    status = reader.Read(name, kept);
    if (status == os::kOk) status = reader.Skip(length - kept);
    if (status != os::kOk) return status;
    record->m_strName.clear();
    // Needs two bytes per unit, so an odd last byte is dropped: 5 kept bytes give the units at 0
    // and 2.
    for (std::uint32_t at = 0; at + 1 < kept; at += 2) {
      char16_t unit = static_cast<char16_t>(name[at] | name[at + 1] << 8);
      if (unit == 0) break;
      record->m_strName += unit;
    }
    return os::kOk;
  }
  // An unknown tag is no error; its value is passed over by its length.
  return reader.Skip(length);
}

}  // namespace

std::uint32_t ParseSubmitStream(pkg::ByteStream& stream, SubmitRecord* record) {
  *record = SubmitRecord{};
  std::uint64_t size = stream.GetSize();
  record->m_dwSpoolSize = static_cast<std::uint32_t>(size);
  record->m_strSpoolSize = Hex32(record->m_dwSpoolSize);

  HeaderReader reader(stream);
  std::uint8_t magic[4];
  os::Error status = reader.Read(magic, 4);
  if (status != os::kOk) return status;
  if (std::memcmp(magic, kMagic, 4) != 0) return os::kErrorInvalidParameter;

  Seen seen;
  while (reader.Left() != 0) {
    // Taken before the tag is read, so a "DATA" tag at offset 300 gives a header length of 300,
    // without the tag itself.
    std::uint64_t at = reader.Position();
    char tag[4];
    status = reader.Read(tag, 4);
    if (status != os::kOk) return status;
    if (std::memcmp(tag, "DATA", 4) == 0) {
      record->m_dwHeaderLength = static_cast<std::uint32_t>(at);
      seen.data = true;
      break;
    }
    status = ReadChunk(reader, tag, record, &seen);
    if (status != os::kOk) return status;
  }
  if (!seen.kind) return os::kErrorInvalidParameter;
  // An automatic submission needs both: the hash goes into its URLs, and the header length set at
  // "DATA" limits what is posted after a refusal.
  if (record->m_dwKind == kSubmitAutomatic && !(seen.data && seen.hash))
    return os::kErrorInvalidParameter;
  // Other kinds may lack a hash; 64 zeros are as long as a full one, so the "id" in the URL keeps
  // its form.
  if (!seen.hash) record->m_strHash.assign(64, '0');
  return os::kOk;
}

std::uint32_t ParseSubmitFile(std::string_view path, SubmitRecord* record) {
  *record = SubmitRecord{};
  pkg::FileStream file;
  pkg::Result status = file.Open(path);
  if (status != 0) return status;
  status = ParseSubmitStream(file, record);
  if (status == kReadFault && file.LastError() != 0) status = file.LastError();
  return status;
}
