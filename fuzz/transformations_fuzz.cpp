#include "fuzz_limits.h"
#include "pkg/buffer_transformations.h"

// Every output length is tried: one the records cannot fill is refused
// before it is allocated.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint32_t raw = fuzz::Le32(data, size, 0);
  std::uint8_t* copy = new std::uint8_t[size];
  for (std::size_t i = 0; i < size; ++i) copy[i] = data[i];
  pkg::PackageContent output;
  int zlibStatus = 0;
  pkg::Result result =
      pkg::PerformBufferTransformations(copy, static_cast<std::uint32_t>(size), &output, &zlibStatus);
  if (result == 0) {
    // Success means an output of the stated length.
    if (output.Length() != fuzz::Le32(data, size, 4 + raw) || !output.Data()) __builtin_trap();
  } else if (output.Data() != nullptr) {
    __builtin_trap();
  }
  delete[] copy;
  return 0;
}
