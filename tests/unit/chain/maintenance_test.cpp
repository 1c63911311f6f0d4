// The maintenance menu of a run that shows no pages: the entry it starts
// with is the operation of the run.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "build_info/build_info.h"
#include "driver/setup_process.h"
#include "os/clock.h"
#include "os/process.h"
#include "os/sync.h"
#include "log/setup_log.h"
#include "product/product.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "support/test_machine.h"
#include "ui/pages.h"

namespace {

// The preselected entry depends on the source, the installed build and the offered operations.
// From inet, an older build (SETUP_BUILD - 10) starts the update, while an equal or newer one
// starts the change. A system installer run ends at uninstall even with everything offered.
TEST(MaintenanceTest, ThePreselectedEntryStarts) {
  constexpr std::uint32_t kAll = kOfferUninstall | kOfferUpdate | kOfferRepair | kOfferChange;
  struct Case {
    std::uint32_t offered, source;
    std::int32_t oldVersion;
    bool systemInstaller;
    std::uint32_t operation;
  };
  const Case cases[] = {
      {kAll, DLDSRC_INET, SETUP_BUILD, false, INST_OP_CHANGE},
      {kAll, DLDSRC_INET, SETUP_BUILD - 10, false, INST_OP_UPDATE},
      {kAll, DLDSRC_INET, SETUP_BUILD + 10, false, INST_OP_CHANGE},  // the first entry
      {kAll, DLDSRC_SFX, SETUP_BUILD, false, INST_OP_UPDATE},  // the local source's update first
      {kOfferUninstall, DLDSRC_INET, SETUP_BUILD + 10, false, INST_OP_UNINSTALL},
      {kOfferRepair, DLDSRC_INET, SETUP_BUILD, false, INST_OP_REPAIR},
      {0, DLDSRC_INET, SETUP_BUILD, false, INST_OP_UNINSTALL},  // nothing offered
      {kAll, DLDSRC_INET, SETUP_BUILD, true, INST_OP_UNINSTALL},
  };
  // The record is shared by reference, so each case sets all four inputs.
  SGW32P& sg = TheSettings();
  TheProduct().m_selection.ClearAll();
  for (const Case& c : cases) {
    sg.m_dwOfferedOperations = c.offered;
    sg.m_dwDldSrc = c.source;
    sg.m_nOldVersion = c.oldVersion;
    sg.m_bSystemInstaller = c.systemInstaller;
    // Reset before the call, because otherwise the uninstall of one case could pass for the result
    // of the next.
    sg.m_dwOperation = INST_OP_UNKNOWN;
    EXPECT_EQ(RunMaintenanceFlow(), 0u);
    EXPECT_EQ(sg.m_dwOperation, c.operation) << c.offered << " " << c.source << " " << c.oldVersion;
  }
  // Restored because the last case left it true in the shared record.
  sg.m_bSystemInstaller = false;
}

// While another setup holds the lock (an automatic update), the run may only
// uninstall: the menu offers Uninstall alone and starts it, whatever entry
// it would have started.
TEST(MaintenanceTest, WhileAnotherSetupRunsOnlyUninstallIsOfferedAndStarts) {
  constexpr std::uint32_t kAll = kOfferUninstall | kOfferUpdate | kOfferRepair | kOfferChange;
  SGW32P& sg = TheSettings();
  TheProduct().m_selection.ClearAll();
  sg.m_bAnotherInstance = true;
  for (std::uint32_t source : {DLDSRC_INET, DLDSRC_SFX}) {
    for (std::int32_t oldVersion : {SETUP_BUILD, SETUP_BUILD - 10}) {
      sg.m_dwOfferedOperations = kAll;
      sg.m_dwDldSrc = source;
      sg.m_nOldVersion = oldVersion;
      sg.m_dwOperation = INST_OP_UNKNOWN;
      EXPECT_EQ(RunMaintenanceFlow(), 0u);
      EXPECT_EQ(sg.m_dwOperation, INST_OP_UNINSTALL) << source << " " << oldVersion;
      EXPECT_EQ(sg.m_dwOfferedOperations, kOfferUninstall);
    }
  }
  sg.m_bAnotherInstance = false;
}

// The menu's Next: while another setup runs, a choice of Update, Repair or
// Change is refused with its message and the page stays; Uninstall starts.
TEST(MaintenanceTest, WhileAnotherSetupRunsAChoiceThatChangesTheProductIsRefused) {
  SGW32P& sg = TheSettings();
  sg.m_dwUiMode = UI_GUI;
  sg.m_wLanguage = 1033;
  sg.m_bAnotherInstance = true;
  for (std::uint32_t operation : {INST_OP_UPDATE, INST_OP_REPAIR, INST_OP_CHANGE}) {
    SCOPED_TRACE(OperationName(operation));
    TheLog().ClearEntries();
    sg.m_dwOperation = INST_OP_UNKNOWN;
    EXPECT_FALSE(AcceptMenuChoice(operation));
    EXPECT_EQ(sg.m_dwOperation, INST_OP_UNKNOWN);
    std::vector<std::string> texts;
    for (const LogEntry& entry : TheLog().Entries()) texts.push_back(entry.text);
    // No screen here (the host machine has none, Wine's prefix no display):
    // the box is logged with the button that answers it.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         std::string("Another setup is running: ") + OperationName(operation) +
                             " not started",
                         "Message not shown (Setup Selfextract): Setup cannot be started at this "
                         "time.\r\n\r\ndorize! is currently running automatic update.\r\nPlease wait "
                         "until it finishes and run setup again., answered 1"}));
  }
  EXPECT_TRUE(AcceptMenuChoice(INST_OP_UNINSTALL));
  EXPECT_EQ(sg.m_dwOperation, INST_OP_UNINSTALL);
  // Without another setup every entry starts.
  sg.m_bAnotherInstance = false;
  EXPECT_TRUE(AcceptMenuChoice(INST_OP_CHANGE));
  EXPECT_EQ(sg.m_dwOperation, INST_OP_CHANGE);
}

