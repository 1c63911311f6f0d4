// The progress display: what its bars and lines show for the events of the
// work, the opening and closing of its window, and the user's cancel.
#include "settings/progress.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "os/dialog.h"
#include "os/system.h"
#include "os/tray.h"
#include "settings/settings_record.h"
#include "support/test_machine.h"
#include "ui/control_ids.h"
#include "ui/progress_window.h"
#include "ui/ui_language.h"
#include "ui/ui_state.h"

namespace {

// What a window would show, and how often each line changed.
class RecordedView final : public ProgressView {
 public:
  void SetText(int control, const std::string& text) override {
    texts[control] = text;
    ++changes[control];
  }
  void Show(int control, bool visible) override { shown[control] = visible; }
  void SetBar(int control, std::uint32_t percent) override {
    bars[control] = percent;
    ++changes[control];
  }
  void SetMarquee(int control, bool on) override { marquee[control] = on; }

  std::map<int, std::string> texts;
  std::map<int, int> changes;
  std::map<int, bool> shown;
  std::map<int, std::uint32_t> bars;
  std::map<int, bool> marquee;
};

TEST(ProgressStateTest, BarsMoveByWholePerCentsAndAlwaysReachTheirTotal) {
  ProgressState state;
  RecordedView view;
  std::string tip;
  // Without a total nothing moves.
  state.Handle(kProgressTotalAdvance, 500, nullptr, &view, 0, &tip);
  state.Handle(kProgressItemPosition, 500, nullptr, &view, 0, &tip);
  EXPECT_TRUE(view.changes.empty());
  EXPECT_EQ(state.Done(), 0u);

  state.Handle(kProgressTotalStart, 10000, nullptr, &view, 0, &tip);
  EXPECT_EQ(view.texts[IDC_BYTES], "0 out of 10,000 bytes complete.");
  const int start = view.changes[IDC_BYTES];
  for (int i = 0; i < 100; ++i) state.Handle(kProgressTotalAdvance, 1, nullptr, &view, 0, &tip);
  // One per cent after a hundred bytes, not before.
  EXPECT_EQ(view.changes[IDC_BYTES] - start, 1);
  EXPECT_EQ(view.texts[IDC_BYTES], "100 out of 10,000 bytes complete.");
  EXPECT_EQ(view.bars[IDC_BAR_TOTAL], 1u);
  EXPECT_EQ(tip, view.texts[IDC_BYTES]);
  // The last bytes of a transfer show, though less than a per cent.
  state.Handle(kProgressTotalDone, 9995, nullptr, &view, 0, &tip);
  state.Handle(kProgressTotalAdvance, 5, nullptr, &view, 0, &tip);
  EXPECT_EQ(view.texts[IDC_BYTES], "10,000 out of 10,000 bytes complete.");
  EXPECT_EQ(view.bars[IDC_BAR_TOTAL], 100u);
  // Beyond its announced size a transfer shows its count as the whole.
  state.Handle(kProgressTotalAdvance, 500, nullptr, &view, 0, &tip);
  EXPECT_EQ(view.texts[IDC_BYTES], "10,500 out of 10,500 bytes complete.");

  state.Handle(kProgressItemStart, 200, nullptr, &view, 0, &tip);
  state.Handle(kProgressItemPosition, 1, nullptr, &view, 0, &tip);
  EXPECT_EQ(view.bars[IDC_BAR_ITEM], 0u);
  state.Handle(kProgressStatusText, 100, "Downloading file: x", &view, 0, &tip);
  EXPECT_EQ(view.texts[IDC_STATUS], "Downloading file: x");
  EXPECT_EQ(view.bars[IDC_BAR_ITEM], 50u);
  EXPECT_TRUE(view.shown[IDC_BAR_ITEM]);
  state.Handle(kProgressItemDone, 0, nullptr, &view, 0, &tip);
  EXPECT_EQ(view.bars[IDC_BAR_ITEM], 100u);
  EXPECT_FALSE(view.shown[IDC_BAR_ITEM]);
}

// A repeated attempt of a transfer goes back to where the whole task stood
// when the transfer began, not to nothing.
TEST(ProgressStateTest, ARepeatedTransferStartsOverFromWhereItBegan) {
  ProgressState state;
  RecordedView view;
  std::string tip;
  state.Handle(kProgressTotalStart, 1000, nullptr, &view, 0, &tip);
  state.Handle(kProgressTotalAdvance, 300, nullptr, &view, 0, &tip);
  state.Handle(kProgressRestartPoint, 0, nullptr, &view, 0, &tip);
  state.Handle(kProgressTotalAdvance, 200, nullptr, &view, 0, &tip);
  state.Handle(kProgressRestart, 0, nullptr, &view, 0, &tip);
  EXPECT_EQ(state.Done(), 300u);
  EXPECT_EQ(view.texts[IDC_BYTES], "300 out of 1,000 bytes complete.");
}

TEST(ProgressStateTest, TimeAndSpeedLines) {
  ProgressFormats formats;
  EXPECT_EQ(ProgressTimeLine(formats, 30, 3000000, 30000000),
            "Time: current: 00:00:30, estimated remaining: 00:04:30");
  EXPECT_EQ(ProgressSpeedLine(formats, 30, 3000000, 30000000), "Speed: 97.66 KB/s");
  // A stalled transfer: no speed, so nothing is known of the rest.
  EXPECT_EQ(ProgressTimeLine(formats, 30, 0, 30000000),
            "Time: current: 00:00:30, estimated remaining: unknown");
  EXPECT_EQ(ProgressSpeedLine(formats, 30, 0, 30000000), "Speed: unknown");
  // More than an hour left: the time is told, the speed is not.
  EXPECT_EQ(ProgressTimeLine(formats, 10, 10000, 10000000),
            "Time: current: 00:00:10, estimated remaining: 02:46:30");
  EXPECT_EQ(ProgressSpeedLine(formats, 10, 10000, 10000000), "Speed: unknown");
  // Twelve hours or more: not even the time.
  EXPECT_EQ(ProgressTimeLine(formats, 10, 1000, 10000000),
            "Time: current: 00:00:10, estimated remaining: unknown");

  // The lines follow the timer's start.
  ProgressState state;
  state.SetFormats(formats);
  RecordedView view;
  std::string tip;
  state.Handle(kProgressTimerStart, 0, nullptr, &view, 1000, &tip);
  state.Handle(kProgressTotalStart, 30000000, nullptr, &view, 1000, &tip);
  state.Handle(kProgressTotalAdvance, 3000000, nullptr, &view, 31000, &tip);
  EXPECT_EQ(view.texts[IDC_TIME], "Time: current: 00:00:30, estimated remaining: 00:04:30");
  EXPECT_EQ(view.texts[IDC_SPEED], "Speed: 97.66 KB/s");
  state.Handle(kProgressTimerStop, 0, nullptr, &view, 32000, &tip);
  EXPECT_FALSE(view.shown[IDC_TIME]);
  EXPECT_FALSE(view.shown[IDC_BYTES]);
}

class ProgressWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitUserInterface();
    TheSettings().m_dwUiMode = UI_GUI;
    TheSettings().m_wLanguage = 1033;
    TheUiState().m_bCancelRequested = false;
  }
  void TearDown() override {
    TheProgressWindow().Close(true);
    TheUiState().m_bCancelRequested = false;
    if (vtest::IsHost()) vtest::ResetMachine();
  }
};

