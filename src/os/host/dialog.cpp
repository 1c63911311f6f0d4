#include "os/dialog.h"

#include <algorithm>

#include "os/host/database.h"
#include "os/host/machine.h"
#include "os/system.h"

namespace os {

// The emulated machine has a screen only when machine.ini names the button
// its user presses ([Machine] MessageBoxAnswer).
bool CanShowWindows() { return host::Machine::Get().Settings().messageBoxAnswer != 0; }

// Every box is recorded, so that a test can see what the user would have been
// told; the answer is the button machine.ini names, 0 (not shown) without one.
int MessageBox(std::uintptr_t, std::string_view text, std::string_view caption,
               std::uint32_t type) {
  host::Database::Transaction(true, [&](sqlite3* db) -> Error {
    host::Statement insert(db,
                           "INSERT INTO message_boxes(pid, program, caption, text, type) "
                           "VALUES(?, ?, ?, ?, ?)");
    insert.Bind(1, std::int64_t{CurrentProcessId()}).Bind(2, ModulePath());
    insert.Bind(3, caption).Bind(4, text).Bind(5, std::int64_t{type});
    return insert.Run() ? kOk : kErrorRegistryIo;
  });
  // The user's answers in turn, the last one for every box after them.
  static std::size_t shown = 0;
  const std::vector<int>& answers = host::Machine::Get().Settings().messageBoxAnswers;
  if (answers.empty()) return 0;
  return answers[std::min(shown++, answers.size() - 1)];
}

Error ReadMessageBoxes(std::vector<RecordedMessageBox>* boxes) {
  boxes->clear();
  return host::Database::Transaction(false, [&](sqlite3* db) -> Error {
    host::Statement select(
        db, "SELECT pid, program, caption, text, type FROM message_boxes ORDER BY id");
    while (select.Step()) {
      RecordedMessageBox box;
      box.processId = static_cast<std::uint32_t>(select.Int(0));
      box.program = select.Text(1);
      box.caption = select.Text(2);
      box.text = select.Text(3);
      box.type = static_cast<std::uint32_t>(select.Int(4));
      boxes->push_back(std::move(box));
    }
    return select.Failed() ? kErrorRegistryIo : kOk;
  });
}

bool PostQuitToWindowClass(std::string_view, std::uintptr_t, std::intptr_t) { return false; }

}  // namespace os
