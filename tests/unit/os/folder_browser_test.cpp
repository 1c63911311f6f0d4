// The system's folder browser under Wine, on a virtual screen: it comes up
// with the caption the program gives it, selects the folder the program
// starts it at, enables OK for it and gives that folder back when OK is
// pressed. The emulated machine's browser, answered from the machine's
// script, is tried in shell_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "os/file.h"
#include "os/shell.h"
#include "os/text.h"
#include "support/test_machine.h"

#ifdef _WIN32
// The user's side of the browser: finding its window and pressing OK.
#include <windows.h>
#include <commctrl.h>
#undef CreateDirectory
#endif

namespace {

#ifdef _WIN32
// The text of the item selected in the browser's folder tree (the browser
// runs in this process, so the tree's messages can carry this buffer).
std::string SelectedItemText(HWND browser) {
  HWND tree = ::FindWindowExA(browser, nullptr, "SysTreeView32", nullptr);
  if (!tree) return {};
  auto item = reinterpret_cast<HTREEITEM>(::SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
  if (!item) return {};
  char text[MAX_PATH] = {};
  TVITEMA query{};
  query.mask = TVIF_TEXT;
  query.hItem = item;
  query.pszText = text;
  query.cchTextMax = sizeof text;
  if (!::SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&query))) return {};
  return text;
}
#endif

TEST(FolderBrowser, TheSystemsBrowserStartsAtTheFolderAndGivesItBack) {
#ifndef _WIN32
  GTEST_SKIP() << "the emulated machine answers its browser from its script";
#else
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a screen: the run of this test under Xvfb";
  // A folder below the drive (the test has a prefix of its own).
  const std::string folder = "C:\\Browser Test\\Chosen Folder";
  (void)os::CreateDirectory("C:\\Browser Test");
  (void)os::CreateDirectory(folder);
  ASSERT_TRUE(os::DirectoryExists(folder));
  const char* caption = "Vorda test browser";
  std::atomic<bool> returned{false};
  bool okEnabled = false;
  // The user: waits for the browser, looks at its OK button and presses it.
  // A browser that never comes up ends the test program, so that nothing
  // waits for a window nobody closes.
  std::thread user([&] {
    for (int i = 0; i < 600 && !returned; ++i) {
      if (HWND browser = ::FindWindowA(nullptr, caption)) {
        // The selection moves to the initial folder after the window shows:
        // OK is pressed once the tree's selected item is that folder.
        for (int wait = 0; wait < 200 && SelectedItemText(browser) != "Chosen Folder"; ++wait)
          ::Sleep(50);
        HWND ok = ::GetDlgItem(browser, IDOK);
        okEnabled = ok && ::IsWindowEnabled(ok);
        ::SendMessageA(ok, BM_CLICK, 0, 0);
        return;
      }
      ::Sleep(50);
    }
    if (!returned) {
      std::fprintf(stderr, "the folder browser did not come up\n");
      std::_Exit(3);
    }
  });
  os::FolderBrowserRequest request;
  request.caption = caption;
  request.title = "Select the folder to install into";
  request.initial = folder;
  std::string chosen;
  const bool found = os::BrowseForFolder(request, &chosen);
  returned = true;
  user.join();
  EXPECT_TRUE(found);
  EXPECT_TRUE(okEnabled);
  EXPECT_TRUE(os::EqualsNoCase(chosen, folder)) << chosen;
#endif
}

}  // namespace
