// The controls of the pages that draw themselves: the caption line of every
// page, the program's own progress bar ("ProgressBarClass"), the tiles of the
// owner-drawn lists and the check icons of the trees.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "os/win32/dialog_state.h"

namespace os {
namespace win32 {
namespace {

// --- the caption line ---------------------------------------------------------

// The caption line's private message: lParam an icon handle or none; the
// previous one comes back.
constexpr UINT kSetCaptionIcon = 0x52C;

struct CaptionLine {
  WNDPROC original = nullptr;
  std::uint16_t language = 1033;
  HFONT font = nullptr;
  bool fontMade = false;
  HICON icon = nullptr;
};

constexpr const char* kCaptionProperty = "vorda.caption";

CaptionLine* CaptionOf(HWND control) {
  return static_cast<CaptionLine*>(::GetPropA(control, kCaptionProperty));
}

int CALLBACK FaceFound(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

// Whether a font of that face exists in that character set.
bool FaceExists(HDC dc, const char* face, BYTE charset) {
  LOGFONTA wanted{};
  wanted.lfCharSet = charset;
  std::snprintf(wanted.lfFaceName, sizeof wanted.lfFaceName, "%s", face);
  bool found = false;
  ::EnumFontFamiliesExA(dc, &wanted, FaceFound, reinterpret_cast<LPARAM>(&found), 0);
  return found;
}

// The parent dialog's font, 20 high and bold, in the character set of the
// language's ANSI code page: Tahoma, else Times New Roman.
HFONT MakeCaptionFont(HWND control, std::uint16_t language) {
  HFONT dialogFont =
      reinterpret_cast<HFONT>(::SendMessageA(::GetParent(control), WM_GETFONT, 0, 0));
  if (!dialogFont) return nullptr;
  LOGFONTA font{};
  ::GetObjectA(dialogFont, sizeof font, &font);
  char codePage[8] = {};
  ::GetLocaleInfoA(MAKELCID(language, SORT_DEFAULT), LOCALE_IDEFAULTANSICODEPAGE, codePage,
                   sizeof codePage);
  CHARSETINFO charset{};
  DWORD page = static_cast<DWORD>(std::strtoul(codePage, nullptr, 10));
  BYTE set = ::TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<std::uintptr_t>(page)),
                                    &charset, TCI_SRCCODEPAGE)
                 ? static_cast<BYTE>(charset.ciCharset)
                 : static_cast<BYTE>(DEFAULT_CHARSET);
  font.lfHeight = -20;
  font.lfWidth = 0;
  font.lfWeight = 700;
  font.lfQuality = ANTIALIASED_QUALITY;
  font.lfCharSet = set;
  HDC dc = ::GetDC(control);
  const char* face = FaceExists(dc, "Tahoma", set) ? "Tahoma" : "Times New Roman";
  ::ReleaseDC(control, dc);
  std::snprintf(font.lfFaceName, sizeof font.lfFaceName, "%s", face);
  return ::CreateFontIndirectA(&font);
}

void PaintCaption(HWND control, CaptionLine& line) {
  PAINTSTRUCT paint{};
  HDC dc = ::BeginPaint(control, &paint);
  if (!line.fontMade) {
    line.font = MakeCaptionFont(control, line.language);
    line.fontMade = true;
  }
  RECT area{};
  ::GetClientRect(control, &area);
  ::FillRect(dc, &area, ::GetSysColorBrush(COLOR_BTNFACE));
  if (line.icon) area.left += 32;
  char text[512] = {};
  ::GetWindowTextA(control, text, sizeof text);
  UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
  if ((::GetWindowLongA(control, GWL_STYLE) & SS_TYPEMASK) == SS_CENTER) format |= DT_CENTER;
  HGDIOBJ old = line.font ? ::SelectObject(dc, line.font) : nullptr;
  ::SetBkMode(dc, TRANSPARENT);
  RECT shadow = area;
  ::OffsetRect(&shadow, 1, 1);
  ::SetTextColor(dc, RGB(255, 255, 255));
  ::DrawTextA(dc, text, -1, &shadow, format);
  RECT face = area;
  face.right -= 1;
  face.bottom -= 1;
  ::SetTextColor(dc, ::IsWindowEnabled(control) ? RGB(0, 0, 0) : RGB(0x80, 0x80, 0x80));
  ::DrawTextA(dc, text, -1, &face, format);
  if (old) ::SelectObject(dc, old);
  if (line.icon) {
    RECT client{};
    ::GetClientRect(control, &client);
    ::DrawIconEx(dc, client.right - 32, client.bottom - 32, line.icon, 32, 32, 0, nullptr,
                 DI_NORMAL);
  }
  ::EndPaint(control, &paint);
}

LRESULT CALLBACK CaptionProcedure(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
  CaptionLine* line = CaptionOf(control);
  if (!line) return ::DefWindowProcA(control, message, wParam, lParam);
  switch (message) {
    case WM_PAINT:
      PaintCaption(control, *line);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_ENABLE:
    case WM_SETTEXT:
    case WM_SETFONT: {
      // The default handling would paint the plain text: it runs while the
      // control counts as invisible, and the control paints itself after it.
      LONG style = ::GetWindowLongA(control, GWL_STYLE);
      ::SetWindowLongA(control, GWL_STYLE, style & ~WS_VISIBLE);
      LRESULT result = ::CallWindowProcA(line->original, control, message, wParam, lParam);
      ::SetWindowLongA(control, GWL_STYLE, style);
      ::InvalidateRect(control, nullptr, TRUE);
      return result;
    }
    case kSetCaptionIcon: {
      HICON previous = line->icon;
      line->icon = reinterpret_cast<HICON>(lParam);
      ::InvalidateRect(control, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(previous);
    }
    case WM_NCDESTROY: {
      WNDPROC original = line->original;
      if (line->font) ::DeleteObject(line->font);
      ::RemovePropA(control, kCaptionProperty);
      ::SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
      delete line;
      return ::CallWindowProcA(original, control, message, wParam, lParam);
    }
    default:
      return ::CallWindowProcA(line->original, control, message, wParam, lParam);
  }
}

// --- the program's own progress bar -----------------------------------------

constexpr const char* kBarClass = "ProgressBarClass";
constexpr UINT kSetMarquee = WM_USER + 10;  // PBM_SETMARQUEE
constexpr UINT_PTR kMarqueeTimer = 1;

struct Bar {
  std::uint32_t range = 100;
  std::uint32_t position = 0;
  bool marquee = false;
  int block = 0;  // the moving block's left edge
};

Bar* BarOf(HWND window) {
  return reinterpret_cast<Bar*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
}

void PaintBar(HWND window, Bar& bar) {
  PAINTSTRUCT paint{};
  HDC target = ::BeginPaint(window, &paint);
  RECT area{};
  ::GetClientRect(window, &area);
  const int width = area.right, height = area.bottom;
  // Drawn off the screen and copied at once, so that the bar never flickers.
  HDC dc = ::CreateCompatibleDC(target);
  HBITMAP canvas = ::CreateCompatibleBitmap(target, std::max(width, 1), std::max(height, 1));
  HGDIOBJ oldBitmap = ::SelectObject(dc, canvas);
  ::FillRect(dc, &area, ::GetSysColorBrush(COLOR_WINDOW));
  HGDIOBJ oldFont = ::SelectObject(
      dc, reinterpret_cast<HGDIOBJ>(::SendMessageA(::GetParent(window), WM_GETFONT, 0, 0)));
  RECT inner = area;
  ::InflateRect(&inner, -2, -2);
  int filledLeft = inner.left, filledRight = inner.left;
  if (bar.marquee) {
    filledLeft = inner.left + bar.block;
    filledRight = std::min<int>(filledLeft + 100, inner.right);
  } else {
    std::uint64_t percent = bar.range ? std::uint64_t{bar.position} * 100 / bar.range : 0;
    percent = std::min<std::uint64_t>(percent, 100);
    char text[16];
    std::snprintf(text, sizeof text, "%u%%", static_cast<unsigned>(percent));
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, RGB(0, 0, 0x80));
    ::DrawTextA(dc, text, -1, &inner, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    filledRight = inner.left + static_cast<int>((inner.right - inner.left) * percent / 100);
  }
  // The filled part is laid over the text with XOR: where it covers the
  // text, the text shows in the background's colour.
  const COLORREF background = ::GetSysColor(COLOR_WINDOW);
  HBRUSH fill = ::CreateSolidBrush(background ^ RGB(0, 0, 0x80));
  HGDIOBJ oldBrush = ::SelectObject(dc, fill);
  if (filledRight > filledLeft)
    ::PatBlt(dc, filledLeft, inner.top, filledRight - filledLeft, inner.bottom - inner.top,
             PATINVERT);
  ::SelectObject(dc, oldBrush);
  ::DeleteObject(fill);
  ::DrawEdge(dc, &area, EDGE_SUNKEN, BF_RECT);
  ::BitBlt(target, 0, 0, width, height, dc, 0, 0, SRCCOPY);
  ::SelectObject(dc, oldFont);
  ::SelectObject(dc, oldBitmap);
  ::DeleteObject(canvas);
  ::DeleteDC(dc);
  ::EndPaint(window, &paint);
}

LRESULT CALLBACK BarProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Bar* bar = BarOf(window);
  switch (message) {
    case WM_NCCREATE:
      ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new Bar));
      break;
    case WM_NCDESTROY:
      ::KillTimer(window, kMarqueeTimer);
      delete bar;
      ::SetWindowLongPtrA(window, GWLP_USERDATA, 0);
      break;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      if (bar) PaintBar(window, *bar);
      return 0;
    case PBM_SETRANGE:
      if (bar) bar->range = HIWORD(lParam) - LOWORD(lParam);
      ::InvalidateRect(window, nullptr, FALSE);
      return 0;
    case PBM_SETRANGE32:
      if (bar) bar->range = static_cast<std::uint32_t>(lParam) - static_cast<std::uint32_t>(wParam);
      ::InvalidateRect(window, nullptr, FALSE);
      return 0;
    case PBM_SETPOS: {
      if (!bar) return 0;
      std::uint32_t previous = bar->position;
      bar->position = static_cast<std::uint32_t>(wParam);
      ::InvalidateRect(window, nullptr, FALSE);
      return previous;
    }
    case PBM_GETPOS:
      return bar ? bar->position : 0;
    case kSetMarquee:
      if (!bar) return 0;
      bar->marquee = wParam != 0;
      bar->block = 0;
      if (bar->marquee)
        ::SetTimer(window, kMarqueeTimer, lParam ? static_cast<UINT>(lParam) : 30, nullptr);
      else
        ::KillTimer(window, kMarqueeTimer);
      ::InvalidateRect(window, nullptr, FALSE);
      return TRUE;
    case WM_TIMER:
      if (bar && wParam == kMarqueeTimer) {
        RECT area{};
        ::GetClientRect(window, &area);
        // One pixel a tick, back to the left once past the right edge.
        if (++bar->block >= area.right - 4) bar->block = 0;
        ::InvalidateRect(window, nullptr, FALSE);
      }
      return 0;
    default:
      break;
  }
  return ::DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

void SubclassCaptionLine(HWND control, std::uint16_t language) {
  if (CaptionOf(control)) return;
  auto* line = new CaptionLine;
  line->language = language;
  ::SetPropA(control, kCaptionProperty, line);
  line->original = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CaptionProcedure)));
}

