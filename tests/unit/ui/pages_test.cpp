// The wizard pages on the emulated screen: machine.ini's [Pages] says what
// the user does, the machine database tells what each page showed. Wine has
// no screen for the unit tests (a page there cannot be made and is answered
// as in a run that shows none); the interactive scenarios under Wine drive
// the real windows.
#include "ui/pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_info/build_info.h"
#include "log/setup_log.h"
#include "os/dialog.h"
#include "os/file.h"
#include "os/ini.h"
#include "os/sync.h"
#include "product/product.h"
#include "settings/progress.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "support/test_machine.h"
#include "ui/component_tree.h"
#include "ui/configuration_page.h"
#include "ui/control_ids.h"
#include "ui/message_box.h"
#include "ui/page.h"
#include "ui/progress_window.h"
#include "ui/ui_language.h"
#include "ui/ui_state.h"
#include "winops/file_ops.h"

namespace {

std::vector<os::RecordedDialog> Dialogs() {
  std::vector<os::RecordedDialog> dialogs;
  EXPECT_EQ(os::ReadDialogs(&dialogs), os::kOk);
  return dialogs;
}

std::vector<os::RecordedMessageBox> Boxes() {
  std::vector<os::RecordedMessageBox> boxes;
  EXPECT_EQ(os::ReadMessageBoxes(&boxes), os::kOk);
  return boxes;
}

// The tree item of a component tree entry, counted as the page adds them.
int TreeItemOf(std::uint32_t wanted) {
  int item = 0;
  int found = -1;
  std::function<void(std::uint32_t)> visit = [&](std::uint32_t row) {
    if (row == wanted) found = item;
    ++item;
    for (std::uint32_t c = 0; c < kComponentTree[row].m_dwChildCount; ++c)
      visit(kComponentTree[row].m_dwFirstChild + c);
  };
  for (std::uint32_t top = 0; top < kComponentTreeTopCount; ++top) visit(top);
  return found;
}

int TreeItemOfComponent(const char* name) {
  for (std::uint32_t row = 0; row < kComponentTreeSize; ++row)
    if (kComponentTree[row].m_nComponent == FindComponent(name)) return TreeItemOf(row);
  return -1;
}

class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VTEST_REQUIRE_HOST();
    InitUserInterface();
    SGW32P& sg = TheSettings();
    sg.m_dwUiMode = UI_GUI;
    sg.m_wLanguage = 1033;
    sg.m_dwOperation = INST_OP_INSTALL;
    sg.m_dwDldSrc = DLDSRC_NONE;
    sg.m_bAskBeforeQuitting = true;
    sg.m_dwResult = 0;
    sg.m_dwNextPageHeading = 0;
    InitUiLanguage();
    TheLog().ClearEntries();
    TheUiState().m_bCancelRequested = false;
    Product& product = TheProduct();
    product.m_selection.ClearAll();
    product.m_excluded.ClearAll();
    m_strFolder = sg.m_strInstallFolder;
  }
  void TearDown() override {
    if (!vtest::IsHost()) return;
    TheProgressWindow().Close(true);
    TheSettings().m_strInstallFolder = m_strFolder;
    vtest::ResetMachine();
  }
  static void Screen(const std::string& machineIni) { vtest::ConfigureMachine(machineIni); }

  std::string m_strFolder;
};

