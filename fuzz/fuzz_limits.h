// Shared helpers of the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace fuzz {

inline std::uint32_t Le32(const std::uint8_t* data, std::size_t size, std::size_t at) {
  if (at + 4 > size) return 0;
  return data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
         static_cast<std::uint32_t>(data[at + 3]) << 24;
}

// The input as a file of a private emulated machine, so that the loaders also
// read it through the file stream: "C:\input.vpu". The machine root is made
// once per process.
inline std::string InputAsFile(const std::uint8_t* data, std::size_t size) {
  static const std::string root = [] {
    char folder[] = "/tmp/vorda-fuzz-XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    std::string made = folder;
    ::setenv("VORDA_MACHINE_ROOT", made.c_str(), 1);
    if (std::system(("mkdir -p '" + made + "/c'").c_str()) != 0) std::abort();
    std::atexit([] {
      if (const char* folder = std::getenv("VORDA_MACHINE_ROOT"))
        (void)std::system(("rm -rf '" + std::string(folder) + "'").c_str());
    });
    return made;
  }();
  std::FILE* file = std::fopen((root + "/c/input.vpu").c_str(), "wb");
  if (!file || (size && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0)
    std::abort();
  return "C:\\input.vpu";
}

}  // namespace fuzz