// Opens are counted: the window closes with the last counted close, or at
// once when forced; silent runs show nothing but still answer a cancel.
TEST_F(ProgressWindowTest, OpensAreCountedAndSilentRunsStillCancel) {
  ProgressWindow& window = TheProgressWindow();
  OnProgressEvent(kProgressOpen);
  OnProgressEvent(kProgressOpen);
  OnProgressEvent(kProgressClose);
  EXPECT_TRUE(window.IsOpen());
  OnProgressEvent(kProgressClose);
  EXPECT_FALSE(window.IsOpen());
  OnProgressEvent(kProgressOpen);
  OnProgressEvent(kProgressOpen);
  OnProgressEvent(kProgressCloseForced);
  EXPECT_FALSE(window.IsOpen());

  for (std::uint32_t mode : {UI_SILENT, UI_VERYSILENT}) {
    TheSettings().m_dwUiMode = mode;
    OnProgressEvent(kProgressOpen);
    EXPECT_FALSE(window.IsOpen());
    EXPECT_EQ(OnProgressEvent(kProgressTotalAdvance, 0), 0);
    TheUiState().m_bCancelRequested = true;
    EXPECT_EQ(OnProgressEvent(kProgressTotalAdvance, 0), -1);
    TheUiState().m_bCancelRequested = false;
  }
}