// Which windows each mode shows: boxes by their kind, the error box for the
// error icon, the pages, the summary of its own operation and the progress
// windows.
TEST_F(PagesTest, WhatEachModeShows) {
  struct Case {
    std::uint32_t mode;
    bool kinds[3];  // a question of kind 0, 1, 2 is shown
    bool page;
    bool summary;
    int progress;  // the progress window's template, 0 for none
  };
  const Case cases[] = {
      {UI_GUI, {true, true, true}, true, true, IDD_PROGRESS},
      {UI_PROGRESS, {true, true, false}, false, true, IDD_PROGRESS_SMALL},
      {UI_SILENT, {true, true, false}, false, true, 0},
      {UI_VERYSILENT, {false, false, false}, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    Screen("[Machine]\nMessageBoxAnswer=6\n[Pages]\n");
    TheSettings().m_dwUiMode = c.mode;
    for (std::uint32_t kind = 0; kind < 3; ++kind)
      EXPECT_EQ(ShowMessage("question", "Question", os::kMbYesNo | os::kMbIconQuestion, kind),
                c.kinds[kind] ? 6 : 0);
    // The error icon: the error box, as any box of its kind.
    EXPECT_EQ(ShowMessage("failed", "Error", os::kMbOk | os::kMbIconError, kMessageInteractiveOnly),
              c.kinds[2] ? 1 : 0);
    // A page outside the interactive mode answers as before it was asked.
    EXPECT_EQ(ShowInstallInfoPage(INST_OP_INSTALL), kPageNext);
    ShowSummary();
    OnProgressEvent(kProgressOpen);
    OnProgressEvent(kProgressCloseForced);
    std::vector<std::uint32_t> shown;
    for (const os::RecordedDialog& dialog : Dialogs()) shown.push_back(dialog.templateId);
    std::vector<std::uint32_t> expected;
    if (c.kinds[2]) expected.push_back(IDD_ERROR);
    if (c.page) expected.push_back(IDD_INSTALL_INFO);
    if (c.summary) expected.push_back(IDD_SUMMARY);
    if (c.progress) expected.push_back(static_cast<std::uint32_t>(c.progress));
    EXPECT_EQ(shown, expected);
    std::size_t boxes = 0;
    for (bool kind : c.kinds) boxes += kind;
    EXPECT_EQ(Boxes().size(), boxes);
  }
}

// A page that the chosen language lacks comes in English; the strings fall
// back one by one.
TEST_F(PagesTest, APageMissingInTheLanguageIsShownInEnglish) {
  Screen("[Pages]\n");
  TheSettings().m_wLanguage = 1031;
  EXPECT_EQ(WizardPage(IDD_WELCOME).Show(), kPageNext);
  EXPECT_EQ(WizardPage(IDD_README).Show(), kPageNext);
  std::vector<os::RecordedDialog> dialogs = Dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].language, 1031);
  EXPECT_EQ(dialogs[0].Control(IDC_CAPTION_LINE)->text, "Willkommen");
  EXPECT_EQ(dialogs[1].language, 1033);
  EXPECT_EQ(dialogs[1].Control(IDC_CAPTION_LINE)->text, "Read me");
  EXPECT_EQ(dialogs[1].Control(IDC_NEXT)->text, "&Weiter >");
  EXPECT_EQ(dialogs[1].title, "vorda! Antivirus Setup");
}

// Cancel asks first: No keeps the page and clears a cancel request; Yes
// closes it, and the run's result is 1223.
TEST_F(PagesTest, CancelAsksBeforeThePageCloses) {
  Screen("[Machine]\nMessageBoxAnswer=7,6\n[Pages]\n251=click 2; click 2\n");
  // An earlier request of the work does not outlive the page.
  TheUiState().m_bCancelRequested = true;
  EXPECT_EQ(WizardPage(IDD_WELCOME).Show(), static_cast<std::uint32_t>(kPageCancelled));
  EXPECT_FALSE(TheUiState().m_bCancelRequested);
  EXPECT_EQ(TheSettings().m_dwResult, kResultCancelled);
  std::vector<os::RecordedMessageBox> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Do you really want to quit the installation?");
  EXPECT_EQ(boxes[0].caption, "Question");
}

TEST_F(PagesTest, ArabicBoxesReadFromRightToLeft) {
  Screen("[Machine]\nMessageBoxAnswer=1\n");
  TheSettings().m_wLanguage = 1025;
  ShowMessage("text", "caption", os::kMbOk | os::kMbIconInformation, kMessageAlways);
  TheSettings().m_wLanguage = 1033;
  ShowMessage("text", "caption", os::kMbOk | os::kMbIconInformation, kMessageAlways);
  std::vector<os::RecordedMessageBox> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].type, os::kMbIconInformation | os::kMbRtlReading);
  EXPECT_EQ(boxes[1].type, os::kMbIconInformation);
}

// The page names the setup's window to the product's tray program.
TEST_F(PagesTest, APageSignalsThatSetupIsInTheForeground) {
  Screen("[Pages]\n");
  os::NamedEvent foreground;
  ASSERT_EQ(os::NamedEvent::Create("Global\\mrkSetupIsForeground", &foreground, nullptr), os::kOk);
  EXPECT_EQ(foreground.Wait(0), os::kErrorWaitTimeout);
  WizardPage(IDD_WELCOME).Show();
  EXPECT_EQ(foreground.Wait(0), os::kOk);
}

