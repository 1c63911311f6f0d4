// The process object that carries out the operations of the chain, in four
// layers: SetupProcess (any platform: the dispatch, the installation and
// uninstallation sequences, the update and its preparation),
// SetupProcessWin32 (Windows basics: the instance lock, progress, file
// registration), SetupProcessWin32Vorda (the product's Windows pieces and
// the flows of update, change, install-packages and uninstall) and
// SetupProcessPro (this edition: the checks against other antivirus
// products, the questions at the end of an installation).
//
// The virtual operations are declared in slot order; a layer that does not
// override a slot leaves the one below it (the base does nothing and gives
// 0). Each layer's Do logs that it was entered and passes what it does not
// handle down; the run always calls the top layer.
#pragma once

#include <cstdint>
#include <string>

#include "os/sync.h"

struct PartInfo;

class SetupProcess {
 public:
  virtual ~SetupProcess();                                      // 0
  virtual std::uint32_t InstallPages(std::uint32_t startPage);  // 1
  virtual std::uint32_t UninstallPrepare();                     // 2
  virtual std::uint32_t InstallCore();                          // 3
  virtual std::uint32_t UninstallCore();                        // 4
  virtual std::uint32_t InstallFinish();                        // 5
  virtual std::uint32_t UninstallFinish();                      // 6
  virtual std::uint32_t InstallClose();                         // 7
  virtual std::uint32_t UninstallClose();                       // 8
  virtual std::uint32_t AfterInstallClose();                    // 9
  virtual std::uint32_t AfterUninstallClose();                  // 10
  virtual std::uint32_t SubmitFile(const std::string& path);    // 11
  virtual std::uint32_t InstallPackages();                      // 12
  virtual std::uint32_t InstallFiles();                         // 13
  virtual std::uint32_t Install();                              // 14
  virtual std::uint32_t Uninstall();                            // 15
  virtual std::uint32_t Do(std::uint32_t operation);            // 16
  virtual std::uint32_t LockInstance() = 0;                     // 17
  virtual bool IsInstanceRunning() = 0;                         // 18
  virtual void UnlockInstance() = 0;                            // 19
  // Checks before an operation; 0 or the code that ends the run.
  virtual std::uint32_t PreChecks();  // 20
  // The engine's download tests for the requested parts and the selection.
  virtual std::uint64_t BytesToDownload(std::uint32_t what);  // 21
  virtual bool ArePartsInstallable();                         // 22
  // Slots 23 to 25 are empty.
  virtual std::uint32_t CopyAdminSettings();  // 26
  // Slots 27 to 29 are empty.
  virtual std::uint32_t WriteInstallDefaults();  // 30
  // Slot 31 is empty.
  virtual std::uint32_t WriteUpdateDefaults();                    // 32
  virtual std::uint32_t WriteProductRegistrations();              // 33
  virtual std::uint32_t CleanProductRegistry();                   // 34
  virtual std::uint32_t RefreshShellIntegration();                // 35
  virtual std::uint32_t InstallProductServices();                 // 36
  virtual std::uint32_t RemoveProductServices();                  // 37
  virtual std::uint32_t RefreshProductServices();                 // 38
  virtual std::uint32_t RegisterInstalledFiles();                 // 39
  virtual std::uint32_t UnregisterRemovedFiles();                 // 40
  virtual std::uint32_t WriteUninstallInfo();                     // 41
  virtual std::uint32_t ProtectProductFiles();                    // 42
  virtual std::uint32_t InstallShortcutsAndHelp();                // 43
  virtual std::uint32_t InstallResidentComponents();              // 44
  virtual std::uint32_t RemoveResidentComponents(bool selected);  // 45

