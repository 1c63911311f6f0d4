// Windows shown to the user that the platform offers ready-made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"

namespace os {

inline constexpr std::uint32_t kMbOk = 0x0;
inline constexpr std::uint32_t kMbOkCancel = 0x1;
inline constexpr std::uint32_t kMbYesNoCancel = 0x3;
inline constexpr std::uint32_t kMbYesNo = 0x4;
inline constexpr std::uint32_t kMbTypeMask = 0xF;
inline constexpr std::uint32_t kMbIconError = 0x10;
inline constexpr std::uint32_t kMbIconQuestion = 0x20;
inline constexpr std::uint32_t kMbIconWarning = 0x30;
inline constexpr std::uint32_t kMbIconInformation = 0x40;
inline constexpr std::uint32_t kMbIconMask = 0xF0;
inline constexpr std::uint32_t kMbDefButton2 = 0x100;
inline constexpr std::uint32_t kMbDefButton3 = 0x200;
inline constexpr std::uint32_t kMbRtlReading = 0x100000;

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// The button a message box of `type` answers when nobody presses one.
int DefaultButton(std::uint32_t type);

// Whether this platform can show windows at all (the host machine has no
// screen; a Windows session without a desktop fails to open them).
bool CanShowWindows();

// MessageBoxA; 0 when the box could not be shown. The host machine shows
// none: it records each box in the machine database and answers 0.
int MessageBox(std::uintptr_t owner, std::string_view text, std::string_view caption,
               std::uint32_t type);

// One message box the host machine recorded.
struct RecordedMessageBox {
  std::uint32_t processId = 0;
  std::string program;  // the asking program's Windows path
  std::string caption;
  std::string text;
  std::uint32_t type = 0;
};
// The boxes recorded on the host machine, oldest first; on Windows nothing
// is recorded: kErrorNotSupported.
Error ReadMessageBoxes(std::vector<RecordedMessageBox>* boxes);

// FindWindowA by class name, then PostMessageA(WM_QUIT, wParam, lParam)
// without waiting: whether a window of that class was there. The host
// machine has no windows of other programs.
bool PostQuitToWindowClass(std::string_view className, std::uintptr_t wParam, std::intptr_t lParam);

}  // namespace os