TEST(MaintenanceTest, ALocalSourceWithoutASelectedComponentStops) {
  SGW32P& sg = TheSettings();
  Product& product = TheProduct();
  sg.m_dwDldSrc = DLDSRC_SFX;
  sg.m_dwOfferedOperations = kOfferUninstall | kOfferChange;
  sg.m_dwOperation = INST_OP_UNKNOWN;
  // Component 3 is selected and excluded at once: the selection is not empty, yet nothing in it is
  // usable.
  product.m_selection.Set(3);
  product.m_excluded.Set(3);
  // The flow gives up before choosing, so the operation keeps the value it had.
  EXPECT_EQ(RunMaintenanceFlow(), kResultCancelled);
  EXPECT_EQ(sg.m_dwOperation, INST_OP_UNKNOWN);
  product.m_excluded.Clear(3);
  product.m_selection.ClearAll();
}

// Uninstall beside another setup: the run waits until that setup has ended,
// then holds the lock itself, so that nothing else starts under its
// uninstallation.
TEST(MaintenanceTest, UninstallWaitsForTheOtherSetupsLock) {
  const char* name = "Global\\mrk_pro_setup_mutex";
  SetupProcessPro& process = TheSetupProcess();
  process.UnlockInstance();
  os::Process holder;
  std::string line = "\"" + vtest::ToolProgram("vordahost") + "\" mutex hold " + name + " 60";
  ASSERT_EQ(os::Process::Start(line, os::StartOptions{}, &holder), os::kOk);
  for (int i = 0; i < 1000 && !os::NamedMutex::Exists(name); ++i) os::Sleep(20);
  ASSERT_NE(process.LockInstance(), 0u);
  // The other setup ends a little later.
  std::uint32_t started = os::TickCount();
  std::thread ending([&] {
    os::Sleep(1500);
    (void)holder.Terminate(9);
  });
  EXPECT_EQ(process.WaitForInstanceLock(), 0u);
  ending.join();
  EXPECT_GE(os::TickCount() - started, 1400u);
  EXPECT_TRUE(os::NamedMutex::Exists(name));
  EXPECT_FALSE(process.IsInstanceRunning());  // the lock is this run's own
  EXPECT_EQ(process.WaitForInstanceLock(), 0u);
  process.UnlockInstance();
  EXPECT_FALSE(os::NamedMutex::Exists(name));
}

}  // namespace
