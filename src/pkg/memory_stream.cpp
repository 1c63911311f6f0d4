/*
 * Serves reads, writes and pointer access from one caller-owned buffer, all moving a single shared
 * position. Open sets the buffer and rewinds; after that Read, Write and Acquire check the
 * position against the size themselves, since Seek stores whatever it is given. Writing needs the
 * non-const Open, which alone sets the writable pointer.
 */
#include "pkg/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace pkg {

void MemoryStream::Open(void* data, std::uint64_t size) {
  Open(static_cast<const void*>(data), size);
  // Set after the const overload has run, because that one clears the writable pointer; null data
  // therefore leaves the stream read-only.
  if (data) m_pbtWritable = static_cast<std::uint8_t*>(data);
}

void MemoryStream::Open(const void* data, std::uint64_t size) {
  // An empty buffer may come without storage; empty spans of it still exist.
  static const std::uint8_t kEmpty[1] = {0};
  m_pbtData = data ? static_cast<const std::uint8_t*>(data) : kEmpty;
  m_pbtWritable = nullptr;
  m_qwSize = size;
  m_qwPosition = 0;
  m_bOpen = true;
}

std::uint64_t MemoryStream::Remaining() const {
  if (!m_bOpen || m_qwPosition < 0 || static_cast<std::uint64_t>(m_qwPosition) >= m_qwSize)
    return 0;
  return m_qwSize - static_cast<std::uint64_t>(m_qwPosition);
}

bool MemoryStream::Read(void* buffer, std::uint32_t count, std::uint32_t* transferred) {
  if (transferred) *transferred = 0;
  std::uint64_t remaining = Remaining();
  // Fails even for a count of 0 once at the end, unlike Acquire, which grants an empty span there.
  // With 10 bytes left and a count of 16, 10 are copied and the call still succeeds.
  if (remaining == 0) return false;
  std::uint32_t done = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, remaining));
  if (done) std::memcpy(buffer, m_pbtData + m_qwPosition, done);
  m_qwPosition += done;
  if (transferred) *transferred = done;
  return true;
}

bool MemoryStream::Write(const void* buffer, std::uint32_t count, std::uint32_t* transferred) {
  if (transferred) *transferred = 0;
  if (!m_pbtWritable) return false;
  std::uint64_t remaining = Remaining();
  if (remaining == 0) return false;
  std::uint32_t done = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, remaining));
  if (done) std::memcpy(m_pbtWritable + m_qwPosition, buffer, done);
  m_qwPosition += done;
  if (transferred) *transferred = done;
  return true;
}

const std::uint8_t* MemoryStream::Acquire(std::uint32_t count) {
  if (!m_bOpen || m_qwPosition < 0 ||
      static_cast<std::uint64_t>(m_qwPosition) + count > m_qwSize)
    return nullptr;
  const std::uint8_t* data = m_pbtData + m_qwPosition;
  m_qwPosition += count;
  return data;
}

std::int64_t MemoryStream::Seek(std::int64_t offset, int origin) {
  m_qwPosition = origin == kSeekCurrent ? m_qwPosition + offset : offset;
  return m_qwPosition;
}

void MemoryStream::Close() {
  m_pbtData = nullptr;
  m_pbtWritable = nullptr;
  m_qwSize = 0;
  m_qwPosition = 0;
  m_bOpen = false;
}

}  // namespace pkg
