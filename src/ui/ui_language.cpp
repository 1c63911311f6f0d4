#include "ui/ui_language.h"

#include "log/setup_log.h"
#include "os/dialog.h"
#include "os/library.h"
#include "os/system.h"
#include "os/tray.h"
#include "product/product.h"
#include "settings/progress.h"
#include "settings/settings_record.h"
#include "ui/control_ids.h"
#include "ui/progress_window.h"

namespace {

constexpr std::uint32_t kTrayCallbackMessage = 0x8000;

os::TrayIcon& Tray() {
  static os::TrayIcon icon;
  return icon;
}

struct RichEdit {
  os::Library library;
  std::string path;
};
RichEdit& TheRichEdit() {
  static RichEdit richEdit;
  return richEdit;
}

}  // namespace

void InitUserInterface() {
  os::InitWindowClasses();
  SetProgressSink(&TheProgressWindow());
  // By its full path: a library of that name in the program's folder or the
  // current one is never the one loaded.
  RichEdit& richEdit = TheRichEdit();
  const std::string path = os::SystemDirectory() + "\\RICHED32.DLL";
  if (os::Library::Load(path, &richEdit.library) == os::kOk) richEdit.path = path;
}

void ReleaseUserInterface() {
  TrayRemove();
  TheRichEdit().library.Close();
  TheRichEdit().path.clear();
}

const std::string& RichEditLibraryPath() { return TheRichEdit().path; }

void InitUiLanguage() {
  SGW32P& sg = TheSettings();
  os::SetUiLocale(sg.m_wLanguage);
  std::string format = "%s Setup";
  sg.LoadString(2150, &format);
  // The translated text is data, never a format: only its "%s" is filled in.
  std::size_t slot = format.find("%s");
  if (slot != std::string::npos) format.replace(slot, 2, "vorda! Antivirus");
  sg.m_strProductTitle = format;
  if (sg.m_bTray) {
    TrayCreate();
    TraySetTip("vorda! Antivirus");
  }
  const bool shell = TheProduct().m_selection.Test(1);
  sg.m_dwPageHeaderId = shell ? IDB_SIDE_SHELL_LOW : IDB_SIDE_LOW;
  sg.m_dwPageSideId = shell ? IDB_SIDE_SHELL : IDB_SIDE;
}

void TrayCreate() {
  if (!TheSettings().m_bTray || Tray().IsShown()) return;
  // An icon the system refuses leaves the run as it is.
  (void)Tray().Create(IDI_UPDATE, kTrayCallbackMessage, "vorda! Antivirus");
}

void TraySetTip(std::string_view tip) {
  if (Tray().IsShown()) (void)Tray().SetTip(tip);
}

void TrayRemove() { Tray().Remove(); }
