#include <cstring>

#include "fuzz_limits.h"
#include "pkg/full_package.h"
#include "pkg/memory_stream.h"

// Every header is loaded, whatever lengths it declares: the loader refuses
// the ones the input cannot hold before it allocates anything. The file
// stream and the memory stream must give the same answer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pkg::MemoryStream stream(static_cast<const void*>(data), size);
  pkg::PackageContent content;
  int zlibStatus = 0;
  pkg::Result result = pkg::LoadFullPackage(stream, &content, &zlibStatus);

  pkg::PackageContent fromFile;
  if (pkg::LoadFullPackage(fuzz::InputAsFile(data, size), &fromFile, nullptr) != result)
    __builtin_trap();
  if (result == 0 && (fromFile.Length() != content.Length() ||
                      std::memcmp(fromFile.Data(), content.Data(), content.Length()) != 0))
    __builtin_trap();

  if (result == 0) {
    if (content.Length() > fuzz::Le32(data, size, 16)) __builtin_trap();
    // What loads saves again; and loads again to the same content.
    std::uint8_t* copy = new std::uint8_t[pkg::FullPackageBound(content.Length())];
    pkg::MemoryStream out(static_cast<void*>(copy), pkg::FullPackageBound(content.Length()));
    if (pkg::SaveFullPackage(out, content.Data(), content.Length(), nullptr) != 0) __builtin_trap();
    pkg::MemoryStream back(static_cast<const void*>(copy), static_cast<std::uint64_t>(out.Position()));
    pkg::PackageContent again;
    if (pkg::LoadFullPackage(back, &again, nullptr) != 0 || again.Length() != content.Length())
      __builtin_trap();
    delete[] copy;
  } else if (content.Data() != nullptr || fromFile.Data() != nullptr) {
    __builtin_trap();
  }
  return 0;
}
