#include "os/resources.h"

namespace os::host {
// Defined by the generated string table linked into the program, if any.
extern const StringResource kStringResources[] __attribute__((weak));
extern const std::size_t kStringResourceCount __attribute__((weak));
}  // namespace os::host

namespace os {

bool LoadStringResource(std::uint32_t id, std::uint16_t language, std::u16string* text) {
  if (&host::kStringResourceCount == nullptr) return false;
  for (std::size_t i = 0; i < host::kStringResourceCount; ++i) {
    const host::StringResource& row = host::kStringResources[i];
    if (row.id == id && row.language == language) {
      *text = row.text;
      return true;
    }
  }
  return false;
}

}  // namespace os
