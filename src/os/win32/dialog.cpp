// Message boxes and the dialogs of the model as real Windows dialogs, made
// from the templates in the executable's resources.
#include "os/dialog.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "os/win32/dialog_state.h"
// After windows.h:
#include <richedit.h>

namespace os {

bool CanShowWindows() { return true; }

int MessageBox(std::uintptr_t owner, std::string_view text, std::string_view caption,
               std::uint32_t type) {
  // The views may lack a terminating NUL, which the system call needs.
  std::string body(text), title(caption);
  return ::MessageBoxA(reinterpret_cast<HWND>(owner), body.c_str(), title.c_str(), type);
}

// Windows shows the boxes; nothing keeps them.
Error ReadMessageBoxes(std::vector<RecordedMessageBox>* boxes) {
  boxes->clear();
  return kErrorNotSupported;
}

namespace {

using State = Dialog::State;

// The property a test's driver program finds a page by: its template id.
constexpr const char* kTemplateProperty = "vorda.page";

std::string ClassOf(HWND control) {
  char name[64] = {};
  ::GetClassNameA(control, name, sizeof name);
  return name;
}

bool IsClass(HWND control, const char* name) {
  return ::lstrcmpiA(ClassOf(control).c_str(), name) == 0;
}

// The radio buttons of the group `control` belongs to: the siblings from the
// last one with WS_GROUP up to the next one with it.
std::vector<HWND> GroupOf(HWND dialog, HWND control) {
  std::vector<HWND> children;
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
    children.push_back(child);
  std::size_t self = 0;
  while (self < children.size() && children[self] != control) ++self;
  if (self == children.size()) return {};
  std::size_t first = self;
  while (first > 0 && !(::GetWindowLongA(children[first], GWL_STYLE) & WS_GROUP)) --first;
  std::vector<HWND> group;
  for (std::size_t i = first; i < children.size(); ++i) {
    if (i != first && (::GetWindowLongA(children[i], GWL_STYLE) & WS_GROUP)) break;
    group.push_back(children[i]);
  }
  return group;
}

bool IsRadio(HWND control) {
  LONG kind = ::GetWindowLongA(control, GWL_STYLE) & BS_TYPEMASK;
  return IsClass(control, "Button") && (kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON);
}

int TreeIndex(HWND tree, HTREEITEM item) {
  if (!item) return -1;
  TVITEMA data{};
  data.mask = TVIF_PARAM;
  data.hItem = item;
  if (!::SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&data))) return -1;
  return static_cast<int>(data.lParam);
}

// A scope in which the model's own changes are not the user's.
class Quiet {
 public:
  explicit Quiet(State* state) : m_state(state) { ++m_state->quiet; }
  ~Quiet() { --m_state->quiet; }

 private:
  State* m_state;
};

void ReleaseResources(State& state) {
  for (auto& [id, bitmap] : state.bitmaps) ::DeleteObject(bitmap);
  state.bitmaps.clear();
  for (auto& [id, icon] : state.icons) ::DestroyIcon(icon);
  state.icons.clear();
  if (state.boldFont) ::DeleteObject(state.boldFont);
  state.boldFont = nullptr;
  if (state.bigIcon) ::DestroyIcon(state.bigIcon);
  if (state.smallIcon) ::DestroyIcon(state.smallIcon);
  state.bigIcon = state.smallIcon = nullptr;
  if (state.treeChecks) ::ImageList_Destroy(state.treeChecks);
  state.treeChecks = nullptr;
}

