// The maintenance menu of a run that shows no pages: the entry it starts
// with is the operation of the run.
#include <gtest/gtest.h>

#include "build_info/build_info.h"
#include "product/product.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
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

}  // namespace
