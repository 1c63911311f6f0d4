/*
 * Builds a stream of tagged records by appending to one byte buffer, in call order. The typed
 * helpers first turn their value into a little-endian payload, then hand it to Add, the one place
 * that writes a header.
 */
#include "records.h"

namespace vpumake {

void AppendU32(Bytes* out, std::uint32_t value) {
  // Shifting makes the order independent of the host: 0x01020304 goes out as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

RecordWriter& RecordWriter::Add(std::string_view tag, const std::uint8_t* data,
                                std::size_t length) {
  // A short tag is padded with spaces and a long one cut, so the header stays eight bytes.
  for (std::size_t i = 0; i < 4; ++i)
    m_bytes.push_back(i < tag.size() ? static_cast<std::uint8_t>(tag[i]) : ' ');
  AppendU32(&m_bytes, static_cast<std::uint32_t>(length));
  m_bytes.insert(m_bytes.end(), data, data + length);
  return *this;
}

RecordWriter& RecordWriter::AddText(std::string_view tag, std::string_view text) {
  return Add(tag, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

RecordWriter& RecordWriter::AddU32(std::string_view tag, std::uint32_t value) {
  Bytes payload;
  AppendU32(&payload, value);
  return Add(tag, payload);
}

RecordWriter& RecordWriter::AddU32List(std::string_view tag,
                                       const std::vector<std::uint32_t>& values) {
  Bytes payload;
  for (std::uint32_t value : values) AppendU32(&payload, value);
  return Add(tag, payload);
}

}  // namespace vpumake
