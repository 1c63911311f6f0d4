#include <gtest/gtest.h>

#include "log/setup_log.h"
#include "os/dialog.h"
#include "settings/settings_record.h"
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

struct KindCase {
  std::uint32_t mode, kind;
  bool shown;
};

class SuppressionCases : public MessageBoxTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(SuppressionCases, ByModeAndKind) {
  TheSettings().m_dwUiMode = GetParam().mode;
  int answer = ShowMessage("text", "caption", os::kMbYesNo, GetParam().kind);
  EXPECT_EQ(answer, GetParam().shown ? os::kIdYes : 0);
  EXPECT_EQ(Shown().size(), GetParam().shown ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SuppressionCases,
                         ::testing::Values(KindCase{UI_GUI, 2, true}, KindCase{UI_PROGRESS, 2, false},
                                           KindCase{UI_SILENT, 2, false}, KindCase{UI_SILENT, 1, true},
                                           KindCase{UI_VERYSILENT, 1, false}, KindCase{UI_VERYSILENT, 0, true}));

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
