#include "os/tray.h"

#include <cstdio>

#include "os/win32/support.h"
// After windows.h:
#include <shellapi.h>

namespace os {
namespace {

constexpr const char* kWindowClass = "mrk setup window class";
constexpr UINT kIconId = 1;

NOTIFYICONDATAA IconData(std::uintptr_t window, std::string_view tip) {
  NOTIFYICONDATAA data{};
  data.cbSize = sizeof data;
  data.hWnd = reinterpret_cast<HWND>(window);
  data.uID = kIconId;
  data.uFlags = NIF_TIP;
  std::snprintf(data.szTip, sizeof data.szTip, "%.*s", static_cast<int>(tip.size()), tip.data());
  return data;
}

}  // namespace

Error TrayIcon::Create(std::uint32_t iconId, std::uint32_t callbackMessage, std::string_view tip) {
  if (m_bShown) return kOk;
  HINSTANCE instance = ::GetModuleHandleA(nullptr);
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = ::DefWindowProcA;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  ::RegisterClassA(&windowClass);  // fails harmlessly when registered already
  HWND window =
      ::CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (!window) return ::GetLastError();
  m_window = reinterpret_cast<std::uintptr_t>(window);
  m_dwIconId = iconId;
  NOTIFYICONDATAA data = IconData(m_window, tip);
  data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
  data.uCallbackMessage = callbackMessage;
  data.hIcon =
      static_cast<HICON>(::LoadImageA(instance, MAKEINTRESOURCEA(iconId), IMAGE_ICON, 16, 16, 0));
  BOOL added = ::Shell_NotifyIconA(NIM_ADD, &data);
  if (data.hIcon) ::DestroyIcon(data.hIcon);
  if (!added) {
    Error error = ::GetLastError();
    ::DestroyWindow(window);
    m_window = 0;
    return error ? error : kErrorInvalidFunction;
  }
  m_bShown = true;
  return kOk;
}

Error TrayIcon::SetTip(std::string_view tip) {
  if (!m_bShown) return kErrorInvalidHandle;
  NOTIFYICONDATAA data = IconData(m_window, tip);
  return ::Shell_NotifyIconA(NIM_MODIFY, &data) ? kOk : ::GetLastError();
}

void TrayIcon::Remove() {
  if (!m_window) return;
  if (m_bShown) {
    NOTIFYICONDATAA data = IconData(m_window, {});
    data.uFlags = 0;
    ::Shell_NotifyIconA(NIM_DELETE, &data);
  }
  ::DestroyWindow(reinterpret_cast<HWND>(m_window));
  m_window = 0;
  m_bShown = false;
}

bool ReadTrayIcon(std::uint32_t, std::string*) { return false; }

}  // namespace os
