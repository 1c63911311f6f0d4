/* Drives setup's windows as a user would, for the interactive tests and the
 * screenshots under Wine: it finds a page by the template id setup gives its
 * window (the property "vorda.page"), a message box by its caption, and uses
 * their controls by id.
 *
 *   uidrive.exe <script> <result file>
 *
 * The script has one command a line ("#" starts a comment):
 *
 *   page ID [SECONDS]        wait for the page of template ID; it becomes the current window
 *   box CAPTION [SECONDS]    wait for a message box with that caption (a prefix of it)
 *   gone [SECONDS]           wait until the current window has closed
 *   text ID VALUE            set a control's text (VALUE to the end of the line)
 *   click ID                 press a button, a check box or a radio button
 *   select ID INDEX          choose an entry of a list or drop-down list
 *   tree ID TOP [CHILD]      select a tree item: the TOP-th top item or its CHILD-th child
 *   space ID                 press Space on a control (a tree toggles its item)
 *   expect ID TEXT           fail unless the control's text is TEXT
 *   enabled ID 0|1           fail unless the control is disabled (0) or enabled (1)
 *   shown ID 0|1             fail unless the control is hidden (0) or shown (1)
 *   shot FILE                capture the screen into a 24-bit bitmap file
 *   sleep MILLISECONDS
 *
 * Every wait is bounded (20 s unless given). The result file gets "ok", or
 * "line N: what failed". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
/* After windows.h: */
#include <commctrl.h>

static HWND g_current;
static const char* g_resultPath;

/* The result file appears only when the script has ended, whole. */
static void Finish(const char* text) {
  char temporary[MAX_PATH];
  snprintf(temporary, sizeof temporary, "%s.part", g_resultPath);
  FILE* out = fopen(temporary, "w");
  if (!out) exit(2);
  fputs(text, out);
  fclose(out);
  MoveFileExA(temporary, g_resultPath, MOVEFILE_REPLACE_EXISTING);
}

static int Fail(int line, const char* what, const char* detail) {
  char text[1024];
  snprintf(text, sizeof text, "line %d: %s %s\n", line, what, detail ? detail : "");
  Finish(text);
  exit(1);
}

struct Search {
  int page;            /* template id, or 0 for a box */
  const char* caption; /* a box's caption prefix */
  HWND found;
};