  // The update preparation: the definitions, the product description, the
  // part descriptions of the requested parts. Quiet: nothing is fetched,
  // and with `alsoInstall` the requested parts are marked for installation.
  std::uint32_t LoadAllDefs(bool quiet, bool alsoInstall);
  // The preparation across servers: a retryable failure moves it to the
  // next server.
  std::uint32_t LoadAllDefsWithRetry();
  // The update proper (operation 7), with the self-update test.
  std::uint32_t UpdateGetPackages();
  // The requested parts' packages: the local source and the administrator's
  // files copied, then what is missing fetched.
  std::uint32_t FetchRequestedParts();
  // Operation 9; `partType` -1 checks every requested part.
  std::uint32_t CheckUpdate(int partType);

  // Tells the top Do to show a failure itself; layers clear it once they
  // have shown the failure on a page.
  bool m_bShowError = true;

 protected:
  // The operation's packages and the program files of the selection that
  // are not current yet, for the requested parts.
  std::uint64_t EngineBytes(std::uint32_t what, std::uint32_t parts);
  // The update's test of the program files on disk: whether files of the
  // selection are missing or not current (logged with the counts).
  bool ProgramFilesBehind();
  // Whether setup.ini records a part as installed in another version than
  // the available one (or none at all).
  static bool RecordedDiffers(const PartInfo& part);
};

class SetupProcessWin32 : public SetupProcess {
 public:
  std::uint32_t InstallPages(std::uint32_t startPage) override;
  std::uint32_t InstallCore() override;
  std::uint32_t UninstallCore() override;
  std::uint32_t InstallClose() override;
  std::uint32_t UninstallClose() override;
  std::uint32_t Do(std::uint32_t operation) override;
  std::uint32_t LockInstance() override;
  bool IsInstanceRunning() override;
  void UnlockInstance() override;
  // The lock another setup holds, taken once that setup has ended; the
  // progress window shows the wait, and its Cancel ends it with 1223.
  std::uint32_t WaitForInstanceLock();
  std::uint32_t RegisterInstalledFiles() override;
  std::uint32_t UnregisterRemovedFiles() override;
  std::uint32_t WriteUninstallInfo() override;
  std::uint32_t ProtectProductFiles() override;

 private:
  os::NamedMutex m_lock;
};

class SetupProcessWin32Vorda : public SetupProcessWin32 {
 public:
  std::uint32_t InstallPages(std::uint32_t startPage) override;
  std::uint32_t InstallCore() override;
  std::uint32_t UninstallCore() override;
  std::uint32_t SubmitFile(const std::string& path) override;
  std::uint32_t InstallPackages() override;
  std::uint32_t InstallFiles() override;
  std::uint32_t Do(std::uint32_t operation) override;
  std::uint32_t PreChecks() override;
  std::uint32_t CopyAdminSettings() override;
  std::uint32_t WriteInstallDefaults() override;
  std::uint32_t WriteUpdateDefaults() override;
  std::uint32_t WriteProductRegistrations() override;
  std::uint32_t RefreshShellIntegration() override;
  std::uint32_t InstallProductServices() override;
  std::uint32_t RemoveProductServices() override;
  std::uint32_t RefreshProductServices() override;
  std::uint32_t InstallResidentComponents() override;
  std::uint32_t RemoveResidentComponents(bool selected) override;

 private:
  std::uint32_t DoUninstall();
  std::uint32_t DoUpdate();
  std::uint32_t DoChange();
  std::uint32_t DoInstallPackages();
  // Whether a requested part's packages on disk are newer than what is
  // installed.
  bool HasNewerPackagesOnDisk() const;
};

class SetupProcessPro : public SetupProcessWin32Vorda {
 public:
  std::uint32_t InstallPages(std::uint32_t startPage) override;
  std::uint32_t InstallFinish() override;
  std::uint32_t Do(std::uint32_t operation) override;
  std::uint32_t PreChecks() override;
  std::uint32_t CleanProductRegistry() override;
  std::uint32_t RefreshShellIntegration() override;
  std::uint32_t InstallShortcutsAndHelp() override;
  std::uint32_t InstallResidentComponents() override;
};

// The one process object of the run.
SetupProcessPro& TheSetupProcess();

