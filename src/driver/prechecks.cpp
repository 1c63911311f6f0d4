// The checks before an operation: the rights the work needs, the older
// generation of the product, Internet Explorer, a product this one cannot
// live beside, the Windows edition and other antivirus programs.
#include "driver/prechecks.h"

#include <cstdio>
#include <string>
#include <vector>

#include "driver/predecessor.h"
#include "driver/setup_process.h"
#include "log/setup_log.h"
#include "os/clock.h"
#include "os/dialog.h"
#include "os/file.h"
#include "os/registry.h"
#include "os/system.h"
#include "os/text.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "ui/message_box.h"
#include "winops/base/path.h"
#include "winops/base/registry_ops.h"
#include "winops/product_steps.h"

namespace {

// PreChecks returns the first two of these to end the run; the third is only passed to ShowError.
constexpr std::uint32_t kResultCannotInstall = 0x20000015;
constexpr std::uint32_t kResultServerEdition = 0x20000016;
constexpr std::uint32_t kResultOldInternetExplorer = 0x20000018;
// Both test keys exist only for the length of a check: they are created, then deleted again.
constexpr const char* kTestKey = "Software\\MERAK Software\\TestSetup";
constexpr const char* kTestServiceKey = "SYSTEM\\CurrentControlSet\\Services\\vordaTestService";

// Creating, opening and writing a key of HKEY_LOCAL_MACHINE.
bool CanWriteMachineRegistry() {
  os::RegKey created;
  os::Error error =
      os::RegKey::Create(os::RegRoot::kLocalMachine, kTestKey, os::kKeyAllAccess, &created);
  if (error != os::kOk) {
    LogMessage(kLogMin, kLogRegistry,
               "ERROR!:Cannot create registry HKLM\\Software\\MERAK Software\\TestSetup, error "
               "code: 0x%08X",
               error);
    return false;
  }
  // From here on the key exists, so a failure is only noted and the function runs on to the
  // deletion at its end.
  bool ok = true;
  os::RegKey opened;
  // Opens the key a second time by name, so that opening is tested apart from creating.
  error = os::RegKey::Open(os::RegRoot::kLocalMachine, kTestKey, os::kKeyAllAccess, &opened);
  if (error != os::kOk) {
    LogMessage(
        kLogMin, kLogRegistry,
        "ERROR!:Cannot open registry HKLM\\Software\\MERAK Software\\TestSetup, error code: 0x%08X",
        error);
    ok = false;
  } else {
    const std::uint32_t zero = 0;
    error = opened.SetValue("regTest", os::kRegDword, &zero, sizeof zero);
    if (error != os::kOk) {
      LogMessage(kLogMin, kLogRegistry,
                 "ERROR!:Cannot read registry HKLM\\Software\\MERAK Software\\TestSetup, error "
                 "code: 0x%08X",
                 error);
      ok = false;
    }
    (void)opened.DeleteValue("regTest");
  }
  // Both handles are let go before the key is deleted, since Windows keeps a deleted key around
  // until its last handle is closed.
  opened = os::RegKey();
  created = os::RegKey();
  (void)os::RegKey::Root(os::RegRoot::kLocalMachine).DeleteSubKey(kTestKey);
  return ok;
}

// Creating a key where the services live.
bool CanWriteServiceRegistry() {
  os::RegKey key;
  os::Error error =
      os::RegKey::Create(os::RegRoot::kLocalMachine, kTestServiceKey, os::kKeyAllAccess, &key);
  if (error != os::kOk) {
    LogMessage(kLogMin, kLogRegistry,
               "ERROR!:Cannot access registry "
               "HKLM\\SYSTEM\\CurrentControlSet\\Services\\vordaTestService, "
               "error code: 0x%08X",
               error);
    return false;
  }
  // The handle is dropped before the deletion here as well.
  key = os::RegKey();
  (void)os::RegKey::Root(os::RegRoot::kLocalMachine).DeleteSubKey(kTestServiceKey);
  return true;
}

}  // namespace

// A file of a name no other process uses, created only when nothing of that
// name exists (the folder may be open to every user, who could plant a file
// or a link under a fixed name for this run to write through), then deleted.
bool CanCreateFileIn(const std::string& folder, std::string* tried) {
  // Kept across calls so that names differ even when the tick count has not moved between two
  // attempts; the process id separates runs going on at the same time.
  static std::uint32_t counter = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "setuptest-%X-%X.tmp",
                  static_cast<unsigned>(os::CurrentProcessId()),
                  static_cast<unsigned>(os::TickCount() + ++counter));
    *tried = JoinPath(folder, name);
    os::Error error = os::kOk;
    os::File file = os::File::Open(*tried, os::FileAccess::kWrite, os::FileDisposition::kCreateNew,
                                   os::kShareNone, &error);
    if (file.IsOpen()) {
      // The file was opened without sharing, so it must be closed before it can be deleted.
      file.Close();
      (void)os::DeleteFile(*tried);
      return true;
    }
    // Only a name already taken is worth another attempt. Any other error is an answer about the
    // folder itself and ends the test, with `tried` naming the path that failed.
    if (error != os::kErrorFileExists && error != os::kErrorAlreadyExists) return false;
  }
  return false;
}