// The side picture's menu, once the descriptions are known, opens the log.
TEST_F(PagesTest, TheSidePictureMenuOpensTheLog) {
  Screen("[Pages]\n251=menu 5000=3; click 5052\n272=click 8\n");
  TheProduct().m_bLoaded = true;
  WizardPage(IDD_WELCOME).Show();
  TheProduct().m_bLoaded = false;
  std::vector<os::RecordedDialog> dialogs = Dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].templateId, static_cast<std::uint32_t>(IDD_LOG_VIEWER));
  EXPECT_EQ(dialogs[1].Control(IDC_SIDE_PICTURE)->text, "bitmap 24003");
}

TEST_F(PagesTest, TheLanguagePage) {
  // The chosen language takes effect with Next.
  Screen("[Pages]\n273=select 5102=12; click 5052\n");
  EXPECT_EQ(ShowLanguagePage(), kPageNext);
  EXPECT_EQ(TheSettings().m_wLanguage, 1031);
  std::vector<os::RecordedDialog> dialogs = Dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].Control(IDC_LANGUAGE_LIST)->items.size(), 32u);
  EXPECT_EQ(dialogs[0].Control(IDC_LANGUAGE_LIST)->items[12], "German");

  // With one language left to choose, the page goes on by itself.
  Screen("[Pages]\n273=click 2\n");
  TheSettings().m_wLanguage = 1029;
  Product& product = TheProduct();
  for (std::uint32_t c = 0; c < kComponentCount; ++c)
    if (ComponentTable()[c].m_wLanguage != 0 && ComponentTable()[c].m_wLanguage != 1033)
      product.m_excluded.Set(c);
  EXPECT_EQ(ShowLanguagePage(), kPageNext);
  EXPECT_EQ(TheSettings().m_wLanguage, 1033);
  dialogs = Dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].result, kPageNext);
  EXPECT_EQ(dialogs[0].Control(IDC_LANGUAGE_LIST)->items, std::vector<std::string>{"English"});
}

// Welcome, read-me, agreement and destination: the agreement lets go on
// only while it is accepted, and its choice is kept between visits.
TEST_F(PagesTest, TheAgreementMustBeAccepted) {
  Screen("[Pages]\n258=click 5052 | click 5105; click 5051 | click 5052\n");
  EXPECT_EQ(ShowWelcomeToDestinationPages(0), kPageCancelled);
  std::vector<os::RecordedDialog> dialogs = Dialogs();
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[2].note, "\"click 5052\": the control is disabled");

  // Accepted, back to the read-me, forward again: still accepted.
  EXPECT_EQ(ShowWelcomeToDestinationPages(0), kPageNext);
  dialogs = Dialogs();
  std::vector<std::uint32_t> shown;
  for (std::size_t i = 3; i < dialogs.size(); ++i) shown.push_back(dialogs[i].templateId);
  EXPECT_EQ(shown, (std::vector<std::uint32_t>{IDD_WELCOME, IDD_README, IDD_AGREEMENT, IDD_README,
                                               IDD_AGREEMENT, IDD_DESTINATION}));
  EXPECT_TRUE(dialogs[7].Control(IDC_AGREE)->checked);
  EXPECT_TRUE(dialogs[7].Control(IDC_NEXT)->enabled);
  EXPECT_NE(dialogs[4].Control(IDC_DOCUMENT)->text.find("vorda! Antivirus protects your computer"),
            std::string::npos);
}

