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
  // Wine's browser, busy with its drives under load, now and then leaves the
  // desktop selected: such a browser is cancelled and shown once more. One
  // that never selects the folder fails.
  std::string chosen;
  bool found = false, okEnabled = false, selected = false;
  for (int attempt = 0; attempt < 2 && !selected; ++attempt) {
    const std::string caption = "Vorda test browser " + std::to_string(attempt);
    std::atomic<bool> returned{false};
    // The user: waits for the browser, looks at its OK button and presses
    // it once the tree's selected item is the initial folder (the selection
    // moves there after the window shows). A browser that never comes up
    // ends the test program, so that nothing waits for a window nobody
    // closes.
    std::thread user([&] {
      for (int i = 0; i < 600 && !returned; ++i) {
        if (HWND browser = ::FindWindowA(nullptr, caption.c_str())) {
          for (int wait = 0; wait < 200 && !selected; ++wait) {
            selected = SelectedItemText(browser) == "Chosen Folder";
            if (!selected) ::Sleep(50);
          }
          HWND button = ::GetDlgItem(browser, selected ? IDOK : IDCANCEL);
          okEnabled = ::IsWindowEnabled(::GetDlgItem(browser, IDOK));
          ::SendMessageA(button, BM_CLICK, 0, 0);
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
    found = os::BrowseForFolder(request, &chosen);
    returned = true;
    user.join();
  }
  EXPECT_TRUE(selected);
  EXPECT_TRUE(found);
  EXPECT_TRUE(okEnabled);
  EXPECT_TRUE(os::EqualsNoCase(chosen, folder)) << chosen;
#endif
}

}  // namespace
