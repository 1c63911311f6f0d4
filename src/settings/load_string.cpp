/*
 * Loads a string resource, trying 1033 after the wanted language; when both fail, the caller's
 * buffer keeps its text, which ErrorText counts on.
 */
#include "os/resources.h"
#include "os/text.h"
#include "settings/settings_record.h"

std::uint32_t SGW32::LoadString(std::uint32_t id, std::string* buffer, std::uint16_t language) const {
  std::u16string text;
  std::uint16_t wanted = language ? language : m_wLanguage;
  if (!os::LoadStringResource(id, wanted, &text) && !os::LoadStringResource(id, 1033, &text))
    return 1;
  *buffer = os::FromUtf16(text);
  return static_cast<std::uint32_t>(buffer->size());
}