// The destination: a folder that holds files asks first; a folder that may
// not take the product is refused; both come back with the default folder.
TEST_F(PagesTest, TheDestinationChecks) {
  SGW32P& sg = TheSettings();
  const std::string standard = sg.ExpandPath("%PRGFILES%\\Merak Software\\Vorda4");
  ASSERT_EQ(os::CreateDirectory("C:\\Data"), os::kOk);
  ASSERT_EQ(os::WriteWholeFile("C:\\Data\\file.txt", "x"), os::kOk);
  const struct {
    const char* typed;
    int answer;          // to the question about a folder that holds files
    const char* box;     // the message of the first visit, if any
    const char* folder;  // the folder the flow ends with
  } cases[] = {
      {"C:\\Data", 7,
       "The folder C:\\Data already exists and is not empty.\r\n\r\nDo you really want to install "
       "vorda! "
       "Antivirus into this folder?",
       nullptr},
      {"C:\\Data", 6, nullptr, "C:\\Data"},
      {"C:\\WINDOWS\\vorda", 1,
       "You cannot install to this folder.\r\nPlease choose another folder.", nullptr},
      {"C:/vorda//setup", 1, nullptr, "C:\\vorda\\setup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Screen(std::string("[Machine]\nMessageBoxAnswer=") + std::to_string(c.answer) +
           "\n[Pages]\n252=text 5108=" + c.typed + "; click 5052 | click 5052\n");
    sg.m_strInstallFolder = "C:\\Somewhere";
    EXPECT_EQ(ShowWelcomeToDestinationPages(kPageDestination), kPageNext);
    std::vector<os::RecordedDialog> dialogs = Dialogs();
    std::vector<os::RecordedMessageBox> boxes = Boxes();
    if (c.folder) {
      EXPECT_EQ(sg.m_strInstallFolder, c.folder);
      EXPECT_EQ(dialogs.size(), 1u);
      continue;
    }
    // Back with the default folder, which the second visit takes.
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].Control(IDC_FOLDER)->text, standard);
    EXPECT_EQ(sg.m_strInstallFolder, standard);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.box);
  }

  // "...": the folder browser's choice goes into the field (a folder the
  // browser shows: one that exists).
  (void)os::CreateDirectory("C:\\Chosen");
  Screen("[Pages]\n252=browse 5109=C:\\Chosen; click 5052\n");
  DestinationRequest browsed;
  browsed.folder = "C:\\Before";
  EXPECT_EQ(ShowDestinationPage(browsed), kPageNext);
  EXPECT_EQ(browsed.folder, "C:\\Chosen");
  // A fixed folder: "..." only puts it back.
  Screen("[Pages]\n252=text 5108=C:\\Other; browse 5109=C:\\Chosen; click 5052\n");
  browsed.fixed = true;
  EXPECT_EQ(ShowDestinationPage(browsed), kPageNext);
  EXPECT_EQ(browsed.folder, "C:\\Chosen");
  EXPECT_EQ(Dialogs()[0].Control(IDC_FOLDER)->text, "C:\\Chosen");

  // A folder whose drive does not exist is no folder: the page stays.
  Screen("[Pages]\n252=text 5108=Q:\\vorda; click 5052; text 5108=C:\\Data; click 5052\n");
  DestinationRequest request;
  EXPECT_EQ(ShowDestinationPage(request), kPageNext);
  EXPECT_EQ(request.folder, "C:\\Data");
  // An error: the error box tells it.
  std::vector<os::RecordedDialog> dialogs = Dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].templateId, static_cast<std::uint32_t>(IDD_ERROR));
  EXPECT_EQ(dialogs[0].Control(IDC_ERROR_TEXT)->text, "Invalid folder");
}

TEST_F(PagesTest, TheConfigurationPageOfAnInstallation) {
  SGW32P& sg = TheSettings();
  Product& product = TheProduct();
  const int skins = TreeItemOfComponent("ed_std_skins");
  const int english = TreeItemOfComponent("ed_std_lng_1033");
  // "Custom" without the skins and at 1 Mbit/s; then without the one
  // language module this run can have, which Next refuses.
  Screen("[Machine]\nMessageBoxAnswer=1\n[Pages]\n255=select 5110=2; toggle 5111=" +
         std::to_string(skins) + "; toggle 5111=" + std::to_string(english) +
         "; select 5094=5; click 5052; toggle 5111=" + std::to_string(english) + "; click 5052\n");
  sg.m_dwSpeed = 512;
  EXPECT_EQ(ShowConfigurationPage(INST_OP_INSTALL), kPageNext);
  BitSet custom(kComponentCount);
  product.SelectByInstallType(custom, sg.m_dwRequestedParts, kCompCustom, sg.ProductEnvironment());
  EXPECT_TRUE(custom.Test(static_cast<std::uint32_t>(FindComponent("ed_std_skins"))));
  EXPECT_FALSE(product.m_selection.Test(static_cast<std::uint32_t>(FindComponent("ed_std_skins"))));
  EXPECT_TRUE(
      product.m_selection.Test(static_cast<std::uint32_t>(FindComponent("ed_std_lng_1033"))));
  EXPECT_EQ(sg.m_dwSpeed, 1024u);
  std::vector<os::RecordedMessageBox> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "You should select at least one language module.");
  EXPECT_EQ(boxes[0].caption, "Information");
  std::vector<os::RecordedDialog> dialogs = Dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  const os::RecordedControl* list = dialogs[0].Control(IDC_SPEED_LIST);
  EXPECT_EQ(list->items[1], "56 Kbit/s");
  const os::RecordedControl* types = dialogs[0].Control(IDC_INSTALL_TYPES);
  ASSERT_EQ(types->items.size(), 3u);
  EXPECT_EQ(types->items[0].rfind("Typical\n", 0), 0u);

  // The "Typical" tile: the tree only shows what the type selects.
  Screen("[Pages]\n255=toggle 5111=" + std::to_string(skins) + "; click 5052\n");
  EXPECT_EQ(ShowConfigurationPage(INST_OP_INSTALL), kPageNext);
  BitSet typical(kComponentCount);
  product.SelectByInstallType(typical, sg.m_dwRequestedParts, kCompTypical,
                              sg.ProductEnvironment());
  EXPECT_EQ(product.m_selection, typical);
  dialogs = Dialogs();
  EXPECT_EQ(
      dialogs[0].Control(IDC_COMPONENTS)->items[static_cast<std::size_t>(skins)].rfind("4|", 0),
      0u);
}

