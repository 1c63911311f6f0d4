/*
 * Takes the end of a log file and packs it for upload as a 4-byte length followed by zlib data.
 * ReadLogTail supplies the text that BuildLogTailBody compresses; both report failure with false
 * and set their output only on success.
 */
#include "net/log_tail.h"

#include <zlib.h>

#include <new>
#include <utility>

#include "os/file.h"

bool ShouldUploadLogTail(std::string_view logsUrl, std::uint32_t httpBytes) {
  return !logsUrl.empty() && httpBytes > kLogTailTraffic;
}

// Memory shortage skips the excerpt: it is never worth failing the run for.
bool ReadLogTail(std::string_view path, std::string* tail) try {
  os::Error status;
  os::File file = os::File::Open(path, os::FileAccess::kRead, os::FileDisposition::kOpenExisting,
                                 os::kShareRead | os::kShareWrite, &status);
  std::uint64_t size = 0;
  if (!file.IsOpen() || file.GetSize(&size) != os::kOk) return false;
  std::uint64_t length = size < kLogTailLimit ? size : kLogTailLimit;
  // Starting at size minus length leaves out the oldest part; a file within the limit is read from
  // its beginning.
  if (file.Seek(static_cast<std::int64_t>(size - length), os::SeekOrigin::kBegin) != os::kOk)
    return false;
  std::string data(static_cast<std::size_t>(length), '\0');
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  // A read may return less than asked, so it repeats. A read of 0 bytes before the full length
  // fails the call.
  while (total < length) {
    if (file.Read(data.data() + total, static_cast<std::uint32_t>(length) - total, &done) !=
            os::kOk ||
        done == 0)
      return false;
    total += done;
  }
  *tail = std::move(data);
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

bool BuildLogTailBody(std::string_view tail, std::string* body) try {
  if (tail.size() > kLogTailLimit) tail = tail.substr(tail.size() - kLogTailLimit);
  std::string out(4 + kLogTailLimit, '\0');
  // On entry this is the room for compressed data, on return the size used. Output that does not
  // fit makes compress2 fail.
  uLongf compressed = kLogTailLimit;
  if (compress2(reinterpret_cast<Bytef*>(out.data() + 4), &compressed,
                reinterpret_cast<const Bytef*>(tail.data()), static_cast<uLong>(tail.size()),
                9) != Z_OK)
    return false;
  const auto length = static_cast<std::uint32_t>(tail.size());
  // The uncompressed length goes lowest byte first: 1000 becomes E8 03 00 00.
  for (int i = 0; i < 4; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<char>(length >> (8 * i));
  out.resize(4 + compressed);
  *body = std::move(out);
  return true;
} catch (const std::bad_alloc&) {
  return false;
}
