// What a server sends as a stamp file: the input is its content.
#include <cstdint>
#include <string_view>

#include "net/stamp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::uint32_t seconds = 0;
  bool known = ParseStamp(text, &seconds);
  if (known != (size > 0 && data[0] >= '0' && data[0] <= '9') && known) __builtin_trap();
  if (known && seconds == 0 && data[0] != '0') __builtin_trap();
  return 0;
}
