// Windows shown to the user: message boxes, and the dialogs of the
// program's dialog templates (the wizard pages, the progress window).
//
// A dialog is driven through a small model: its controls by id (text,
// check, enabled, shown), list and tree items, progress bars, pictures, and
// the id that closes it. What a dialog does is a DialogHandler, written once
// against the model. On Windows the model is a real dialog made from the
// template in the executable's resources; on the host machine it is the same
// template held in memory, used by the answers machine.ini gives ([Pages],
// docs/host-emulation.md), and recorded in the machine database when it
// closes, so that a test can see what the user was shown and did.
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

// --- dialogs ----------------------------------------------------------------

// RunDialog's results besides the id of the control that closed the dialog.
inline constexpr int kDialogNotShown = -1;    // the dialog could not be made (no screen)
inline constexpr int kDialogNoTemplate = -2;  // no template of that id and language

// The states of a tree item's check icon.
enum class TreeCheck : std::uint8_t {
  kNone = 0,
  kUnchecked = 1,
  kChecked = 2,
  kGreyUnchecked = 3,  // shown, but the user cannot change it
  kGreyChecked = 4,
};

// What the user did to a control.
enum class ControlEvent : std::uint8_t {
  kClicked,           // a button, check box or radio button (Cancel: also Esc and the close box)
  kSelectionChanged,  // a list, drop-down or tree selection; `item` is the new one
  kTextChanged,       // the user edited an edit field
  kDoubleClicked,     // a list entry
  kTreeToggled,       // a tree item's check icon clicked, or Space on it; `item` is the item
  kContextMenu,       // a right click on the control
};

// A rectangle of the dialog's client area, in pixels.
struct Bounds {
  int x = 0, y = 0, width = 0, height = 0;
};

class Dialog;

// What a dialog does. The platform calls it on the dialog's own thread while
// the dialog is shown.
class DialogHandler {
 public:
  virtual ~DialogHandler() = default;
  // The controls exist; nothing is on the screen yet.
  virtual void OnInit(Dialog& dialog) = 0;
  virtual void OnControl(Dialog& dialog, int id, ControlEvent event, int item) = 0;
  // A resizable dialog changed its size (client width and height).
  virtual void OnResize(Dialog& dialog, int width, int height) {
    (void)dialog, (void)width, (void)height;
  }
};

// The model of a shown dialog. Texts are in the ANSI code page. From a
// thread other than the dialog's own, only texts, checks, enabled and shown
// states, bars and End may be used (they are window messages on Windows).
class Dialog {
 public:
  struct State;  // the platform's
  explicit Dialog(State* state) : m_state(state) {}

  std::uint32_t TemplateId() const;
  bool HasItem(int id) const;
  std::string ItemText(int id) const;
  void SetItemText(int id, std::string_view text);
  bool IsChecked(int id) const;
  void SetChecked(int id, bool checked);
  bool IsEnabled(int id) const;
  void Enable(int id, bool enabled);
  bool IsShown(int id) const;
  void Show(int id, bool shown);
  void SetFocus(int id);
  // The control's text in a bold copy of the dialog's font.
  void SetItemBold(int id);
  // The control's height fitted to its (word-wrapped) text, or to nothing
  // while it is hidden; the controls below it and the dialog move and grow
  // by the difference.
  void FitItemToText(int id);
  Bounds ItemBounds(int id) const;
  void SetItemBounds(int id, const Bounds& bounds);
  Bounds ClientBounds() const;

  // List boxes (an owner-drawn one draws each entry as a tile: its icon, the
  // text's first line in bold, the second line below) and drop-down lists.
  void ClearList(int id);
  void AddListItem(int id, std::string_view text, std::uint32_t iconId = 0);
  int ListCount(int id) const;
  std::string ListItemText(int id, int index) const;
  int ListSelection(int id) const;  // -1 for none
  void SetListSelection(int id, int index);

  // Tree views with check icons; items are numbered in the order they are
  // added, parent -1 for a top item.
  void ClearTree(int id);
  int AddTreeItem(int id, int parent, std::string_view text);
  void SetTreeCheck(int id, int item, TreeCheck check);
  TreeCheck TreeCheckOf(int id, int item) const;
  void ExpandTreeItem(int id, int item);
  int TreeSelection(int id) const;  // -1 for none
  void SelectTreeItem(int id, int item);

  // Progress bars (the system's control or the program's own class).
  void SetBarRange(int id, std::uint32_t range);
  void SetBarPosition(int id, std::uint32_t position);
  void SetBarMarquee(int id, bool on);

