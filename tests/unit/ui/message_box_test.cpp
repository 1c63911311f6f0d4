#include <gtest/gtest.h>

#include "log/setup_log.h"
#include "os/dialog.h"
#include "settings/settings_record.h"
#include "support/test_machine.h"
#include "ui/message_box.h"

namespace {

// These tests run without a screen: a message that would be shown is logged
// and answered with its default button.
class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TheLog().ClearEntries();
    TheSettings().m_dwUiMode = UI_GUI;
    TheSettings().m_wLanguage = 1033;
  }
  static std::vector<std::string> Shown() {
    std::vector<std::string> lines;
    for (const LogEntry& entry : TheLog().Entries())
      if (entry.text.rfind("Message not shown (", 0) == 0) lines.push_back(entry.text);
    return lines;
  }
};

// Kinds 0 and 1 appear wherever there are windows, kind 2 only in the
// interactive mode, and the very silent mode shows nothing: there no answer
// comes (0) and the caller keeps its value.
TEST_F(MessageBoxTest, ShownOrSuppressedByModeAndKind) {
  // On the host a user in front of the emulated screen answers No to every
  // box; under Wine no box can open and the default button answers.
  if (vtest::IsHost()) vtest::ConfigureMachine("[Machine]\nMessageBoxAnswer=7\n");
  int pressed = vtest::IsHost() ? os::kIdNo : os::kIdYes;
  const bool shown[4][3] = {
      // kind 0, 1, 2
      {true, true, true},     // UI_GUI
      {true, true, false},    // UI_PROGRESS
      {true, true, false},    // UI_SILENT
      {false, false, false},  // UI_VERYSILENT
  };
  for (std::uint32_t mode = UI_GUI; mode <= UI_VERYSILENT; ++mode) {
    for (std::uint32_t kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " kind " + std::to_string(kind));
      TheSettings().m_dwUiMode = mode;
      EXPECT_EQ(MessageShownInMode(kind, mode), shown[mode][kind]);
      EXPECT_EQ(ShowMessage("text", "caption", os::kMbYesNo, kind), shown[mode][kind] ? pressed : 0);
    }
  }
  if (vtest::IsHost()) vtest::ResetMachine();
}

TEST_F(MessageBoxTest, DefaultButtonsAndLineEnds) {
  EXPECT_EQ(ShowMessage("a\nb", "c", os::kMbYesNo | os::kMbDefButton2, 0), os::kIdNo);
  EXPECT_EQ(ShowMessage("x", "c", os::kMbOk, 0), os::kIdOk);
  EXPECT_EQ(ShowMessage("x", "c", os::kMbOkCancel | os::kMbDefButton2, 0), os::kIdCancel);
  EXPECT_EQ(Shown()[0], "Message not shown (c): a\r\nb, answered 7");
}

TEST_F(MessageBoxTest, ShowErrorLogsAndShows) {
  ShowError(0x2000000B);
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_EQ(Shown()[0].rfind("Message not shown (Error (2000000B)): Invalid file signature. Setup will "
                             "terminate.\r\n\r\n - the file has probably been corrupted",
                             0),
            0u)
      << Shown()[0];
  bool logged = false;
  for (const LogEntry& entry : TheLog().Entries())
    logged = logged || entry.text == "Err:Invalid file signature. Setup will terminate.";
  EXPECT_TRUE(logged);
}

TEST_F(MessageBoxTest, ShowErrorLeavesCancelAndSuccessAlone) {
  ShowError(1223, true);
  ShowError(0x20000001);
  EXPECT_TRUE(TheLog().Entries().empty());
  ShowError(0x20000001, true);
  ShowError(0, true);
  ASSERT_EQ(Shown().size(), 2u);
  EXPECT_EQ(Shown()[0].rfind("Message not shown (Error (20000001)): Nothing done.", 0), 0u);
  // Without a code the caption is "Error" alone.
  EXPECT_EQ(Shown()[1].rfind("Message not shown (Error): ", 0), 0u);
}

TEST_F(MessageBoxTest, VerySilentSuppressesErrors) {
  TheSettings().m_dwUiMode = UI_VERYSILENT;
  ShowError(0x20000011);
  EXPECT_TRUE(Shown().empty());
}

}  // namespace
