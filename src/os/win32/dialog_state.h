// What the Windows dialogs of the model keep beside their window: shared by
// the dialog procedure (dialog.cpp) and the program's own controls
// (dialog_controls.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "os/dialog.h"
#include "os/win32/support.h"
// After windows.h:
#include <commctrl.h>

namespace os {

struct Dialog::State {
  HWND hwnd = nullptr;
  std::uint32_t templateId = 0;
  std::uint16_t language = 0;
  DialogHandler* handler = nullptr;
  // Set while the model changes a control itself, so that the change is not
  // reported back to the handler as the user's.
  std::atomic<int> quiet{0};
  // Resources the dialog made, released with its window.
  HFONT boldFont = nullptr;
  std::map<int, HBITMAP> bitmaps;
  std::map<std::uint32_t, HICON> icons;  // tile icons by resource id
  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;
  HIMAGELIST treeChecks = nullptr;
  std::map<int, std::vector<HTREEITEM>> treeItems;
  SIZE minimumSize{0, 0};  // a resizable dialog's template size
  // The dialog of a DialogThread: told when its OnInit has run.
  std::atomic<int>* phase = nullptr;
};

namespace win32 {

// The message that ends a dialog from any thread (wParam: the result).
inline constexpr UINT kEndDialogMessage = WM_APP + 1;

// The program's instance, whose resources hold the templates and pictures.
HINSTANCE Instance();

// The caption line (control 5001) of every page draws itself.
void SubclassCaptionLine(HWND control, std::uint16_t language);
// The check icons of the trees: unchecked, checked and their grey forms.
HIMAGELIST MakeTreeCheckImages();
// Owner-drawn list entries as tiles.
void MeasureTile(HWND dialog, MEASUREITEMSTRUCT* measure);
void DrawTile(Dialog::State& state, const DRAWITEMSTRUCT* draw);

}  // namespace win32
}  // namespace os
