#include "fuzz_limits.h"
#include "pkg/diff_package.h"
#include "pkg/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (fuzz::Le32(data, size, 64) > fuzz::kMaxDeclaredLength) return 0;
  pkg::MemoryStream stream(static_cast<const void*>(data), size);
  pkg::DiffPackage diff;
  int zlibStatus = 0;
  if (pkg::LoadDiffPackage(stream, &diff, &zlibStatus) == 0) {
    if (diff.m_dwDataLen > fuzz::Le32(data, size, 64)) __builtin_trap();
    // Apply the loaded stream to an old content of zeros of the stated size.
    if (diff.m_dwOldLen <= (1u << 16) && diff.m_dwNewLen <= (1u << 16)) {
      std::uint8_t* old = new std::uint8_t[diff.m_dwOldLen + 1]();
      std::uint8_t* out = new std::uint8_t[diff.m_dwNewLen + 1];
      pkg::PerformDiff(old, diff.m_dwOldLen, out, diff.m_dwNewLen, diff.m_pbtData.get(),
                       diff.m_dwDataLen, nullptr, nullptr);
      delete[] old;
      delete[] out;
    }
  } else if (diff.m_pbtData) {
    __builtin_trap();
  }
  return 0;
}