// The emulated screen: the interactive mode shows page 256, the
// progress-only mode the small window 263, with every event recorded.
TEST_F(ProgressWindowTest, TheModeChoosesTheWindow) {
  VTEST_REQUIRE_HOST();
  vtest::ConfigureMachine("[Pages]\n");
  for (std::uint32_t mode : {UI_GUI, UI_PROGRESS}) {
    TheSettings().m_dwUiMode = mode;
    OnProgressEvent(kProgressOpen);
    EXPECT_TRUE(TheProgressWindow().IsShown());
    OnProgressEvent(kProgressCaption, 0, "Caption");
    OnProgressEvent(kProgressTotalStart, 100);
    OnProgressEvent(kProgressTotalDone, 50);
    OnProgressEvent(kProgressClose);
  }
  std::vector<os::RecordedDialog> dialogs;
  ASSERT_EQ(os::ReadDialogs(&dialogs), os::kOk);
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].templateId, static_cast<std::uint32_t>(IDD_PROGRESS));
  EXPECT_EQ(dialogs[1].templateId, static_cast<std::uint32_t>(IDD_PROGRESS_SMALL));
  for (const os::RecordedDialog& dialog : dialogs) {
    EXPECT_EQ(dialog.Control(IDC_CAPTION_LINE)->text, "Caption");
    EXPECT_EQ(dialog.Control(IDC_BYTES)->text, "50 out of 100 bytes complete.");
    // Windows XP and later: the system's bars.
    EXPECT_EQ(dialog.Control(IDC_SYSTEM_BAR_TOTAL)->selection, 50);
    EXPECT_TRUE(dialog.Control(IDC_SYSTEM_BAR_TOTAL)->shown);
    EXPECT_FALSE(dialog.Control(IDC_BAR_TOTAL)->shown);
  }
  std::vector<os::RecordedProgressEvent> events;
  ASSERT_EQ(os::ReadProgressEvents(&events), os::kOk);
  ASSERT_EQ(events.size(), 10u);
  EXPECT_EQ(events[0].event, kProgressOpen);
  EXPECT_EQ(events[1].text, "Caption");
  EXPECT_EQ(events[3].value, 50u);
  EXPECT_EQ(events[4].event, kProgressClose);
}

// Cancel on the window: after the user confirms, the next event answers -1;
// the window stays, and goes only when the work closes it. A No leaves the
// work going.
TEST_F(ProgressWindowTest, CancelOnlyAsksTheWorkToStop) {
  VTEST_REQUIRE_HOST();
  vtest::ConfigureMachine(
      "[Machine]\nMessageBoxAnswer=7,6\n[Pages]\n256=event 6; click 2; event 6; click 2\n");
  OnProgressEvent(kProgressOpen);
  OnProgressEvent(kProgressTotalStart, 1000);
  EXPECT_EQ(OnProgressEvent(kProgressTotalAdvance, 10), 0);  // answered No
  EXPECT_EQ(OnProgressEvent(kProgressTotalAdvance, 10), -1);
  EXPECT_TRUE(TheProgressWindow().IsShown());
  EXPECT_EQ(OnProgressEvent(kProgressStatusText, 0, "stopping"), -1);
  OnProgressEvent(kProgressCloseForced);
  EXPECT_FALSE(TheProgressWindow().IsShown());
  std::vector<os::RecordedMessageBox> boxes;
  ASSERT_EQ(os::ReadMessageBoxes(&boxes), os::kOk);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, "Question");
  EXPECT_EQ(boxes[0].text, "Do you really want to quit setup?");
  std::vector<os::RecordedDialog> dialogs;
  ASSERT_EQ(os::ReadDialogs(&dialogs), os::kOk);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].Control(IDC_STATUS)->text, "stopping");
  EXPECT_EQ(dialogs[0].note, "");
}

// The tray icon, when the command line asks for one, tells the byte line.
TEST_F(ProgressWindowTest, TheTrayIconTellsTheProgress) {
  SGW32P& sg = TheSettings();
  sg.m_bTray = true;
  InitUiLanguage();
  OnProgressEvent(kProgressOpen);
  OnProgressEvent(kProgressTotalStart, 2048);
  std::string tip;
  if (vtest::IsHost()) {
    ASSERT_TRUE(os::ReadTrayIcon(os::CurrentProcessId(), &tip));
    EXPECT_EQ(tip, "0 out of 2,048 bytes complete.");
  }
  OnProgressEvent(kProgressCloseForced);
  TrayRemove();
  sg.m_bTray = false;
  if (vtest::IsHost()) {
    EXPECT_FALSE(os::ReadTrayIcon(os::CurrentProcessId(), &tip));
  }
}

// The rich-text control library is the system folder's, by its full path.
TEST(UserInterface, TheRichTextLibraryComesFromTheSystemFolder) {
  InitUserInterface();
  if (vtest::IsHost()) {
    EXPECT_EQ(RichEditLibraryPath(), "");  // the emulated machine has none
  } else {
    EXPECT_EQ(RichEditLibraryPath(), os::SystemDirectory() + "\\RICHED32.DLL");
  }
  ReleaseUserInterface();
  EXPECT_EQ(RichEditLibraryPath(), "");
}

}  // namespace
