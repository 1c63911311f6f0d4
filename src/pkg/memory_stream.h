// A byte stream over a buffer it does not own. Only setup carries it.
#pragma once

#include "pkg/byte_stream.h"

namespace pkg {

class MemoryStream final : public ByteStream {
 public:
  MemoryStream() = default;
  // Reading and writing.
  MemoryStream(void* data, std::uint64_t size) { Open(data, size); }
  // Reading only: writes fail.
  MemoryStream(const void* data, std::uint64_t size) { Open(data, size); }
  ~MemoryStream() override = default;

  void Open(void* data, std::uint64_t size);
  void Open(const void* data, std::uint64_t size);
  bool IsOpen() const { return m_bOpen; }
  std::int64_t Position() const { return m_qwPosition; }

  // Copies the smaller of count and what is left; fails at or past the end.
  bool Read(void* buffer, std::uint32_t count, std::uint32_t* transferred) override;
  // The same in the other direction; a write cut short at the end is silent.
  bool Write(const void* buffer, std::uint32_t count, std::uint32_t* transferred) override;
  // A pointer into the buffer, or null when the span passes its end.
  const std::uint8_t* Acquire(std::uint32_t count) override;
  void Release(const std::uint8_t*) override {}
  // No bounds check: a position outside the buffer makes later reads fail.
  std::int64_t Seek(std::int64_t offset, int origin) override;
  void Close() override;
  std::uint64_t GetSize() override { return m_qwSize; }

 private:
  // Bytes available at the current position; 0 when it is outside the buffer.
  std::uint64_t Remaining() const;

  const std::uint8_t* m_pbtData = nullptr;
  std::uint8_t* m_pbtWritable = nullptr;
  std::uint64_t m_qwSize = 0;
  std::int64_t m_qwPosition = 0;
  bool m_bOpen = false;
};

}  // namespace pkg