// The program's picture of the five states (bitmap 24004, 16 pixels each);
// without it the system's check boxes are drawn. Image 0 stays empty: a
// tree's state image 0 means none.
HIMAGELIST MakeTreeCheckImages() {
  constexpr UINT kTreeChecks = 24004;
  if (HIMAGELIST loaded = ::ImageList_LoadImageA(Instance(), MAKEINTRESOURCEA(kTreeChecks), 16, 0,
                                                 CLR_NONE, IMAGE_BITMAP, LR_CREATEDIBSECTION))
    return loaded;
  HIMAGELIST images = ::ImageList_Create(16, 16, ILC_COLOR24, 5, 0);
  if (!images) return nullptr;
  HDC screen = ::GetDC(nullptr);
  HDC dc = ::CreateCompatibleDC(screen);
  HBITMAP strip = ::CreateCompatibleBitmap(screen, 80, 16);
  HGDIOBJ old = ::SelectObject(dc, strip);
  RECT all{0, 0, 80, 16};
  ::FillRect(dc, &all, ::GetSysColorBrush(COLOR_WINDOW));
  const UINT states[] = {0, DFCS_BUTTONCHECK, DFCS_BUTTONCHECK | DFCS_CHECKED,
                         DFCS_BUTTONCHECK | DFCS_INACTIVE,
                         DFCS_BUTTONCHECK | DFCS_CHECKED | DFCS_INACTIVE};
  for (int i = 1; i < 5; ++i) {
    RECT box{i * 16 + 2, 2, i * 16 + 15, 15};
    ::DrawFrameControl(dc, &box, DFC_BUTTON, states[i] | DFCS_FLAT);
  }
  ::SelectObject(dc, old);
  ::ImageList_Add(images, strip, nullptr);
  ::DeleteObject(strip);
  ::DeleteDC(dc);
  ::ReleaseDC(nullptr, screen);
  return images;
}

