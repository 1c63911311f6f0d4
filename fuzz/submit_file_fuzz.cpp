// The header reader of the submission spool files on arbitrary content.
#include <cstring>

#include "net/submit_file.h"
#include "pkg/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pkg::MemoryStream stream(static_cast<const void*>(data), size);
  SubmitRecord record;
  std::uint32_t result = ParseSubmitStream(stream, &record);
  // A read never fails inside a buffer: every length is checked first.
  if (result != 0 && result != 87) __builtin_trap();
  if (result == 0) {
    // What the walk builds its URLs and posts from stays inside the file.
    if (record.m_dwHeaderLength > size || record.m_strHash.size() > 64 ||
        record.m_strName.size() > 260 || record.m_strType.size() > 65 ||
        record.m_strHashType.size() > 33)
      __builtin_trap();
    if (record.m_dwKind == kSubmitAutomatic && record.m_dwHeaderLength == 0) __builtin_trap();
  }
  return 0;
}
