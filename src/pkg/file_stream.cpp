#include "pkg/file_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "os/file.h"

namespace pkg {
namespace {

// Large transfers go in pieces: the runtime's calls take an int count.
constexpr std::uint32_t kMaxPiece = 0x400000;

}  // namespace

FileStream::~FileStream() { Close(); }

Result FileStream::Open(std::string_view path) { return OpenWith(path, os::crt::kReadOnly); }

Result FileStream::Create(std::string_view path) {
  return OpenWith(path, os::crt::kReadWrite | os::crt::kCreate | os::crt::kTruncate);
}

Result FileStream::OpenReadWrite(std::string_view path) {
  return OpenWith(path, os::crt::kReadWrite | os::crt::kCreate);
}

Result FileStream::OpenWith(std::string_view path, int flags) {
  // An open stream must be closed before it is opened again; the refusal leaves the current file
  // and its position as they were.
  if (m_bOpen) return m_dwLastError = os::kErrorInvalidHandle;
  int error = 0;
  int file = os::crt::Open(path, flags, &error);
  if (file < 0) return m_dwLastError = MapErrno(error);
  std::int64_t size = os::crt::Size(file, &error);
  if (size < 0) {
    os::crt::Close(file);
    return m_dwLastError = MapErrno(error);
  }
  // The members change only after both the open and the size query succeeded, so a failed open
  // leaves the stream closed.
  m_iFile = file;
  m_qwPosition = 0;
  m_qwSize = static_cast<std::uint64_t>(size);
  m_bOpen = true;
  m_bWritten = false;
  m_bWritable = flags != os::crt::kReadOnly;
  // Close needs the name later, because deletion goes by path and not by handle.
  m_strPath = path;
  return m_dwLastError = 0;
}

bool FileStream::Identify(os::crt::FileIdentity* identity) const {
  return m_bOpen && os::crt::Identify(m_iFile, identity);
}

bool FileStream::Read(void* buffer, std::uint32_t count, std::uint32_t* transferred) {
  if (transferred) *transferred = 0;
  if (!m_bOpen) {
    m_dwLastError = os::kErrorInvalidHandle;
    return false;
  }
  std::uint32_t done = 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (done < count) {
    int error = 0;
    long got = os::crt::Read(m_iFile, out + done, std::min(count - done, kMaxPiece), &error);
    if (got < 0) {
      m_dwLastError = MapErrno(error);
      break;
    }
    // The end of the file is no error: Read returns false for the short count but leaves
    // m_dwLastError alone. With 10 bytes left, a request for 16 gives false and *transferred = 10.
    if (got == 0) break;  // end of file
    done += static_cast<std::uint32_t>(got);
    m_qwPosition += got;
  }
  if (transferred) *transferred = done;
  return done == count;
}

bool FileStream::Write(const void* buffer, std::uint32_t count, std::uint32_t* transferred) {
  if (transferred) *transferred = 0;
  if (!m_bOpen) {
    m_dwLastError = os::kErrorInvalidHandle;
    return false;
  }
  std::uint32_t done = 0;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  while (done < count) {
    int error = 0;
    long wrote = os::crt::Write(m_iFile, in + done, std::min(count - done, kMaxPiece), &error);
    if (wrote < 0) {
      m_dwLastError = MapErrno(error);
      break;
    }
    // A write that makes no progress ends the loop, which would otherwise spin forever.
    if (wrote == 0) break;
    done += static_cast<std::uint32_t>(wrote);
    m_qwPosition += wrote;
  }
  // Even a partial write may have grown the file, so GetSize has to ask the runtime again.
  if (done > 0) m_bWritten = true;
  if (transferred) *transferred = done;
  return done == count;
}

const std::uint8_t* FileStream::Acquire(std::uint32_t count) {
  if (!m_bOpen) {
    m_dwLastError = os::kErrorInvalidHandle;
    return nullptr;
  }
  auto* data = new (std::nothrow) std::uint8_t[count == 0 ? 1 : count];
  if (!data) {
    m_dwLastError = os::kErrorNotEnoughMemory;
    return nullptr;
  }
  // What the file does not hold stays zero: a package cut short then fails
  // where its data is checked (a broken stream), not as a lack of memory.
  std::memset(data, 0, count);
  (void)Read(data, count, nullptr);
  // The caller owns the buffer until it hands it to Release.
  return data;
}

void FileStream::Release(const std::uint8_t* data) { delete[] data; }

std::int64_t FileStream::Seek(std::int64_t offset, int origin) {
  if (!m_bOpen) {
    m_dwLastError = os::kErrorInvalidHandle;
    return -1;
  }
  int error = 0;
  std::int64_t position = os::crt::Seek(m_iFile, offset, origin, &error);
  if (position < 0) {
    m_dwLastError = MapErrno(error);
    return -1;
  }
  return m_qwPosition = position;
}

void FileStream::Close() {
  if (!m_bOpen) return;
  // Committing needs the open handle, so it comes before the close.
  if (m_bWritable) os::crt::Commit(m_iFile);
  os::crt::Close(m_iFile);
  m_iFile = -1;
  m_bOpen = false;
  // The request is dropped after one deletion, so a file opened later with the same object is
  // kept.
  if (m_bDeleteOnClose) {
    int error = 0;
    os::crt::Remove(m_strPath, &error);
    m_bDeleteOnClose = false;
  }
}

std::uint64_t FileStream::GetSize() {
  // The size is cached: it is queried again only after a write, and if that query fails the old
  // value is returned and m_bWritten stays set for another try.
  if (m_bOpen && m_bWritten) {
    int error = 0;
    std::int64_t size = os::crt::Size(m_iFile, &error);
    if (size >= 0) {
      m_qwSize = static_cast<std::uint64_t>(size);
      m_bWritten = false;
    } else {
      m_dwLastError = MapErrno(error);
    }
  }
  return m_qwSize;
}

}  // namespace pkg
