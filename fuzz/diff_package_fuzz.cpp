#include "fuzz_limits.h"
#include "pkg/diff_package.h"
#include "pkg/memory_stream.h"

// Every header is loaded, whatever lengths it declares; the file stream and
// the memory stream must give the same answer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pkg::MemoryStream stream(static_cast<const void*>(data), size);
  pkg::DiffPackage diff;
  int zlibStatus = 0;
  pkg::Result result = pkg::LoadDiffPackage(stream, &diff, &zlibStatus);
  pkg::DiffPackage fromFile;
  if (pkg::LoadDiffPackage(fuzz::InputAsFile(data, size), &fromFile, nullptr) != result)
    __builtin_trap();
  if (result == 0) {
    if (diff.m_dwDataLen > fuzz::Le32(data, size, 64) || fromFile.m_dwDataLen != diff.m_dwDataLen)
      __builtin_trap();
    // The new length is one the commands can write.
    if (diff.m_dwNewLen > pkg::DiffOutputBound(diff.m_pbtData.get(), diff.m_dwDataLen))
      __builtin_trap();
    // Apply the loaded stream to an old content of zeros of the stated size.
    if (diff.m_dwOldLen <= (1u << 16) && diff.m_dwNewLen <= (1u << 24)) {
      std::uint8_t* old = new std::uint8_t[diff.m_dwOldLen + 1]();
      std::uint8_t* out = new std::uint8_t[diff.m_dwNewLen + 1];
      pkg::PerformDiff(old, diff.m_dwOldLen, out, diff.m_dwNewLen, diff.m_pbtData.get(),
                       diff.m_dwDataLen, nullptr, nullptr);
      delete[] old;
      delete[] out;
    }
  } else if (diff.m_pbtData || fromFile.m_pbtData) {
    __builtin_trap();
  }
  return 0;
}