void Initialise(HWND hwnd, State& state) {
  state.hwnd = hwnd;
  ::SetPropA(hwnd, kTemplateProperty,
             reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(state.templateId)));
  // Double-byte systems show every control in the default GUI font.
  const bool dbcs = ::GetSystemMetrics(SM_DBCSENABLED) != 0;
  for (HWND child = ::GetWindow(hwnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (dbcs)
      ::SendMessageA(child, WM_SETFONT,
                     reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    if (IsClass(child, WC_TREEVIEWA)) {
      if (!state.treeChecks) state.treeChecks = win32::MakeTreeCheckImages();
      ::SendMessageA(child, TVM_SETIMAGELIST, TVSIL_STATE,
                     reinterpret_cast<LPARAM>(state.treeChecks));
    }
  }
  if (HWND caption = ::GetDlgItem(hwnd, 5001)) win32::SubclassCaptionLine(caption, state.language);
  if (::GetWindowLongA(hwnd, GWL_STYLE) & WS_THICKFRAME) {
    RECT window{};
    ::GetWindowRect(hwnd, &window);
    state.minimumSize = {window.right - window.left, window.bottom - window.top};
  }
}

void OnCommand(State& state, WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  const UINT code = HIWORD(wParam);
  HWND control = reinterpret_cast<HWND>(lParam);
  DialogHandler& handler = *state.handler;
  Dialog dialog(&state);
  // Esc, Enter and the close box come without a control.
  if (!control) {
    if (code == 0 || code == 1) handler.OnControl(dialog, id, ControlEvent::kClicked, -1);
    return;
  }
  if (state.quiet) return;
  if (IsClass(control, "Button")) {
    if (code == BN_CLICKED) handler.OnControl(dialog, id, ControlEvent::kClicked, -1);
  } else if (IsClass(control, "ComboBox")) {
    if (code == CBN_SELCHANGE)
      handler.OnControl(dialog, id, ControlEvent::kSelectionChanged,
                        static_cast<int>(::SendMessageA(control, CB_GETCURSEL, 0, 0)));
  } else if (IsClass(control, "ListBox")) {
    int selection = static_cast<int>(::SendMessageA(control, LB_GETCURSEL, 0, 0));
    if (code == LBN_SELCHANGE)
      handler.OnControl(dialog, id, ControlEvent::kSelectionChanged, selection);
    else if (code == LBN_DBLCLK)
      handler.OnControl(dialog, id, ControlEvent::kDoubleClicked, selection);
  } else if (IsClass(control, "Edit") || IsClass(control, "RichEdit")) {
    if (code == EN_CHANGE) handler.OnControl(dialog, id, ControlEvent::kTextChanged, -1);
  }
}

// Tree notifications; true when the tree must not act on its own.
bool OnNotify(State& state, const NMHDR* header) {
  if (!IsClass(header->hwndFrom, WC_TREEVIEWA) || state.quiet) return false;
  HWND tree = header->hwndFrom;
  const int id = static_cast<int>(header->idFrom);
  Dialog dialog(&state);
  switch (header->code) {
    case TVN_SELCHANGEDA: {
      const auto* change = reinterpret_cast<const NMTREEVIEWA*>(header);
      state.handler->OnControl(dialog, id, ControlEvent::kSelectionChanged,
                               static_cast<int>(change->itemNew.lParam));
      return false;
    }
    case NM_CLICK: {
      TVHITTESTINFO hit{};
      ::GetCursorPos(&hit.pt);
      ::ScreenToClient(tree, &hit.pt);
      HTREEITEM item = reinterpret_cast<HTREEITEM>(
          ::SendMessageA(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
      if (item && (hit.flags & TVHT_ONITEMSTATEICON)) {
        state.handler->OnControl(dialog, id, ControlEvent::kTreeToggled, TreeIndex(tree, item));
        return true;
      }
      return false;
    }
    case TVN_KEYDOWN: {
      const auto* key = reinterpret_cast<const NMTVKEYDOWN*>(header);
      if (key->wVKey != VK_SPACE) return false;
      HTREEITEM item =
          reinterpret_cast<HTREEITEM>(::SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
      if (item)
        state.handler->OnControl(dialog, id, ControlEvent::kTreeToggled, TreeIndex(tree, item));
      return true;
    }
    default:
      return false;
  }
}

INT_PTR CALLBACK PageProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<State*>(::GetWindowLongPtrA(hwnd, DWLP_USER));
  if (message == WM_INITDIALOG) {
    state = reinterpret_cast<State*>(lParam);
    ::SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
    Initialise(hwnd, *state);
    Dialog dialog(state);
    state->handler->OnInit(dialog);
    if (state->phase) *state->phase = static_cast<int>(DialogThread::Phase::kShown);
    return TRUE;
  }
  // Owner-drawn lists of fixed height ask for it before the dialog starts.
  if (message == WM_MEASUREITEM) {
    win32::MeasureTile(hwnd, reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
    return TRUE;
  }
  if (!state) return FALSE;
  switch (message) {
    case WM_COMMAND:
      OnCommand(*state, wParam, lParam);
      return TRUE;
    case WM_NOTIFY: {
      bool handled = OnNotify(*state, reinterpret_cast<const NMHDR*>(lParam));
      ::SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, handled ? TRUE : FALSE);
      return handled ? TRUE : FALSE;
    }
    case WM_CONTEXTMENU: {
      HWND control = reinterpret_cast<HWND>(wParam);
      if (control == hwnd) return FALSE;
      Dialog dialog(state);
      state->handler->OnControl(dialog, ::GetDlgCtrlID(control), ControlEvent::kContextMenu, -1);
      return TRUE;
    }
    case WM_DRAWITEM:
      win32::DrawTile(*state, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_SIZE: {
      Dialog dialog(state);
      state->handler->OnResize(dialog, LOWORD(lParam), HIWORD(lParam));
      return TRUE;
    }
    case WM_GETMINMAXINFO:
      if (state->minimumSize.cx) {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
        limits->ptMinTrackSize.x = state->minimumSize.cx;
        limits->ptMinTrackSize.y = state->minimumSize.cy;
      }
      return TRUE;
    case win32::kEndDialogMessage:
      ::EndDialog(hwnd, static_cast<INT_PTR>(wParam));
      return TRUE;
    case WM_DESTROY:
      ::RemovePropA(hwnd, kTemplateProperty);
      ReleaseResources(*state);
      return FALSE;
    default:
      return FALSE;
  }
}

const DLGTEMPLATE* FindTemplate(std::uint32_t id, std::uint16_t language) {
  HINSTANCE module = win32::Instance();
  HRSRC found = ::FindResourceExA(module, RT_DIALOG, MAKEINTRESOURCEA(id), language);
  if (!found) return nullptr;
  HGLOBAL loaded = ::LoadResource(module, found);
  return static_cast<const DLGTEMPLATE*>(loaded ? ::LockResource(loaded) : nullptr);
}

HWND Item(const State* state, int id) { return ::GetDlgItem(state->hwnd, id); }

std::string WindowText(HWND window) {
  int length = static_cast<int>(::SendMessageA(window, WM_GETTEXTLENGTH, 0, 0));
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  length = ::GetWindowTextA(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length < 0 ? 0 : length));
  return text;
}

bool IsList(HWND control) { return IsClass(control, "ListBox"); }

}  // namespace

namespace win32 {
HINSTANCE Instance() { return ::GetModuleHandleA(nullptr); }
}  // namespace win32

std::uint32_t Dialog::TemplateId() const { return m_state->templateId; }
bool Dialog::HasItem(int id) const { return Item(m_state, id) != nullptr; }

std::string Dialog::ItemText(int id) const {
  HWND control = Item(m_state, id);
  return control ? WindowText(control) : std::string();
}

void Dialog::SetItemText(int id, std::string_view text) {
  Quiet quiet(m_state);
  ::SetDlgItemTextA(m_state->hwnd, id, std::string(text).c_str());
}

bool Dialog::IsChecked(int id) const {
  return ::IsDlgButtonChecked(m_state->hwnd, id) == BST_CHECKED;
}

void Dialog::SetChecked(int id, bool checked) {
  HWND control = Item(m_state, id);
  if (!control) return;
  Quiet quiet(m_state);
  if (checked && IsRadio(control)) {
    for (HWND other : GroupOf(m_state->hwnd, control))
      if (IsRadio(other))
        ::SendMessageA(other, BM_SETCHECK, other == control ? BST_CHECKED : BST_UNCHECKED, 0);
    return;
  }
  ::SendMessageA(control, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool Dialog::IsEnabled(int id) const {
  HWND control = Item(m_state, id);
  return control && ::IsWindowEnabled(control);
}

void Dialog::Enable(int id, bool enabled) {
  if (HWND control = Item(m_state, id)) ::EnableWindow(control, enabled);
}

bool Dialog::IsShown(int id) const {
  HWND control = Item(m_state, id);
  return control && (::GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE);
}

void Dialog::Show(int id, bool shown) {
  if (HWND control = Item(m_state, id)) ::ShowWindow(control, shown ? SW_SHOW : SW_HIDE);
}

void Dialog::SetFocus(int id) {
  if (HWND control = Item(m_state, id))
    ::PostMessageA(m_state->hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

void Dialog::SetItemBold(int id) {
  HWND control = Item(m_state, id);
  if (!control) return;
  if (!m_state->boldFont) {
    LOGFONTA font{};
    HFONT current = reinterpret_cast<HFONT>(::SendMessageA(m_state->hwnd, WM_GETFONT, 0, 0));
    ::GetObjectA(current ? current : ::GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
    font.lfWeight = FW_BOLD;
    m_state->boldFont = ::CreateFontIndirectA(&font);
  }
  ::SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(m_state->boldFont), TRUE);
}

void Dialog::FitItemToText(int id) {
  HWND control = Item(m_state, id);
  if (!control) return;
  Bounds bounds = ItemBounds(id);
  RECT text{0, 0, bounds.width, 0};
  HDC dc = ::GetDC(control);
  HGDIOBJ old =
      ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageA(control, WM_GETFONT, 0, 0)));
  std::string content = WindowText(control);
  const bool edit = IsClass(control, "Edit");
  if (edit) text.right -= 8;  // the edit field's margins
  ::DrawTextA(dc, content.empty() ? " " : content.c_str(), -1, &text,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
  ::SelectObject(dc, old);
  ::ReleaseDC(control, dc);
  // A hidden control takes no room at all.
  const bool hidden = !(::GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE);
  int height = hidden ? 0 : text.bottom - text.top + (edit ? 8 : 0);
  int delta = height - bounds.height;
  if (delta == 0) return;
  const int below = bounds.y + bounds.height;
  for (HWND child = ::GetWindow(m_state->hwnd, GW_CHILD); child;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (child == control) continue;
    Bounds other = ItemBounds(::GetDlgCtrlID(child));
    if (other.y >= below)
      ::MoveWindow(child, other.x, other.y + delta, other.width, other.height, FALSE);
  }
  ::MoveWindow(control, bounds.x, bounds.y, bounds.width, height, FALSE);
  RECT window{};
  ::GetWindowRect(m_state->hwnd, &window);
  ::SetWindowPos(m_state->hwnd, nullptr, 0, 0, window.right - window.left,
                 window.bottom - window.top + delta, SWP_NOMOVE | SWP_NOZORDER);
  ::InvalidateRect(m_state->hwnd, nullptr, TRUE);
}

Bounds Dialog::ItemBounds(int id) const {
  HWND control = Item(m_state, id);
  if (!control) return {};
  RECT rect{};
  ::GetWindowRect(control, &rect);
  ::MapWindowPoints(nullptr, m_state->hwnd, reinterpret_cast<POINT*>(&rect), 2);
  return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

void Dialog::SetItemBounds(int id, const Bounds& bounds) {
  if (HWND control = Item(m_state, id))
    ::MoveWindow(control, bounds.x, bounds.y, bounds.width, bounds.height, TRUE);
}

Bounds Dialog::ClientBounds() const {
  RECT rect{};
  ::GetClientRect(m_state->hwnd, &rect);
  return {0, 0, rect.right, rect.bottom};
}

void Dialog::ClearList(int id) {
  HWND control = Item(m_state, id);
  if (!control) return;
  Quiet quiet(m_state);
  ::SendMessageA(control, IsList(control) ? LB_RESETCONTENT : CB_RESETCONTENT, 0, 0);
}

void Dialog::AddListItem(int id, std::string_view text, std::uint32_t iconId) {
  HWND control = Item(m_state, id);
  if (!control) return;
  Quiet quiet(m_state);
  std::string copy(text);
  const bool list = IsList(control);
  LRESULT index = ::SendMessageA(control, list ? LB_ADDSTRING : CB_ADDSTRING, 0,
                                 reinterpret_cast<LPARAM>(copy.c_str()));
  if (index >= 0)
    ::SendMessageA(control, list ? LB_SETITEMDATA : CB_SETITEMDATA, static_cast<WPARAM>(index),
                   iconId);
}

int Dialog::ListCount(int id) const {
  HWND control = Item(m_state, id);
  if (!control) return 0;
  return static_cast<int>(
      ::SendMessageA(control, IsList(control) ? LB_GETCOUNT : CB_GETCOUNT, 0, 0));
}

std::string Dialog::ListItemText(int id, int index) const {
  HWND control = Item(m_state, id);
  if (!control) return {};
  const bool list = IsList(control);
  LRESULT length = ::SendMessageA(control, list ? LB_GETTEXTLEN : CB_GETLBTEXTLEN,
                                  static_cast<WPARAM>(index), 0);
  if (length < 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  ::SendMessageA(control, list ? LB_GETTEXT : CB_GETLBTEXT, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

int Dialog::ListSelection(int id) const {
  HWND control = Item(m_state, id);
  if (!control) return -1;
  return static_cast<int>(
      ::SendMessageA(control, IsList(control) ? LB_GETCURSEL : CB_GETCURSEL, 0, 0));
}

void Dialog::SetListSelection(int id, int index) {
  HWND control = Item(m_state, id);
  if (!control) return;
  Quiet quiet(m_state);
  ::SendMessageA(control, IsList(control) ? LB_SETCURSEL : CB_SETCURSEL, static_cast<WPARAM>(index),
                 0);
}

void Dialog::ClearTree(int id) {
  HWND control = Item(m_state, id);
  if (!control) return;
  Quiet quiet(m_state);
  ::SendMessageA(control, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  m_state->treeItems[id].clear();
}

int Dialog::AddTreeItem(int id, int parent, std::string_view text) {
  HWND control = Item(m_state, id);
  if (!control) return -1;
  Quiet quiet(m_state);
  std::vector<HTREEITEM>& items = m_state->treeItems[id];
  std::string copy(text);
  TVINSERTSTRUCTA insert{};
  insert.hParent = parent >= 0 && static_cast<std::size_t>(parent) < items.size()
                       ? items[static_cast<std::size_t>(parent)]
                       : TVI_ROOT;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_STATE;
  insert.item.pszText = copy.data();
  insert.item.lParam = static_cast<LPARAM>(items.size());
  insert.item.stateMask = TVIS_STATEIMAGEMASK;
  insert.item.state = INDEXTOSTATEIMAGEMASK(0);
  HTREEITEM item = reinterpret_cast<HTREEITEM>(
      ::SendMessageA(control, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
  items.push_back(item);
  return static_cast<int>(items.size()) - 1;
}

namespace {
HTREEITEM TreeItemOf(State* state, int id, int item) {
  const std::vector<HTREEITEM>& items = state->treeItems[id];
  return item >= 0 && static_cast<std::size_t>(item) < items.size()
             ? items[static_cast<std::size_t>(item)]
             : nullptr;
}
}  // namespace

void Dialog::SetTreeCheck(int id, int item, TreeCheck check) {
  HWND control = Item(m_state, id);
  HTREEITEM handle = TreeItemOf(m_state, id, item);
  if (!control || !handle) return;
  TVITEMA data{};
  data.mask = TVIF_STATE;
  data.hItem = handle;
  data.stateMask = TVIS_STATEIMAGEMASK;
  data.state = INDEXTOSTATEIMAGEMASK(static_cast<UINT>(check));
  ::SendMessageA(control, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&data));
}

TreeCheck Dialog::TreeCheckOf(int id, int item) const {
  HWND control = Item(m_state, id);
  HTREEITEM handle = TreeItemOf(m_state, id, item);
  if (!control || !handle) return TreeCheck::kNone;
  UINT state = static_cast<UINT>(::SendMessageA(
      control, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(handle), TVIS_STATEIMAGEMASK));
  return static_cast<TreeCheck>((state & TVIS_STATEIMAGEMASK) >> 12);
}

void Dialog::ExpandTreeItem(int id, int item) {
  HWND control = Item(m_state, id);
  HTREEITEM handle = TreeItemOf(m_state, id, item);
  if (control && handle)
    ::SendMessageA(control, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(handle));
}

int Dialog::TreeSelection(int id) const {
  HWND control = Item(m_state, id);
  if (!control) return -1;
  return TreeIndex(control, reinterpret_cast<HTREEITEM>(
                                ::SendMessageA(control, TVM_GETNEXTITEM, TVGN_CARET, 0)));
}

void Dialog::SelectTreeItem(int id, int item) {
  HWND control = Item(m_state, id);
  HTREEITEM handle = TreeItemOf(m_state, id, item);
  if (!control || !handle) return;
  Quiet quiet(m_state);
  ::SendMessageA(control, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(handle));
}

void Dialog::SetBarRange(int id, std::uint32_t range) {
  if (HWND control = Item(m_state, id))
    ::SendMessageA(control, PBM_SETRANGE32, 0, static_cast<LPARAM>(range));
}

void Dialog::SetBarPosition(int id, std::uint32_t position) {
  if (HWND control = Item(m_state, id)) ::SendMessageA(control, PBM_SETPOS, position, 0);
}

void Dialog::SetBarMarquee(int id, bool on) {
  HWND control = Item(m_state, id);
  if (!control) return;
  if (IsClass(control, PROGRESS_CLASSA)) {
    LONG style = ::GetWindowLongA(control, GWL_STYLE);
    constexpr LONG kMarqueeStyle = 0x08;  // PBS_MARQUEE
    ::SetWindowLongA(control, GWL_STYLE, on ? style | kMarqueeStyle : style & ~kMarqueeStyle);
  }
  constexpr UINT kSetMarquee = WM_USER + 10;  // PBM_SETMARQUEE
  ::SendMessageA(control, kSetMarquee, on ? TRUE : FALSE, 30);
}

void Dialog::SetBitmap(int id, std::uint32_t lowColourId, std::uint32_t highColourId) {
  HWND control = Item(m_state, id);
  if (!control) return;
  HDC screen = ::GetDC(nullptr);
  const int colours = ::GetDeviceCaps(screen, BITSPIXEL) * ::GetDeviceCaps(screen, PLANES);
  ::ReleaseDC(nullptr, screen);
  std::uint32_t chosen = colours <= 8 ? lowColourId : highColourId;
  auto bitmap = static_cast<HBITMAP>(::LoadImageA(win32::Instance(), MAKEINTRESOURCEA(chosen),
                                                  IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
  if (!bitmap) return;
  HGDIOBJ previous = reinterpret_cast<HGDIOBJ>(
      ::SendMessageA(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
  if (previous && previous != bitmap) ::DeleteObject(previous);
  m_state->bitmaps[id] = bitmap;
}

void Dialog::SetIcon(std::uint32_t iconId) {
  auto load = [&](int size) {
    return static_cast<HICON>(
        ::LoadImageA(win32::Instance(), MAKEINTRESOURCEA(iconId), IMAGE_ICON, size, size, 0));
  };
  HICON big = load(32), small = load(16);
  if (big) ::SendMessageA(m_state->hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  if (small) ::SendMessageA(m_state->hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  if (m_state->bigIcon) ::DestroyIcon(m_state->bigIcon);
  if (m_state->smallIcon) ::DestroyIcon(m_state->smallIcon);
  m_state->bigIcon = big;
  m_state->smallIcon = small;
}

void Dialog::SetTitle(std::string_view title) {
  ::SetWindowTextA(m_state->hwnd, std::string(title).c_str());
}
std::string Dialog::Title() const { return WindowText(m_state->hwnd); }

namespace {
struct RtfSource {
  std::string_view text;
  std::size_t offset = 0;
};
DWORD CALLBACK ReadRtf(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* read) {
  auto* source = reinterpret_cast<RtfSource*>(cookie);
  std::size_t count =
      std::min(static_cast<std::size_t>(size), source->text.size() - source->offset);
  std::memcpy(buffer, source->text.data() + source->offset, count);
  source->offset += count;
  *read = static_cast<LONG>(count);
  return 0;
}
}  // namespace

void Dialog::SetRichText(int id, std::string_view rtf) {
  HWND control = Item(m_state, id);
  if (!control) return;
  Quiet quiet(m_state);
  RtfSource source{rtf, 0};
  EDITSTREAM stream{};
  stream.dwCookie = reinterpret_cast<DWORD_PTR>(&source);
  stream.pfnCallback = ReadRtf;
  ::SendMessageA(control, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
}

void Dialog::ScrollToEnd(int id) {
  HWND control = Item(m_state, id);
  if (!control) return;
  LRESULT length = ::SendMessageA(control, WM_GETTEXTLENGTH, 0, 0);
  ::SendMessageA(control, EM_SETSEL, static_cast<WPARAM>(length), length);
  ::SendMessageA(control, EM_SCROLLCARET, 0, 0);
}

int Dialog::PopupMenu(const std::vector<std::string>& entries) {
  HMENU menu = ::CreatePopupMenu();
  if (!menu) return -1;
  for (std::size_t i = 0; i < entries.size(); ++i)
    ::AppendMenuA(menu, MF_STRING, i + 1, entries[i].c_str());
  POINT at{};
  ::GetCursorPos(&at);
  int chosen = static_cast<int>(::TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, m_state->hwnd, nullptr));
  ::DestroyMenu(menu);
  return chosen - 1;
}

void Dialog::BringToForeground() { ::SetForegroundWindow(m_state->hwnd); }
std::uintptr_t Dialog::Handle() const { return reinterpret_cast<std::uintptr_t>(m_state->hwnd); }

void Dialog::End(int result) {
  // A dialog ends on its own thread; from any other the request is posted.
  if (::GetWindowThreadProcessId(m_state->hwnd, nullptr) == ::GetCurrentThreadId())
    ::EndDialog(m_state->hwnd, result);
  else
    ::PostMessageA(m_state->hwnd, win32::kEndDialogMessage, static_cast<WPARAM>(result), 0);
}

void Dialog::NoteWorkEvent(std::uint32_t, std::uint32_t, std::string_view) {}

std::uintptr_t ActiveWindow() { return reinterpret_cast<std::uintptr_t>(::GetActiveWindow()); }

bool HasDialogTemplate(std::uint32_t id, std::uint16_t language) {
  return FindTemplate(id, language) != nullptr;
}

bool CanShowDialogs() { return true; }

int RunDialog(std::uint32_t id, std::uint16_t language, std::uintptr_t owner,
              DialogHandler& handler) {
  const DLGTEMPLATE* found = FindTemplate(id, language);
  if (!found) return kDialogNoTemplate;
  State state;
  state.templateId = id;
  state.language = language;
  state.handler = &handler;
  INT_PTR result =
      ::DialogBoxIndirectParamA(win32::Instance(), found, reinterpret_cast<HWND>(owner),
                                PageProcedure, reinterpret_cast<LPARAM>(&state));
  return result == -1 ? kDialogNotShown : static_cast<int>(result);
}

// --- a dialog on a thread of its own ----------------------------------------

struct DialogThread::Impl {
  State state;
  Dialog dialog{&state};
  std::atomic<int> phase{static_cast<int>(Phase::kIdle)};
  HANDLE thread = nullptr;
  const DLGTEMPLATE* found = nullptr;
  HWND owner = nullptr;
};

namespace {
DWORD WINAPI DialogThreadMain(LPVOID parameter) {
  auto* impl = static_cast<DialogThread::Impl*>(parameter);
  ::DialogBoxIndirectParamA(win32::Instance(), impl->found, impl->owner, PageProcedure,
                            reinterpret_cast<LPARAM>(&impl->state));
  impl->phase = static_cast<int>(DialogThread::Phase::kEnded);
  return 0;
}
}  // namespace

DialogThread::~DialogThread() {
  if (!m_impl) return;
  if (m_impl->thread) {
    // A thread that has not ended still uses its state: it is left alone.
    if (Stop(kIdCancel, 3000) != kOk) return;
    ::CloseHandle(m_impl->thread);
  }
  delete m_impl;
}

Error DialogThread::Start(std::uint32_t id, std::uint16_t language, std::uintptr_t owner,
                          DialogHandler& handler) {
  if (m_impl && m_impl->thread) {
    if (::WaitForSingleObject(m_impl->thread, 0) != WAIT_OBJECT_0) return kErrorBusy;
    ::CloseHandle(m_impl->thread);
  }
  delete m_impl;
  m_impl = new Impl;
  m_impl->found = FindTemplate(id, language);
  m_impl->owner = reinterpret_cast<HWND>(owner);
  m_impl->state.templateId = id;
  m_impl->state.language = language;
  m_impl->state.handler = &handler;
  m_impl->state.phase = &m_impl->phase;
  if (!m_impl->found) {
    m_impl->phase = static_cast<int>(Phase::kEnded);
    return kErrorResourceNameNotFound;
  }
  m_impl->phase = static_cast<int>(Phase::kStarting);
  m_impl->thread = ::CreateThread(nullptr, 0, DialogThreadMain, m_impl, 0, nullptr);
  if (!m_impl->thread) {
    m_impl->phase = static_cast<int>(Phase::kEnded);
    return ::GetLastError();
  }
  return kOk;
}

DialogThread::Phase DialogThread::CurrentPhase() const {
  return m_impl ? static_cast<Phase>(m_impl->phase.load()) : Phase::kIdle;
}

Dialog& DialogThread::Current() { return m_impl->dialog; }

Error DialogThread::Stop(int result, std::uint32_t milliseconds) {
  if (!m_impl || !m_impl->thread) return kOk;
  if (CurrentPhase() == Phase::kShown && m_impl->state.hwnd)
    ::PostMessageA(m_impl->state.hwnd, win32::kEndDialogMessage, static_cast<WPARAM>(result), 0);
  return win32::WaitForObject(m_impl->thread, milliseconds);
}

const RecordedControl* RecordedDialog::Control(int id) const {
  for (const RecordedControl& control : controls)
    if (control.id == id) return &control;
  return nullptr;
}

// Windows shows the dialogs; nothing records them.
Error ReadDialogs(std::vector<RecordedDialog>* dialogs) {
  dialogs->clear();
  return kErrorNotSupported;
}

Error ReadProgressEvents(std::vector<RecordedProgressEvent>* events) {
  events->clear();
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
