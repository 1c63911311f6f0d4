// The clipboard and the user-interface locale.
#include <clocale>
#include <string>

#include "os/dialog.h"
#include "os/system.h"
#include "os/win32/support.h"
// After windows.h:
#include <shlobj.h>

namespace os {

namespace {
bool PutOnClipboard(UINT format, std::string_view data) {
  HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, data.size() + 1);
  if (!block) return false;
  char* bytes = static_cast<char*>(::GlobalLock(block));
  data.copy(bytes, data.size());
  bytes[data.size()] = '\0';
  ::GlobalUnlock(block);
  if (::SetClipboardData(format, block)) return true;
  ::GlobalFree(block);
  return false;
}
}  // namespace

Error SetClipboard(std::uintptr_t owner, std::string_view text, std::string_view rtf) {
  if (!::OpenClipboard(reinterpret_cast<HWND>(owner))) return ::GetLastError();
  ::EmptyClipboard();
  Error result = kOk;
  if (!PutOnClipboard(CF_TEXT, text)) result = ::GetLastError();
  UINT richText = ::RegisterClipboardFormatA("Rich Text Format");
  if (result == kOk && richText && !PutOnClipboard(richText, rtf)) result = ::GetLastError();
  ::CloseClipboard();
  return result;
}

Error ReadClipboard(std::string* text, std::string* rtf) {
  text->clear();
  rtf->clear();
  if (!::OpenClipboard(nullptr)) return ::GetLastError();
  auto read = [](UINT format, std::string* out) {
    if (HANDLE data = ::GetClipboardData(format)) {
      if (const char* bytes = static_cast<const char*>(::GlobalLock(data))) {
        *out = bytes;
        ::GlobalUnlock(data);
      }
    }
  };
  read(CF_TEXT, text);
  read(::RegisterClipboardFormatA("Rich Text Format"), rtf);
  ::CloseClipboard();
  return kOk;
}

void SetUiLocale(std::uint16_t language) {
  const LCID locale = MAKELCID(language, SORT_DEFAULT);
  ::SetThreadLocale(locale);
  char name[128] = {};
  if (::GetLocaleInfoA(locale, LOCALE_SENGLANGUAGE, name, sizeof name) > 0)
    std::setlocale(LC_ALL, name);
  // Numbers the program writes into files and hands to the system's number
  // formatting keep the point: what the user sees is formatted by the user's
  // locale (GetNumberFormatA) anyway.
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace os
