// Tagged record streams as the descriptions carry them: a 4-byte tag, a
// 32-bit little-endian payload length, the payload.
#pragma once

#include <cstdint>
#include <string_view>

#include "bytes.h"

namespace vpumake {

class RecordWriter {
 public:
  // `tag` is four ASCII letters.
  RecordWriter& Add(std::string_view tag, const std::uint8_t* data, std::size_t length);
  RecordWriter& Add(std::string_view tag, const Bytes& payload) {
    return Add(tag, payload.data(), payload.size());
  }
  RecordWriter& AddText(std::string_view tag, std::string_view text);
  RecordWriter& AddU32(std::string_view tag, std::uint32_t value);
  // 32-bit values one after the other ("FORB", "VERS").
  RecordWriter& AddU32List(std::string_view tag, const std::vector<std::uint32_t>& values);
  RecordWriter& AddNested(std::string_view tag, const RecordWriter& nested) {
    return Add(tag, nested.m_bytes);
  }
  const Bytes& Data() const { return m_bytes; }

 private:
  Bytes m_bytes;
};

void AppendU32(Bytes* out, std::uint32_t value);

}  // namespace vpumake
