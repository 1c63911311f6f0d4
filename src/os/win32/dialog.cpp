#include "os/dialog.h"

#include <string>

#include "os/win32/support.h"

namespace os {

bool CanShowWindows() { return true; }

int MessageBox(std::uintptr_t owner, std::string_view text, std::string_view caption,
               std::uint32_t type) {
  std::string body(text), title(caption);
  return ::MessageBoxA(reinterpret_cast<HWND>(owner), body.c_str(), title.c_str(), type);
}

// Windows shows the boxes; nothing keeps them.
Error ReadMessageBoxes(std::vector<RecordedMessageBox>* boxes) {
  boxes->clear();
  return kErrorNotSupported;
}

bool PostQuitToWindowClass(std::string_view className, std::uintptr_t wParam,
                           std::intptr_t lParam) {
  HWND window = ::FindWindowA(win32::Z(className).c_str(), nullptr);
  if (!window) return false;
  ::PostMessageA(window, WM_QUIT, wParam, lParam);
  return true;
}

}  // namespace os