// The choice of a speed is kept as kbit/s and chosen again from them.
TEST(ConfigurationRules, SpeedChoicesRoundTrip) {
  const struct {
    std::uint32_t stored, choice;
  } cases[] = {{0, 0},   {33, 0},  {34, 1},   {57, 1},   {58, 2},  {192, 2},
               {256, 3}, {512, 4}, {1024, 5}, {1025, 6}, {2000, 6}};
  for (const auto& c : cases) EXPECT_EQ(SpeedChoiceOf(c.stored), c.choice) << c.stored;
  for (std::uint32_t choice = 0; choice < kSpeedChoiceCount; ++choice)
    EXPECT_EQ(SpeedChoiceOf(SpeedSettingOf(choice)), choice) << SpeedChoiceText(choice);
  EXPECT_EQ(SpeedSettingOf(5), 1024u);
  EXPECT_EQ(DownloadTimeText(4200, 33600), "1 s");
  EXPECT_EQ(DownloadTimeText(1000000, 33600), "3 m, 58 s");
  EXPECT_EQ(DownloadTimeText(20000000, 33600), "1 h, 19 m, 21s");
}

TEST_F(PagesTest, TheInstallationInformation) {
  SGW32P& sg = TheSettings();
  Product& product = TheProduct();
  product.SelectComponent(product.m_selection,
                          static_cast<std::uint32_t>(FindComponent("ed_std_skins")),
                          sg.ProductEnvironment());
  sg.m_strInstallFolder = "C:\\Vorda";
  // A disk with room: "Install" may be pressed.
  Screen("[Pages]\n");
  EXPECT_EQ(ShowInstallInfoPage(INST_OP_INSTALL), kPageNext);
  std::vector<os::RecordedDialog> dialogs = Dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  const std::string text = dialogs[0].Control(IDC_INFO_TEXT)->text;
  EXPECT_NE(text.find("Components:\r\nProgram core\r\nUser interface\r\nSkins\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Destination folder:\r\nC:\\Vorda\r\n"), std::string::npos) << text;
  EXPECT_EQ(dialogs[0].Control(IDC_NEXT)->text, "&Install");
  bool logged = false;
  for (const LogEntry& entry : TheLog().Entries())
    logged = logged || entry.text == "Selected group: Skins";
  EXPECT_TRUE(logged);
  // A full disk: it may not.
  Screen("[Volumes]\nC=0\n[Pages]\n");
  EXPECT_EQ(ShowInstallInfoPage(INST_OP_INSTALL), static_cast<std::uint32_t>(kPageCancelled));
  dialogs = Dialogs();
  EXPECT_FALSE(dialogs[0].Control(IDC_NEXT)->enabled);
}

