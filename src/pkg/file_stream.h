// A byte stream over a file opened through the C runtime; every failure is
// the runtime's errno mapped by MapErrno.
#pragma once

#include <string>
#include <string_view>

#include "os/file.h"
#include "pkg/byte_stream.h"
#include "pkg/errors.h"

namespace pkg {

class FileStream final : public ByteStream {
 public:
  FileStream() = default;
  ~FileStream() override;

  // Read-only, binary.
  Result Open(std::string_view path);
  // Creates or truncates, for reading and writing (owner read/write).
  Result Create(std::string_view path);
  // Reading and writing without truncation; the file is created when missing.
  Result OpenReadWrite(std::string_view path);
  // The file is deleted when the stream closes.
  void SetDeleteOnClose(bool deleteOnClose) { m_bDeleteOnClose = deleteOnClose; }

  bool IsOpen() const { return m_bOpen; }
  const std::string& Path() const { return m_strPath; }
  // The identity of the open file (false when the system cannot tell it).
  bool Identify(os::crt::FileIdentity* identity) const;
  Result LastError() const { return m_dwLastError; }

  bool Read(void* buffer, std::uint32_t count, std::uint32_t* transferred) override;
  bool Write(const void* buffer, std::uint32_t count, std::uint32_t* transferred) override;
  // Count zeroed bytes with what the file holds read into them: past the end
  // of the file they stay zero. Null only when the memory is not there or
  // the stream is closed.
  const std::uint8_t* Acquire(std::uint32_t count) override;
  void Release(const std::uint8_t* data) override;
  std::int64_t Seek(std::int64_t offset, int origin) override;
  // Flushes a file opened for writing to disk, closes it, deletes it when
  // asked to. A read-only handle has nothing to flush (the system refuses
  // to flush through one).
  void Close() override;
  std::uint64_t GetSize() override;

 private:
  Result OpenWith(std::string_view path, int flags);

  int m_iFile = -1;
  std::int64_t m_qwPosition = 0;
  std::uint64_t m_qwSize = 0;
  bool m_bOpen = false;
  bool m_bWritten = false;
  bool m_bWritable = false;  // opened for writing
  bool m_bDeleteOnClose = false;
  std::string m_strPath;
  Result m_dwLastError = 0;
};

}  // namespace pkg
