// The byte streams on which the whole package library reads and writes.
#pragma once

#include <cstdint>

namespace pkg {

inline constexpr int kSeekBegin = 0;
inline constexpr int kSeekCurrent = 1;

// A seekable stream of bytes. The operations keep this order: they are the
// stream's virtual slots.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // True only when the whole count was transferred; `*transferred` (may be
  // null) tells how much was.
  virtual bool Read(void* buffer, std::uint32_t count, std::uint32_t* transferred) = 0;
  virtual bool Write(const void* buffer, std::uint32_t count, std::uint32_t* transferred) = 0;
  // `count` bytes at the current position, the position moved past them; null
  // when they are not available. Hand the pointer back with Release.
  virtual const std::uint8_t* Acquire(std::uint32_t count) = 0;
  virtual void Release(const std::uint8_t* data) = 0;
  // The new position, or -1 on failure. Origin kSeekBegin or kSeekCurrent.
  virtual std::int64_t Seek(std::int64_t offset, int origin) = 0;
  virtual void Close() = 0;
  virtual std::uint64_t GetSize() = 0;

 protected:
  ByteStream() = default;
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;
};

// Little-endian integers, read and written byte by byte.
bool ReadU16(ByteStream& stream, std::uint16_t* value);
bool ReadU32(ByteStream& stream, std::uint32_t* value);
bool WriteU32(ByteStream& stream, std::uint32_t value);
bool ReadByte(ByteStream& stream, std::uint8_t* value);

// Gives an acquired span back to its stream when the scope ends.
class AcquiredSpan {
 public:
  AcquiredSpan(ByteStream& stream, std::uint32_t count)
      : m_stream(stream), m_pbtData(stream.Acquire(count)) {}
  ~AcquiredSpan() {
    if (m_pbtData) m_stream.Release(m_pbtData);
  }
  AcquiredSpan(const AcquiredSpan&) = delete;
  AcquiredSpan& operator=(const AcquiredSpan&) = delete;
  const std::uint8_t* Get() const { return m_pbtData; }
  explicit operator bool() const { return m_pbtData != nullptr; }

 private:
  ByteStream& m_stream;
  const std::uint8_t* m_pbtData;
};

}  // namespace pkg