TEST_F(PagesTest, TheFinishedPage) {
  SGW32P& sg = TheSettings();
  struct Case {
    std::uint32_t operation, result, textId;
    const char* caption;
    const char* text;
    const char* button;
  };
  const Case cases[] = {
      {INST_OP_INSTALL, 0, 0, "Installation Finished",
       "vorda! Antivirus has been installed successfully.", "&Open destination folder..."},
      {INST_OP_INSTALL, 0x20000004, 0, "Installation Finished",
       "The installation did not finish successfully.", "&View setup log"},
      {INST_OP_UNINSTALL, kResultCancelled, 2408, "Uninstallation Finished",
       "The uninstallation was cancelled.", "&View setup log"},
      {INST_OP_UPDATE, kResultNothingDone, 2416, "Update Finished",
       "vorda! is up to date. No update was necessary.", nullptr},
      {INST_OP_REPAIR, 0, 0, "Repair Finished", "The downloaded packages have been installed.",
       nullptr},
  };
  for (const Case& c : cases) {
    Screen("[Pages]\n");
    sg.m_dwOperation = c.operation;
    ShowFinishedPage(c.result, c.textId, c.operation == INST_OP_INSTALL);
    std::vector<os::RecordedDialog> dialogs = Dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].Control(IDC_CAPTION_LINE)->text, c.caption);
    EXPECT_EQ(dialogs[0].Control(IDC_RESULT_TEXT)->text, c.text);
    EXPECT_EQ(dialogs[0].Control(IDC_FINISHED_BUTTON)->shown, c.button != nullptr);
    if (c.button) {
      EXPECT_EQ(dialogs[0].Control(IDC_FINISHED_BUTTON)->text, c.button);
    }
    EXPECT_FALSE(dialogs[0].Control(IDC_RESTART_NOW)->shown);
  }
  // A restart the user may choose: "later" is kept, and the end of the run
  // does not ask again.
  Screen("[Pages]\n254=click 5120; click 5053\n");
  sg.m_dwOperation = INST_OP_INSTALL;
  sg.m_bNeedReboot = true;
  sg.m_bRebootAllowed = sg.m_bAskForReboot = true;
  ShowFinishedPage(0, 0);
  EXPECT_FALSE(sg.m_bRebootAllowed);
  EXPECT_FALSE(sg.m_bAskForReboot);
  std::vector<os::RecordedDialog> dialogs = Dialogs();
  EXPECT_TRUE(dialogs[0].Control(IDC_RESTART_WARNING)->shown);
  sg.m_bNeedReboot = false;
  sg.m_bRebootAllowed = sg.m_bAskForReboot = true;
}

TEST_F(PagesTest, TheErrorBoxAndTheLogViewer) {
  Screen("[Pages]\n271=click 5112; click 1\n272=click 5132; click 5137; click 8\n");
  LogText(kLogNrm, kLogGeneral, "general line");
  LogText(kLogNrm, kLogFile, "file line");
  ShowError(0x2000000B);
  std::vector<os::RecordedDialog> dialogs = Dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].templateId, static_cast<std::uint32_t>(IDD_LOG_VIEWER));
  EXPECT_EQ(dialogs[1].title, "Error (2000000B)");
  EXPECT_EQ(dialogs[1].Control(IDC_ERROR_TEXT)->text,
            "Invalid file signature. Setup will terminate.");
  EXPECT_EQ(dialogs[1]
                .Control(IDC_ERROR_DETAILS)
                ->text.rfind(" - the file has probably been corrupted", 0),
            0u);
  EXPECT_TRUE(dialogs[1].Control(IDC_VIEW_LOG)->enabled);
  // The file category was switched off before the copy.
  std::string text, rtf;
  ASSERT_EQ(os::ReadClipboard(&text, &rtf), os::kOk);
  EXPECT_NE(text.find("general: general line"), std::string::npos) << text;
  EXPECT_EQ(text.find("file line"), std::string::npos);
  EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
  EXPECT_EQ(rtf.find("file line"), std::string::npos);
  EXPECT_NE(rtf.find("general line"), std::string::npos);
  EXPECT_TRUE(TheSettings().m_bAskBeforeQuitting);
}

