// The system's folder browser: the browser's own window gets the caption and
// the initial selection when it is ready, and its OK button follows whether
// the selected item has a file-system path.
#include "os/shell.h"
#include "os/system.h"
#include "os/win32/support.h"
// After windows.h: the folder browser's types.
#include <shlobj.h>

namespace os {
namespace {

int CALLBACK OnBrowserEvent(HWND window, UINT message, LPARAM parameter, LPARAM data) {
  const auto* request = reinterpret_cast<const FolderBrowserRequest*>(data);
  if (message == BFFM_INITIALIZED) {
    ::SetWindowTextA(window, request->caption.c_str());
    if (!request->initial.empty())
      ::SendMessageA(window, BFFM_SETSELECTIONA, TRUE,
                     reinterpret_cast<LPARAM>(request->initial.c_str()));
  } else if (message == BFFM_SELCHANGED) {
    char path[MAX_PATH] = {};
    BOOL hasPath =
        parameter && ::SHGetPathFromIDListA(reinterpret_cast<PCIDLIST_ABSOLUTE>(parameter), path);
    ::SendMessageA(window, BFFM_ENABLEOK, 0, hasPath ? 1 : 0);
  }
  return 0;
}

}  // namespace

bool BrowseForFolder(const FolderBrowserRequest& request, std::string* chosen) {
  (void)EnsureCom();
  IMalloc* allocator = nullptr;
  if (FAILED(::SHGetMalloc(&allocator))) allocator = nullptr;
  PIDLIST_ABSOLUTE root = nullptr;
  if (request.networkRoot && FAILED(::SHGetSpecialFolderLocation(
                                 reinterpret_cast<HWND>(request.owner), CSIDL_NETWORK, &root)))
    root = nullptr;
  char display[MAX_PATH] = {};
  BROWSEINFOA info = {};
  info.hwndOwner = reinterpret_cast<HWND>(request.owner);
  info.pidlRoot = root;
  info.pszDisplayName = display;
  info.lpszTitle = request.title.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  info.lpfn = OnBrowserEvent;
  info.lParam = reinterpret_cast<LPARAM>(&request);
  PIDLIST_ABSOLUTE choice = ::SHBrowseForFolderA(&info);
  bool found = false;
  if (choice) {
    char path[MAX_PATH] = {};
    if (::SHGetPathFromIDListA(choice, path)) {
      *chosen = path;
      found = true;
    }
  }
  if (allocator) {
    if (choice) allocator->Free(choice);
    if (root) allocator->Free(root);
    allocator->Release();
  }
  return found;
}

Error ReadFolderBrowsers(std::vector<RecordedFolderBrowser>* browsers) {
  browsers->clear();
  return kErrorNotSupported;
}

}  // namespace os
