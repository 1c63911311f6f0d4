// Message boxes and dialogs: the emulated machine records each, and acts on
// a dialog as the answers of machine.ini say.
#include "os/dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/system.h"
#include "support/test_machine.h"

namespace {

TEST(MessageBox, HostRecordsEveryBox) {
  std::vector<os::RecordedMessageBox> boxes;
  if (!vtest::IsHost()) {
    // Under Wine there is no record to read, so the test checks only that and ends without opening
    // a box.
    EXPECT_EQ(os::ReadMessageBoxes(&boxes), os::kErrorNotSupported);
    return;
  }
  // Empties the record, so the count of one below covers this test's box alone.
  vtest::ResetMachine();
  EXPECT_EQ(os::MessageBox(0, "line one\nline two", "Error", os::kMbOk | os::kMbIconError), 0);
  ASSERT_EQ(os::ReadMessageBoxes(&boxes), os::kOk);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Error");
  EXPECT_EQ(boxes[0].text, "line one\nline two");
  // kMbOk adds no bits, so the icon is all that remains.
  EXPECT_EQ(boxes[0].type, os::kMbIconError);
  EXPECT_EQ(boxes[0].processId, os::CurrentProcessId());
  EXPECT_EQ(boxes[0].program, os::ModulePath());
}

}  // namespace

namespace {

// A handler that does what the user asks and notes what it was told.
class EchoHandler final : public os::DialogHandler {
 public:
  void OnInit(os::Dialog& dialog) override {
    dialog.ClearList(5033);
    dialog.AddListItem(5033, "HTTP");
    dialog.AddListItem(5033, "SOCKS v4");
    dialog.SetChecked(5029, true);
  }
  void OnControl(os::Dialog& dialog, int id, os::ControlEvent event, int item) override {
    events.push_back(std::to_string(id) + ":" + std::to_string(static_cast<int>(event)) + ":" +
                     std::to_string(item));
    if (id == 5052 && event == os::ControlEvent::kClicked) dialog.End(5052);
  }
  std::vector<std::string> events;
};

}  // namespace

// The templates are the program's: the proxy page exists in English only.
TEST(Dialog, TemplatesAreFoundByIdAndLanguage) {
  EXPECT_TRUE(os::HasDialogTemplate(257, 1033));
  EXPECT_FALSE(os::HasDialogTemplate(257, 1029));
  EXPECT_FALSE(os::HasDialogTemplate(999, 1033));
  EchoHandler handler;
  EXPECT_EQ(os::RunDialog(999, 1033, 0, handler), os::kDialogNoTemplate);
  if (vtest::IsHost()) {
    // No [Pages]: the emulated machine has no screen for dialogs.
    vtest::ResetMachine();
    EXPECT_EQ(os::RunDialog(257, 1033, 0, handler), os::kDialogNotShown);
  }
}

// The emulated user: machine.ini's answers act on the template's controls
// (a radio button unchecks the others of its group), a control the user
// cannot use ends the dialog with a note, and every closed dialog is
// recorded as it looked.
TEST(Dialog, TheEmulatedUserAnswersAndTheMachineRecords) {
  VTEST_REQUIRE_HOST();
  vtest::ConfigureMachine(
      "[Pages]\n257=click 5031; select 5033=1; text 5036=proxy; click 5052 | click 5051 | | text 5043=x\n");
  std::vector<os::RecordedDialog> dialogs;
  EchoHandler first;
  EXPECT_EQ(os::RunDialog(257, 1033, 0, first), 5052);
  EXPECT_EQ(first.events, (std::vector<std::string>{"5031:0:-1", "5033:1:1", "5036:2:-1", "5052:0:-1"}));
  EchoHandler hidden, unanswered, unclosed;
  EXPECT_EQ(os::RunDialog(257, 1033, 0, hidden), os::kIdCancel);  // Back is hidden
  EXPECT_EQ(os::RunDialog(257, 1033, 0, unanswered), 5052);      // the default button
  EXPECT_EQ(os::RunDialog(257, 1033, 0, unclosed), os::kIdCancel);
  ASSERT_EQ(os::ReadDialogs(&dialogs), os::kOk);
  ASSERT_EQ(dialogs.size(), 4u);
  EXPECT_EQ(dialogs[0].processId, os::CurrentProcessId());
  EXPECT_EQ(dialogs[0].templateId, 257u);
  EXPECT_EQ(dialogs[0].title, "Proxy server settings");
  EXPECT_FALSE(dialogs[0].Control(5029)->checked);
  EXPECT_TRUE(dialogs[0].Control(5031)->checked);
  EXPECT_EQ(dialogs[0].Control(5033)->items, (std::vector<std::string>{"HTTP", "SOCKS v4"}));
  EXPECT_EQ(dialogs[0].Control(5033)->selection, 1);
  EXPECT_EQ(dialogs[0].Control(5036)->text, "proxy");
  EXPECT_EQ(dialogs[0].Control(5036)->kind, "edit");
  EXPECT_EQ(dialogs[1].note, "\"click 5051\": the control is hidden");
  EXPECT_EQ(dialogs[2].note, "");
  EXPECT_EQ(dialogs[3].note, "no answer closed the dialog");
  vtest::ResetMachine();
}
