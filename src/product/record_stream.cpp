/*
 * Walks a tagged record stream in place, checking each header and payload against the bytes left
 * before handing the record out.
 */
#include "product/record_stream.h"

namespace {

std::uint32_t Le32(const std::uint8_t* data) {
  // The top byte is cast first because shifting it as a signed int could reach the sign bit.
  return data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
}

}  // namespace

bool Record::AsU32(std::uint32_t* value) const {
  if (m_dwLength != 4) return false;
  *value = Le32(m_pbtData);
  return true;
}

bool RecordReader::Next(Record* record) {
  if (m_bFailed || m_dwPosition == m_dwLength) return false;
  const std::uint32_t left = m_dwLength - m_dwPosition;
  if (left < 8) {
    m_bFailed = true;
    return false;
  }
  const std::uint8_t* header = m_pbtData + m_dwPosition;
  const std::uint32_t length = Le32(header + 4);
  // Compared with what is left, since 8 + length could overflow.
  if (length > left - 8) {
    m_bFailed = true;
    return false;
  }
  record->m_dwTag = Le32(header);
  // Points into the caller's buffer, which must outlive the record.
  record->m_pbtData = header + 8;
  record->m_dwLength = length;
  m_dwPosition += 8 + length;
  return true;
}
