#include "os/resources.h"

namespace os::host {
// Defined by the generated resource tables linked into the program, if any.
extern const StringResource kStringResources[] __attribute__((weak));
extern const std::size_t kStringResourceCount __attribute__((weak));
extern const DataResource kDataResources[] __attribute__((weak));
extern const std::size_t kDataResourceCount __attribute__((weak));
extern const DialogResource kDialogResources[] __attribute__((weak));
extern const std::size_t kDialogResourceCount __attribute__((weak));

const DialogResource* FindDialogResource(std::uint32_t id, std::uint16_t language) {
  if (&kDialogResourceCount == nullptr) return nullptr;
  for (std::size_t i = 0; i < kDialogResourceCount; ++i)
    if (kDialogResources[i].id == id && kDialogResources[i].language == language)
      return &kDialogResources[i];
  return nullptr;
}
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

bool LoadDataResource(std::uint32_t id, std::uint16_t language, std::string* data) {
  if (&host::kDataResourceCount == nullptr) return false;
  for (std::size_t i = 0; i < host::kDataResourceCount; ++i) {
    const host::DataResource& row = host::kDataResources[i];
    if (row.id == id && row.language == language) {
      data->assign(row.data, row.size);
      return true;
    }
  }
  return false;
}

}  // namespace os
