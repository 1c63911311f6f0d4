// Tagged record streams, the content of the product and part descriptions:
// records of a 4-byte tag (four ASCII letters in file order), a 32-bit
// little-endian payload length and the payload, up to the end of the stream.
#pragma once

#include <cstdint>

// The tag as the four bytes read as a little-endian number.
constexpr std::uint32_t MakeTag(const char (&text)[5]) {
  return static_cast<std::uint8_t>(text[0]) | static_cast<std::uint8_t>(text[1]) << 8 |
         static_cast<std::uint8_t>(text[2]) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[3])) << 24;
}

struct Record {
  std::uint32_t m_dwTag = 0;
  const std::uint8_t* m_pbtData = nullptr;
  std::uint32_t m_dwLength = 0;

  // The payload as a 32-bit number; false when it is not 4 bytes long.
  bool AsU32(std::uint32_t* value) const;
};

class RecordReader {
 public:
  RecordReader(const std::uint8_t* data, std::uint32_t length)
      : m_pbtData(data), m_dwLength(length) {}
  // The next record; false at the end of the stream and when the stream is
  // malformed (a header or payload that runs past the end), which Failed() tells.
  bool Next(Record* record);
  bool Failed() const { return m_bFailed; }

 private:
  const std::uint8_t* m_pbtData;
  std::uint32_t m_dwLength;
  std::uint32_t m_dwPosition = 0;
  bool m_bFailed = false;
};