// The maintenance menu with the user's choice of each entry.
TEST_F(PagesTest, TheMaintenanceMenuStartsTheChosenEntry) {
  SGW32P& sg = TheSettings();
  const std::uint32_t kAll = kOfferUninstall | kOfferUpdate | kOfferRepair | kOfferChange;
  // Offered in this order: Change, Uninstall, Update (the Internet), Repair.
  const std::uint32_t operations[] = {INST_OP_CHANGE, INST_OP_UNINSTALL, INST_OP_UPDATE,
                                      INST_OP_REPAIR};
  for (int entry = 0; entry < 4; ++entry) {
    Screen("[Pages]\n268=select 5123=" + std::to_string(entry) + "; click 5052\n");
    sg.m_dwOfferedOperations = kAll;
    sg.m_dwDldSrc = DLDSRC_INET;
    sg.m_nOldVersion = SETUP_BUILD - 1;
    sg.m_dwOperation = INST_OP_UNKNOWN;
    EXPECT_EQ(RunMaintenanceFlow(), 0u);
    EXPECT_EQ(sg.m_dwOperation, operations[entry]);
    std::vector<os::RecordedDialog> dialogs = Dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].Control(IDC_MENU_ENTRIES)->items.size(), 4u);
    EXPECT_TRUE(dialogs[0].Control(IDC_PROXY_SETTINGS)->shown);
  }
  // Cancel: no operation.
  Screen("[Machine]\nMessageBoxAnswer=6\n[Pages]\n268=click 2\n");
  sg.m_dwOperation = INST_OP_UNKNOWN;
  EXPECT_EQ(RunMaintenanceFlow(), kResultCancelled);
  EXPECT_EQ(sg.m_dwOperation, INST_OP_UNKNOWN);
}

// The menu's buttons: the proxy page, whose accepted settings go into
// setup.ini, and the update check, whose error the error box shows; the
// menu comes back after each.
TEST_F(PagesTest, TheMaintenanceMenusButtons) {
  SGW32P& sg = TheSettings();
  ASSERT_EQ(CreateDirectoryTree(sg.ExpandPath("%SETUPPATH%")), 0u);
  Screen(
      "[Pages]\n268=click 5098 | click 5099 | select 5123=1; click 5052\n"
      "257=click 5031; text 5036=proxy.example; click 5052\n");
  sg.m_dwOfferedOperations = kOfferUninstall | kOfferUpdate | kOfferChange;
  sg.m_dwDldSrc = DLDSRC_INET;
  sg.m_dwOperation = INST_OP_UNKNOWN;
  int checks = 0;
  MaintenanceActions actions;
  actions.checkForUpdates = [&] {
    ++checks;
    return 0x2000000Cu;
  };
  EXPECT_EQ(RunMaintenanceFlow(actions), 0u);
  EXPECT_EQ(sg.m_dwOperation, INST_OP_UNINSTALL);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(os::GetProfileString(sg.SetupIniPath(), "Common", "NetIP", ""), "proxy.example");
  EXPECT_EQ(os::GetProfileString(sg.SetupIniPath(), "Common", "NetAcc", ""), "2");
  EXPECT_EQ(os::GetProfileString(sg.SetupIniPath(), "Common", "NetPort", ""), "8080");
  std::vector<std::uint32_t> shown;
  for (const os::RecordedDialog& dialog : Dialogs()) shown.push_back(dialog.templateId);
  EXPECT_EQ(shown,
            (std::vector<std::uint32_t>{IDD_MENU, IDD_PROXY, IDD_MENU, IDD_ERROR, IDD_MENU}));
  EXPECT_TRUE(sg.m_bAskBeforeQuitting);
  (void)os::DeleteFile(sg.SetupIniPath());
}

// Beside another setup (an automatic update) the menu refuses what would
// change the product and stays; Uninstall waits for the other setup.
TEST_F(PagesTest, BesideAnotherSetupUninstallWaitsForIt) {
  SGW32P& sg = TheSettings();
  Screen("[Machine]\nMessageBoxAnswer=1\n[Pages]\n268=click 5052\n");
  sg.m_dwOfferedOperations = kOfferUninstall | kOfferUpdate | kOfferChange;
  sg.m_dwDldSrc = DLDSRC_INET;
  sg.m_dwOperation = INST_OP_UNKNOWN;
  sg.m_bAnotherInstance = true;
  int waits = 0;
  MaintenanceActions actions;
  actions.takeInstanceLock = [&] { return ++waits == 1 ? kResultCancelled : 0u; };
  EXPECT_EQ(RunMaintenanceFlow(actions), kResultCancelled);
  EXPECT_TRUE(sg.m_bAnotherInstance);
  sg.m_dwOperation = INST_OP_UNKNOWN;
  Screen("[Pages]\n");
  EXPECT_EQ(RunMaintenanceFlow(actions), 0u);
  EXPECT_EQ(sg.m_dwOperation, INST_OP_UNINSTALL);
  EXPECT_FALSE(sg.m_bAnotherInstance);
  EXPECT_EQ(waits, 2);
  std::vector<os::RecordedDialog> dialogs = Dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].Control(IDC_MENU_ENTRIES)->items.size(), 1u);
}

}  // namespace
