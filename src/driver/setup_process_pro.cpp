// This edition's layer of the process chain: the components this machine
// cannot have, the installation's page loop, its closing questions, and the
// removal of the product's keys at uninstall.
#include <string>

#include "driver/setup_process.h"
#include "log/setup_log.h"
#include "os/dialog.h"
#include "os/registry.h"
#include "os/text.h"
#include "product/product.h"
#include "settings/progress.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "ui/message_box.h"
#include "ui/pages.h"
#include "update/update_engine.h"
#include "winops/base/registry_ops.h"
#include "winops/file_ops.h"
#include "winops/product_steps.h"
#include "winops/system_ops.h"

namespace {

constexpr std::uint32_t kComponentTheBat = 80;
constexpr std::uint32_t kComponent9xExcluded = 72;
constexpr std::uint32_t kComponentOleAcc = 79;
constexpr std::uint32_t kComponentMailScanner = 70;

std::string Parent(const std::string& key) {
  std::size_t slash = key.rfind('\\');
  return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

// Whether the file at `path` is the file table's file of that name, as the
// product installs it.
bool IsProductFile(const std::string& path) {
  const std::string name = path.substr(path.rfind('\\') + 1);
  const auto table = FileTable();
  for (std::uint32_t f = 0; f < table.size(); ++f)
    if (os::EqualsNoCase(table[f].m_pszName, name) &&
        os::EqualsNoCase(TheSettings().ExpandPath(table[f].m_pszFolder, table[f].m_pszName), path))
      return TheUpdateEngine().IsFileCurrent(path, f);
  return false;
}

}  // namespace

std::uint32_t SetupProcessPro::Do(std::uint32_t operation) {
  const SGW32P& sg = TheSettings();
  Product& product = TheProduct();
  std::string theBat;
  if (FindTheBatFolder(&theBat, 260) != 0 || theBat.empty())
    product.m_excluded.Set(kComponentTheBat);
  if (sg.OsIs(OS_9X)) product.m_excluded.Set(kComponent9xExcluded);
  // The accessibility library comes with the product only where Windows
  // lacks it: the system's own (found as an existing file at the start of
  // the run) is no part of the product's selection.
  const std::string oleAcc = sg.ExpandPath("%SYS%", "OleAcc.dll");
  if (product.m_selection.Test(kComponentOleAcc) && FileExists(oleAcc) && !IsProductFile(oleAcc))
    product.DeselectComponent(product.m_selection, kComponentOleAcc, sg.ProductEnvironment());
  LogMessage(kLogDbg, kLogGeneral, "Entered SetupProcessPro::Do( %s )", OperationName(operation));
  return SetupProcessWin32Vorda::Do(operation);
}

std::uint32_t SetupProcessPro::InstallPages(std::uint32_t startPage) {
  for (std::uint32_t start = startPage;; start = kPageDestination) {
    std::uint32_t result = SetupProcessWin32Vorda::InstallPages(start);
    if (IsError(result)) return result;
    for (;;) {
      std::uint32_t configuration = ShowConfigurationPage(INST_OP_INSTALL);
      if (configuration == kPageCancelled || configuration == 0) return kResultCancelled;
      if (configuration == kPageBack) break;
      std::uint32_t information = ShowInstallInfoPage(INST_OP_INSTALL);
      if (information == kPageBack) continue;
      if (information != kPageNext) return kResultCancelled;
      return result;
    }
  }
}

std::uint32_t SetupProcessPro::InstallFinish() {
  const SGW32P& sg = TheSettings();
  if (sg.OsIs(OS_NT) && !sg.OsIs(OS_64BIT)) {
    int answer =
        ShowMessageById(2204, 2200, os::kMbYesNo | os::kMbIconQuestion, kMessageInteractiveOnly);
    if (answer == os::kIdYes || sg.m_bScheduleBootTimeScan) {
      const std::string scheduler = "\"" + sg.ExpandPath("%ROPATH%", "sched.exe") + "\" /A:*";
      (void)RunProcess(scheduler, false, true, nullptr, true);
    }
  }
  // The mail scanner (row 70, flag 0x40 of the third component word): the
  // 9x line has no service for it, its wizard sets up the mail programs.
  if (sg.m_dwUiMode == UI_GUI && TheProduct().m_selection.Test(kComponentMailScanner)) {
    std::string text;
    (void)sg.LoadString(22006, &text);
    OnProgressEvent(kProgressStatusText, 0, text.c_str());
    if (sg.OsIs(OS_9X)) {
      const std::string wizard = "\"" + sg.ExpandPath("%ROPATH%", "zohPopWz.exe") + "\"";
      OnProgressEvent(kProgressClose);
      (void)RunProcess(wizard, true, false, nullptr, true, HelperWaitLimit());
      OnProgressEvent(kProgressOpen);
    }
  }
  return 0;
}

std::uint32_t SetupProcessPro::CleanProductRegistry() {
  const SGW32P& sg = TheSettings();
  // The installed state the installation recorded, and the keys above it
  // once nothing else is in them.
  if (!sg.m_bZeroFootprint) {
    (void)DeleteRegKeyTree(os::RegRoot::kCurrentUser, sg.m_strProductKey);
    (void)DeleteRegKeyTree(os::RegRoot::kLocalMachine, sg.m_strProductKey);
    for (std::string key = Parent(sg.m_strProductKey); key.find('\\') != std::string::npos;
         key = Parent(key))
      DeleteRegKeyIfEmpty(os::RegRoot::kLocalMachine, key);
  }
  const std::uint32_t result = ::RemoveProductRegistration();
  // The removal of the product's registration ends with its shell
  // integration.
  (void)RemoveShellIntegration();
  return result;
}

std::uint32_t SetupProcessPro::RefreshShellIntegration() {
  return SetupProcessWin32Vorda::RefreshShellIntegration();
}

std::uint32_t SetupProcessPro::InstallShortcutsAndHelp() { return ::InstallShortcutsAndHelp(); }

std::uint32_t SetupProcessPro::InstallResidentComponents() {
  return SetupProcessWin32Vorda::InstallResidentComponents();
}

SetupProcessPro& TheSetupProcess() {
  static SetupProcessPro process;
  return process;
}
