// The shell's folder browser, the clipboard and the user-interface locale.
#include <clocale>
#include <string>

#include "os/dialog.h"
#include "os/system.h"
#include "os/win32/support.h"
// After windows.h:
#include <shlobj.h>

namespace os {
namespace {

struct BrowseStart {
  std::string caption;
  std::string initial;
};

int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM lParam, LPARAM data) {
  const auto* start = reinterpret_cast<const BrowseStart*>(data);
  if (message == BFFM_INITIALIZED) {
    ::SetWindowTextA(window, start->caption.c_str());
    if (!start->initial.empty())
      ::SendMessageA(window, BFFM_SETSELECTIONA, TRUE,
                     reinterpret_cast<LPARAM>(start->initial.c_str()));
  } else if (message == BFFM_SELCHANGED) {
    // Only a folder of the file system can be taken.
    char path[MAX_PATH] = {};
    BOOL real = ::SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(lParam), path);
    ::SendMessageA(window, BFFM_ENABLEOK, 0, real);
  }
  return 0;
}

// The initial selection: the path without a trailing backslash, unless it
// is a root ("C:\").
std::string InitialSelection(std::string_view initial) {
  std::string path(initial);
  if (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

}  // namespace

bool BrowseForFolder(std::uintptr_t owner, std::string_view caption, std::string_view title,
                     std::string_view initial, bool networkRoot, std::string* chosen) {
  if (!EnsureCom()) return false;
  LPITEMIDLIST root = nullptr;
  if (networkRoot)
    ::SHGetSpecialFolderLocation(reinterpret_cast<HWND>(owner), CSIDL_NETWORK, &root);
  BrowseStart start{std::string(caption), InitialSelection(initial)};
  std::string heading(title);
  char display[MAX_PATH] = {};
  BROWSEINFOA info{};
  info.hwndOwner = reinterpret_cast<HWND>(owner);
  info.pidlRoot = root;
  info.pszDisplayName = display;
  info.lpszTitle = heading.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  info.lpfn = BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(&start);
  LPITEMIDLIST picked = ::SHBrowseForFolderA(&info);
  bool found = false;
  if (picked) {
    char path[MAX_PATH] = {};
    found = ::SHGetPathFromIDListA(picked, path) != FALSE;
    if (found) *chosen = path;
    ::CoTaskMemFree(picked);
  }
  if (root) ::CoTaskMemFree(root);
  return found;
}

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