void MeasureTile(HWND dialog, MEASUREITEMSTRUCT* measure) {
  if (measure->CtlType != ODT_LISTBOX) return;
  HDC dc = ::GetDC(dialog);
  HGDIOBJ old =
      ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageA(dialog, WM_GETFONT, 0, 0)));
  TEXTMETRICA metrics{};
  ::GetTextMetricsA(dc, &metrics);
  ::SelectObject(dc, old);
  ::ReleaseDC(dialog, dc);
  measure->itemHeight = static_cast<UINT>(2 * metrics.tmHeight + 48);
}

void DrawTile(Dialog::State& state, const DRAWITEMSTRUCT* draw) {
  if (draw->CtlType != ODT_LISTBOX || draw->itemID == static_cast<UINT>(-1)) return;
  HDC dc = draw->hDC;
  RECT area = draw->rcItem;
  const bool selected = (draw->itemState & ODS_SELECTED) != 0;
  const bool focused = (draw->itemState & ODS_FOCUS) != 0;
  const bool fewColours = ::GetDeviceCaps(dc, BITSPIXEL) * ::GetDeviceCaps(dc, PLANES) <= 8;
  COLORREF background =
      selected && !fewColours ? ::GetNearestColor(dc, RGB(0xD2, 0xEA, 0xF8)) : RGB(255, 255, 255);
  HBRUSH brush = ::CreateSolidBrush(background);
  ::FillRect(dc, &area, brush);
  ::DeleteObject(brush);
  if (selected) {
    HBRUSH grey = ::CreateSolidBrush(RGB(0x80, 0x80, 0x80));
    ::FrameRect(dc, &area, grey);
    ::DeleteObject(grey);
  }
  if (focused) ::FrameRect(dc, &area, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
  // The entry's icon, centred at the top.
  auto iconId =
      static_cast<std::uint32_t>(::SendMessageA(draw->hwndItem, LB_GETITEMDATA, draw->itemID, 0));
  if (iconId) {
    HICON& icon = state.icons[iconId];
    if (!icon)
      icon = static_cast<HICON>(
          ::LoadImageA(Instance(), MAKEINTRESOURCEA(iconId), IMAGE_ICON, 32, 32, 0));
    if (icon)
      ::DrawIconEx(dc, (area.left + area.right - 32) / 2, area.top + 6, icon, 32, 32, 0, nullptr,
                   DI_NORMAL);
  }
  LRESULT length = ::SendMessageA(draw->hwndItem, LB_GETTEXTLEN, draw->itemID, 0);
  std::string text(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, '\0');
  ::SendMessageA(draw->hwndItem, LB_GETTEXT, draw->itemID, reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(std::max<LRESULT>(length, 0)));
  std::size_t newline = text.find('\n');
  std::string title = text.substr(0, newline);
  std::string second = newline == std::string::npos ? std::string() : text.substr(newline + 1);
  TEXTMETRICA metrics{};
  ::GetTextMetricsA(dc, &metrics);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, RGB(0, 0, 0));
  RECT line{area.left + 2, area.top + 42, area.right - 2, area.top + 42 + metrics.tmHeight};
  LOGFONTA font{};
  ::GetObjectA(::GetCurrentObject(dc, OBJ_FONT), sizeof font, &font);
  font.lfWeight = FW_BOLD;
  HFONT bold = ::CreateFontIndirectA(&font);
  HGDIOBJ old = ::SelectObject(dc, bold);
  ::DrawTextA(dc, title.c_str(), -1, &line,
              DT_CENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  ::SelectObject(dc, old);
  ::DeleteObject(bold);
  ::OffsetRect(&line, 0, metrics.tmHeight);
  ::DrawTextA(dc, second.c_str(), -1, &line,
              DT_CENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}

}  // namespace win32

void InitWindowClasses() {
  INITCOMMONCONTROLSEX controls{sizeof controls,
                                ICC_TREEVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);
  WNDCLASSA bar{};
  bar.style = CS_HREDRAW | CS_VREDRAW;
  bar.lpfnWndProc = win32::BarProcedure;
  bar.hInstance = win32::Instance();
  bar.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  bar.lpszClassName = win32::kBarClass;
  ::RegisterClassA(&bar);
}

}  // namespace os