// Returns 0 when the operation may go on, otherwise the result code to end with. The checks that
// only read or probe the machine's rights come before the removal of the older generation, which
// changes the system.
std::uint32_t SetupProcessWin32Vorda::PreChecks() {
  SGW32P& sg = TheSettings();
  const std::uint32_t operation = sg.m_dwOperation;
  // An update that asks for neither part 0x01 nor part 0x08 skips all the checks. After
  // /updatevps, for example, the parts are 0x02, and 0x02 & 0x09 is 0.
  if ((operation == INST_OP_UPDATE || operation == INST_OP_UPDATE_GET_PACKAGES ||
       operation == INST_OP_UPDATE_INSTALL_PACKAGES) &&
      !(sg.m_dwRequestedParts & (0x01 | 0x08)))
    return 0;
  // The service key is tried only when the first test passed; either failure gives the same
  // message and result.
  if (!CanWriteMachineRegistry() || !CanWriteServiceRegistry()) {
    ShowError(kResultNoRights);
    return kResultNoRights;
  }
  if (sg.m_bAlreadyInstalled) {
    if (operation == INST_OP_UNKNOWN || operation == INST_OP_UPDATE_GET_PACKAGES) {
      // The %RWPATH% folder is tested each time, the %ROPATH% folder only when part 0x01 is
      // requested.
      std::vector<std::string> folders = {sg.ExpandPath("%RWPATH%")};
      if (sg.m_dwRequestedParts & 0x01) folders.push_back(sg.ExpandPath("%ROPATH%"));
      for (const std::string& folder : folders) {
        std::string tried;
        if (!CanCreateFileIn(folder, &tried)) {
          LogMessage(kLogMin, kLogFile, "ERROR!:Cannot write %s", tried.c_str());
          return kResultNoRights;
        }
      }
    }
  } else {
    if (IsPredecessorInstalled()) {
      LogText(kLogMin, kLogGeneral, "ERROR!:Old vorda! version installed");
      // Not shown (modes 1 to 3) counts as Yes.
      int answer =
          ShowMessageById(22007, 2200, os::kMbYesNo | os::kMbIconQuestion, kMessageInteractiveOnly);
      // The answer is 0 when the question was not shown, and the removal then goes ahead without
      // asking.
      if (answer != 0 && answer != os::kIdYes) return kResultCannotInstall;
      (void)RemovePredecessor();
      (void)ClearOutlookExtensionCache();
      // RemovePredecessor returns 0 whatever its steps did, so success is judged by looking for
      // the older generation again.
      if (IsPredecessorInstalled()) {
        ShowMessageById(22000, 2250, os::kMbOk | os::kMbIconError, kMessageInteractiveOnly);
        return kResultCannotInstall;
      }
    }
    // This is a warning only: the checks continue after the message.
    if (!IeAtLeast(4, 1)) ShowError(kResultOldInternetExplorer);
  }
  std::string product;
  (void)GetRegString(os::RegRoot::kLocalMachine, sg.m_strProductKey, "Product", &product, 260,
                     false);
  // Made for new and existing installations alike, as it stands outside both branches above.
  if (os::EqualsNoCase(product, "qr_ed")) {
    std::string text;
    sg.LoadString(2261, &text);
    ShowMessage(text, "vorda! Antivirus", os::kMbOk, kMessageInteractiveOnly);
    return kResultCannotInstall;
  }
  return 0;
}

namespace {

// `value` is null in the rows that name a service key instead of an uninstall entry.
struct OtherProduct {
  const char* name;
  const char* key;
  const char* value;
};

const OtherProduct kOtherProducts[] = {
    {"McAfee VirusScan",
     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{E4DC62CE-5F95-11D6-B254-"
     "00C04FF4B435}",
     "UninstallString"},
    {"Norton Antivirus", "SYSTEM\\CurrentControlSet\\Services\\NavRt", nullptr},
    {"Symantec Antivirus", "SYSTEM\\CurrentControlSet\\Services\\SavRt", nullptr},
    {"Kaspersky Antivirus",
     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{7F5E2A5A-92C5-4DF1-808D-"
     "1688C50CBFEE}",
     "UninstallString"},
    {"PC-Cillin 2003 10.0",
     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{CA7FDA46-DFA8-4748-8F2E-"
     "8864E545735B}",
     "UninstallString"},
};

// Asks a question of the other-products warning; true unless the answer is No.
bool UserGoesOn(std::uint32_t textId, const std::string& list) {
  std::string text;
  TheSettings().LoadString(textId, &text);
  // The translated text is data, never a format: only its "%s" is filled in.
  std::size_t slot = text.find("%s");
  // Replaces the two characters of the first "%s" only. A text without one is shown unchanged,
  // without the list.
  if (slot != std::string::npos) text.replace(slot, 2, list);
  return ShowMessage(text, "vorda! Antivirus", os::kMbYesNo, kMessageInteractiveOnly) != os::kIdNo;
}

}  // namespace

// The common checks run first, and their nonzero result is passed on before anything here is
// asked.
std::uint32_t SetupProcessPro::PreChecks() {
  if (std::uint32_t result = SetupProcessWin32Vorda::PreChecks()) return result;
  if (TheSettings().OsIs(OS_SERVER)) {
    ShowError(kResultServerEdition);
    return kResultServerEdition;
  }
  std::string list;
  for (const OtherProduct& other : kOtherProducts)
    if (RegValueExists(os::RegRoot::kLocalMachine, other.key, other.value))
      list += std::string(other.name) + "\r\n";
  if (!list.empty()) {
    LogMessage(kLogNrm, kLogGeneral, "Other antivirus programs found: %s", list.c_str());
    // The second question comes only if the first was not answered No. A No to either one cancels
    // the run.
    if (!UserGoesOn(22008, list) || !UserGoesOn(22009, list)) return kResultCancelled;
  }
  return 0;
}