  // A picture control shows bitmap resource `lowColourId` on displays of 256
  // colours or fewer, `highColourId` otherwise.
  void SetBitmap(int id, std::uint32_t lowColourId, std::uint32_t highColourId);
  // The window icon, large and small, from an icon resource.
  void SetIcon(std::uint32_t iconId);
  void SetTitle(std::string_view title);
  std::string Title() const;
  // A rich-edit control's document, in the rich-text form.
  void SetRichText(int id, std::string_view rtf);
  void ScrollToEnd(int id);
  // A context menu at the mouse position: the chosen entry's index, or -1.
  int PopupMenu(const std::vector<std::string>& entries);
  void BringToForeground();
  // The window handle (the owner of the boxes and dialogs it opens).
  std::uintptr_t Handle() const;
  // Closes the dialog with `result` (from any thread: a posted message).
  void End(int result);
  // Tells the dialog of an event of the work it shows (the progress
  // window's events). Windows shows what the handler set; the host machine
  // records the event and goes on with the answers that waited for it.
  void NoteWorkEvent(std::uint32_t event, std::uint32_t value, std::string_view text);

 private:
  State* m_state;
};

// The calling thread's active window (the owner of a page the command line
// gave none); 0 for none.
std::uintptr_t ActiveWindow();

// Whether the program's resources hold dialog template `id` in `language`.
bool HasDialogTemplate(std::uint32_t id, std::uint16_t language);
// Whether this machine shows dialogs: Windows tries (kDialogNotShown when
// it cannot); the host machine shows them only when machine.ini has [Pages].
bool CanShowDialogs();
// Shows the template `id` in `language` as a modal dialog owned by `owner`
// (0: none) and returns the id that closed it, kDialogNotShown or
// kDialogNoTemplate.
int RunDialog(std::uint32_t id, std::uint16_t language, std::uintptr_t owner,
              DialogHandler& handler);

// A dialog shown on a thread of its own (the progress window), so that it
// stays responsive while the calling thread works. The handler is called on
// that thread; the caller changes the controls through Current().
class DialogThread {
 public:
  enum class Phase { kIdle, kStarting, kShown, kEnded };
  DialogThread() = default;
  ~DialogThread();
  DialogThread(const DialogThread&) = delete;
  DialogThread& operator=(const DialogThread&) = delete;

  // Starts the thread; the dialog is there once Phase() is kShown (after
  // the handler's OnInit), or never when it becomes kEnded first.
  Error Start(std::uint32_t id, std::uint16_t language, std::uintptr_t owner,
              DialogHandler& handler);
  Phase CurrentPhase() const;
  // The shown dialog; valid while the phase is kShown.
  Dialog& Current();
  // Asks the dialog to close with `result` (a posted message) and waits at
  // most `milliseconds` for the thread to end; kErrorWaitTimeout when it
  // has not, and the thread is left to end by itself.
  Error Stop(int result, std::uint32_t milliseconds);

  struct Impl;

 private:
  Impl* m_impl = nullptr;
};

// One dialog the host machine showed, as it was when it closed.
struct RecordedControl {
  int id = 0;
  std::string kind;  // "button", "check", "radio", "edit", "static", "combo", "list", "tree",
                     // "bar", "rich", "image"
  std::string text;
  bool checked = false;
  bool enabled = true;
  bool shown = true;
  std::vector<std::string> items;  // list entries, or tree items as "state|parent|text"
  int selection = -1;
};
struct RecordedDialog {
  std::uint32_t processId = 0;
  std::uint32_t templateId = 0;
  std::uint16_t language = 0;
  std::string title;
  int result = 0;
  std::string note;  // what went wrong with the machine's answers, if anything
  std::vector<RecordedControl> controls;
  const RecordedControl* Control(int id) const;
};
// The dialogs recorded on the host machine, oldest first; kErrorNotSupported
// on Windows.
Error ReadDialogs(std::vector<RecordedDialog>* dialogs);

// One event the host machine's progress window was told of.
struct RecordedProgressEvent {
  std::uint32_t processId = 0;
  std::uint32_t event = 0;
  std::uint32_t value = 0;
  std::string text;
};
Error ReadProgressEvents(std::vector<RecordedProgressEvent>* events);

// --- other windows of the shell ---------------------------------------------

// Puts plain text and, under the registered format "Rich Text Format", its
// rich-text form on the clipboard. The host machine keeps the last one in
// its database.
Error SetClipboard(std::uintptr_t owner, std::string_view text, std::string_view rtf);
Error ReadClipboard(std::string* text, std::string* rtf);

// FindWindowA by class name, then PostMessageA(WM_QUIT, wParam, lParam)
// without waiting: whether a window of that class was there. The host
// machine has no windows of other programs.
bool PostQuitToWindowClass(std::string_view className, std::uintptr_t wParam, std::intptr_t lParam);

// The thread locale and the C runtime's locale of the user-interface
// language (by the language's English name as the system reports it), but
// for the C runtime's number format, which stays the neutral one.
void SetUiLocale(std::uint16_t language);

// The program's window classes and the system's common controls, made ready
// once at the start of the program.
void InitWindowClasses();

}  // namespace os
