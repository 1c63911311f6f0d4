// Message boxes: the emulated machine has no screen and records each box.
#include "os/dialog.h"

#include <gtest/gtest.h>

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
