// The program's icon in the notification area: a hidden window of the class
// "mrk setup window class" (a default window procedure) and one icon, id 1.
// The host machine keeps the icon's tip in its database.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/error.h"

namespace os {

class TrayIcon {
 public:
  TrayIcon() = default;
  ~TrayIcon() { Remove(); }
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // The window and the icon (icon resource `iconId` at 16 x 16), which
  // reports mouse actions with `callbackMessage`.
  Error Create(std::uint32_t iconId, std::uint32_t callbackMessage, std::string_view tip);
  bool IsShown() const { return m_bShown; }
  // May be called from any thread.
  Error SetTip(std::string_view tip);
  void Remove();

 private:
  bool m_bShown = false;
  std::uintptr_t m_window = 0;
  std::uint32_t m_dwIconId = 0;
};

// The tip of this machine's program icon that a process shows, as the host
// machine recorded it; false when that process shows none (or on Windows).
bool ReadTrayIcon(std::uint32_t processId, std::string* tip);

}  // namespace os
