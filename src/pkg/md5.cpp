/*
 * Computes MD5 digests with libgcrypt over a memory buffer, a byte range of a stream or file, or
 * the filtered bytes of a text. Ranges and texts go through one hash context that is started,
 * updated piece by piece and finished, while a buffer is hashed in a single call. The file variant
 * opens a stream, looks for a kept whole-file digest first, and otherwise hands over to the stream
 * variant. Except in the buffer variant the digest is zeroed on entry, so a failure leaves 16 zero
 * bytes instead of stale data.
 */
#include "pkg/md5.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "pkg/file_stream.h"
#include "pkg/gcrypt_init.h"
#include "pkg/verdicts.h"

namespace pkg {
namespace {

// Files are hashed in blocks of 64 KiB: with small pieces the cost of the
// reads, not MD5 itself, dominates on large files. The digest does not
// depend on the block size.
constexpr std::uint32_t kPiece = 1 << 16;

// Owns the libgcrypt handle: Start must succeed before Update or Finish, and the destructor closes
// the handle on early returns too.
struct Md5Context {
  gcry_md_hd_t handle = nullptr;
  ~Md5Context() {
    if (handle) gcry_md_close(handle);
  }
  bool Start() {
    EnsureGcrypt();
    return gcry_md_open(&handle, GCRY_MD_MD5, 0) == 0;
  }
  void Update(const void* data, std::size_t length) { gcry_md_write(handle, data, length); }
  void Finish(std::uint8_t* digest) {
    // gcry_md_read finalizes the hash and returns memory owned by the handle, so the bytes are
    // copied out before the handle is closed.
    std::memcpy(digest, gcry_md_read(handle, GCRY_MD_MD5), kMd5Size);
  }
};

// Collects kept bytes and hashes them in pieces.
class TextHasher {
 public:
  explicit TextHasher(Md5Context& md5) : m_md5(md5) {}
  ~TextHasher() { Flush(); }
  void Keep(std::uint8_t byte) {
    m_btPending[m_dwCount++] = byte;
    if (m_dwCount == sizeof m_btPending) Flush();
  }
  void Flush() {
    if (m_dwCount) m_md5.Update(m_btPending, m_dwCount);
    m_dwCount = 0;
  }

 private:
  Md5Context& m_md5;
  std::uint8_t m_btPending[4096];
  std::size_t m_dwCount = 0;
};

bool IsKept(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7F; }
bool IsLineStartByte(std::uint8_t byte) { return byte >= 0x21 && byte <= 0x7F; }
bool IsLineEnd(std::uint8_t byte) { return byte == 0x0D || byte == 0x0A; }

}  // namespace

void ComputeBufferMD5(std::uint8_t* digest, const void* data, std::size_t length) {
  EnsureGcrypt();
  gcry_md_hash_buffer(GCRY_MD_MD5, digest, data, length);
}

void ComputeTextMD5(std::uint8_t* digest, const void* data, std::size_t length,
                    const char* prefix) {
  std::memset(digest, 0, kMd5Size);
  Md5Context md5;
  if (!md5.Start()) return;
  const auto* text = static_cast<const std::uint8_t*>(data);
  {
    // The inner scope matters: leaving it runs the hasher's destructor, which passes on the last
    // partial piece before Finish reads the digest.
    TextHasher hasher(md5);
    if (!prefix) {
      for (std::size_t i = 0; i < length; ++i)
        if (IsKept(text[i])) hasher.Keep(text[i]);
    } else {
      const std::size_t prefixLength = std::strlen(prefix);
      enum class State { kLineStart, kCopy, kSkip } state = State::kLineStart;
      for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t byte = text[i];
        switch (state) {
          case State::kLineStart:
            // Blanks, control bytes, line ends and high bytes are passed over here, so indentation
            // and empty lines add nothing. With the prefix "MRK", the line ";MRKx" is skipped up
            // to its end, while ";abc" feeds "abc" to the hash.
            if (!IsLineStartByte(byte)) break;
            // The first non-blank byte (the comment character) never counts;
            // the prefix is looked for right after it.
            state = (length - i - 1 >= prefixLength &&
                     std::memcmp(text + i + 1, prefix, prefixLength) == 0)
                        ? State::kSkip
                        : State::kCopy;
            break;
          case State::kCopy:
            if (IsLineEnd(byte))
              state = State::kLineStart;
            else if (IsKept(byte))
              hasher.Keep(byte);
            break;
          case State::kSkip:
            if (IsLineEnd(byte)) state = State::kLineStart;
            break;
        }
      }
    }
  }
  md5.Finish(digest);
}

Result ComputeStreamMD5(std::uint8_t* digest, ByteStream& stream, std::int64_t start,
                        std::int64_t end) {
  std::memset(digest, 0, kMd5Size);
  const std::int64_t size = static_cast<std::int64_t>(stream.GetSize());
  // With a size of 1000, an end of 0 becomes 1000 and -48 becomes 952; an end below -1000 stays
  // negative and fails the next test.
  if (end <= 0) end += size;
  if (start < 0 || end < start || end > size) return ERR_BAD_PACKAGE;
  // A range smaller than a block gets a buffer of its own size.
  const std::uint32_t pieceSize = static_cast<std::uint32_t>(
      std::min<std::int64_t>(kPiece, std::max<std::int64_t>(end - start, 1)));
  std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[pieceSize]);
  Md5Context md5;
  if (!piece || !md5.Start()) return os::kErrorNotEnoughMemory;
  if (stream.Seek(start, kSeekBegin) != start) return ERR_BAD_PACKAGE;
  for (std::int64_t left = end - start; left > 0;) {
    std::uint32_t count = static_cast<std::uint32_t>(left < pieceSize ? left : pieceSize);
    if (!stream.Read(piece.get(), count, nullptr)) {
      // Only a file stream has a system error to report; any other stream, or a file stream with
      // no error set, gives ERR_BAD_PACKAGE.
      auto* file = dynamic_cast<FileStream*>(&stream);
      return file && file->LastError() ? file->LastError() : ERR_BAD_PACKAGE;
    }
    md5.Update(piece.get(), count);
    left -= count;
  }
  md5.Finish(digest);
  return 0;
}

Result ComputeFileMD5(std::uint8_t* digest, std::string_view path, std::int64_t start,
                      std::int64_t end) {
  std::memset(digest, 0, kMd5Size);
  FileStream stream;
  if (Result result = stream.Open(path)) return result;
  // The whole file's digest, once a run has it, while the file stays as it was.
  const bool whole = start == 0 && end == 0;
  // A kept digest carries no range, so only requests with start and end both 0 may use or record
  // it.
  if (whole && FindDigest(stream, digest)) return 0;
  Result result = ComputeStreamMD5(digest, stream, start, end);
  if (whole && result == 0) RecordDigest(stream, digest);
  return result;
}

}  // namespace pkg