static BOOL CALLBACK Visit(HWND window, LPARAM data) {
  struct Search* search = (struct Search*)data;
  if (!IsWindowVisible(window)) return TRUE;
  UINT_PTR page = (UINT_PTR)GetPropA(window, "vorda.page");
  if (search->page) {
    if ((int)page == search->page) {
      search->found = window;
      return FALSE;
    }
    return TRUE;
  }
  char name[64] = {0}, title[512] = {0};
  GetClassNameA(window, name, sizeof name);
  GetWindowTextA(window, title, sizeof title);
  if (!page && strcmp(name, "#32770") == 0 &&
      strncmp(title, search->caption, strlen(search->caption)) == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

static HWND WaitFor(int page, const char* caption, int seconds) {
  struct Search search = {page, caption, NULL};
  DWORD start = GetTickCount();
  while (GetTickCount() - start < (DWORD)seconds * 1000) {
    search.found = NULL;
    EnumWindows(Visit, (LPARAM)&search);
    if (search.found) {
      Sleep(150); /* let the window finish its start */
      return search.found;
    }
    Sleep(50);
  }
  return NULL;
}

static HWND Control(int line, int id) {
  if (!g_current) Fail(line, "no current window", NULL);
  HWND control = GetDlgItem(g_current, id);
  if (!control) {
    char text[32];
    snprintf(text, sizeof text, "%d", id);
    Fail(line, "no control", text);
  }
  return control;
}

static int IsClassName(HWND window, const char* name) {
  char cls[64] = {0};
  GetClassNameA(window, cls, sizeof cls);
  return lstrcmpiA(cls, name) == 0;
}

static void Shot(int line, const char* file) {
  HDC screen = GetDC(NULL);
  int width = GetDeviceCaps(screen, HORZRES), height = GetDeviceCaps(screen, VERTRES);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info;
  memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = NULL;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, NULL, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  DWORD rowSize = ((DWORD)width * 3 + 3) & ~3u, size = rowSize * (DWORD)height;
  BITMAPFILEHEADER header;
  memset(&header, 0, sizeof header);
  header.bfType = 0x4D42;
  header.bfOffBits = sizeof header + sizeof info.bmiHeader;
  header.bfSize = header.bfOffBits + size;
  FILE* out = fopen(file, "wb");
  if (!out) Fail(line, "cannot write", file);
  fwrite(&header, sizeof header, 1, out);
  fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out);
  fwrite(bits, size, 1, out);
  fclose(out);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(NULL, screen);
}

static HTREEITEM TreeChild(HWND tree, HTREEITEM parent, int index) {
  HTREEITEM item = (HTREEITEM)SendMessageA(tree, TVM_GETNEXTITEM, parent ? TVGN_CHILD : TVGN_ROOT,
                                           (LPARAM)parent);
  while (item && index-- > 0)
    item = (HTREEITEM)SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)item);
  return item;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: uidrive.exe <script> <result file>\n");
    return 2;
  }
  FILE* script = fopen(argv[1], "r");
  g_resultPath = argv[2];
  if (!script) Fail(0, "cannot read", argv[1]);
  char buffer[2048];
  int line = 0;
  while (fgets(buffer, sizeof buffer, script)) {
    ++line;
    buffer[strcspn(buffer, "\r\n")] = 0;
    char* text = buffer;
    while (*text == ' ') ++text;
    if (!*text || *text == '#') continue;
    char verb[32] = {0};
    int used = 0;
    sscanf(text, "%31s %n", verb, &used);
    char* rest = text + used;
    int a = 0, b = -1;
    if (strcmp(verb, "page") == 0) {
      int seconds = 20;
      sscanf(rest, "%d %d", &a, &seconds);
      g_current = WaitFor(a, NULL, seconds);
      if (!g_current) Fail(line, "no page", rest);
    } else if (strcmp(verb, "box") == 0) {
      char caption[256] = {0};
      int seconds = 20;
      char* space = strrchr(rest, ' ');
      if (space && atoi(space + 1) > 0) {
        seconds = atoi(space + 1);
        *space = 0;
      }
      snprintf(caption, sizeof caption, "%s", rest);
      g_current = WaitFor(0, caption, seconds);
      if (!g_current) Fail(line, "no box", caption);
    } else if (strcmp(verb, "gone") == 0) {
      int seconds = 20;
      sscanf(rest, "%d", &seconds);
      DWORD start = GetTickCount();
      while (g_current && IsWindow(g_current) && IsWindowVisible(g_current)) {
        if (GetTickCount() - start > (DWORD)seconds * 1000) Fail(line, "still open", NULL);
        Sleep(50);
      }
    } else if (strcmp(verb, "text") == 0) {
      sscanf(rest, "%d %n", &a, &used);
      SendMessageA(Control(line, a), WM_SETTEXT, 0, (LPARAM)(rest + used));
    } else if (strcmp(verb, "click") == 0) {
      sscanf(rest, "%d", &a);
      /* Posted: a click that opens a box or a page returns only when it closes. */
      PostMessageA(Control(line, a), BM_CLICK, 0, 0);
      Sleep(200);
    } else if (strcmp(verb, "select") == 0) {
      sscanf(rest, "%d %d", &a, &b);
      HWND control = Control(line, a);
      int list = IsClassName(control, "ListBox");
      SendMessageA(control, list ? LB_SETCURSEL : CB_SETCURSEL, (WPARAM)b, 0);
      PostMessageA(g_current, WM_COMMAND, MAKEWPARAM(a, list ? LBN_SELCHANGE : CBN_SELCHANGE),
                   (LPARAM)control);
      Sleep(100);
    } else if (strcmp(verb, "tree") == 0) {
      int top = 0, child = -1;
      sscanf(rest, "%d %d %d", &a, &top, &child);
      HWND tree = Control(line, a);
      HTREEITEM item = TreeChild(tree, NULL, top);
      if (item && child >= 0) item = TreeChild(tree, item, child);
      if (!item) Fail(line, "no tree item", rest);
      SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, (LPARAM)item);
      Sleep(100);
    } else if (strcmp(verb, "space") == 0) {
      sscanf(rest, "%d", &a);
      HWND control = Control(line, a);
      SetForegroundWindow(g_current);
      PostMessageA(control, WM_KEYDOWN, VK_SPACE, 0x00390001);
      PostMessageA(control, WM_KEYUP, VK_SPACE, 0xC0390001);
      Sleep(150);
    } else if (strcmp(verb, "expect") == 0) {
      sscanf(rest, "%d %n", &a, &used);
      char actual[4096] = {0};
      SendMessageA(Control(line, a), WM_GETTEXT, sizeof actual, (LPARAM)actual);
      if (strcmp(actual, rest + used) != 0) Fail(line, "text is", actual);
    } else if (strcmp(verb, "enabled") == 0 || strcmp(verb, "shown") == 0) {
      sscanf(rest, "%d %d", &a, &b);
      HWND control = Control(line, a);
      int state = strcmp(verb, "enabled") == 0
                      ? IsWindowEnabled(control) != 0
                      : (GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE) != 0;
      if (state != b) Fail(line, verb, state ? "is 1" : "is 0");
    } else if (strcmp(verb, "shot") == 0) {
      Shot(line, rest);
    } else if (strcmp(verb, "sleep") == 0) {
      Sleep((DWORD)atoi(rest));
    } else {
      Fail(line, "unknown command", verb);
    }
  }
  Finish("ok\n");
  return 0;
}
