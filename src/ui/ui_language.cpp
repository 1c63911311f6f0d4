#include "ui/ui_language.h"

#include "settings/settings_record.h"

void InitUiLanguage() {
  SGW32P& sg = TheSettings();
  std::string format = "%s Setup";
  sg.LoadString(2150, &format);
  // The translated text is data, never a format: only its "%s" is filled in.
  std::size_t slot = format.find("%s");
  if (slot != std::string::npos) format.replace(slot, 2, "vorda! Antivirus");
  sg.m_strProductTitle = format;
}
