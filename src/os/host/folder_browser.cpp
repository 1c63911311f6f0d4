// The folder browser of the emulated machine: the user in front of it
// chooses the folder the script of the page that opened it names ("browse
// ID=PATH" in [Pages]), else the one of [Machine] FolderBrowserAnswer, or
// cancels without one. A folder that does not exist has no item in the
// browser's tree, so it cannot be chosen. Every browser is recorded.
#include <sys/stat.h>

#include "os/host/database.h"
#include "os/host/machine.h"
#include "os/host/scripted_dialogs.h"
#include "os/shell.h"
#include "os/system.h"

namespace os {

bool BrowseForFolder(const FolderBrowserRequest& request, std::string* chosen) {
  std::string answer;
  if (!host::ScriptedBrowserAnswer(request.owner, &answer))
    answer = host::Machine::Get().Settings().folderBrowserAnswer;
  host::Machine::HostPath resolved = host::Machine::Get().Resolve(answer);
  struct stat st;
  if (answer.empty() || !resolved.valid || ::stat(resolved.path.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode))
    answer.clear();
  host::Database::Transaction(true, [&](sqlite3* db) -> Error {
    host::Statement insert(db,
                           "INSERT INTO folder_browsers(pid, caption, title, initial, network, "
                           "chosen) VALUES(?, ?, ?, ?, ?, ?)");
    insert.Bind(1, std::int64_t{CurrentProcessId()}).Bind(2, request.caption);
    insert.Bind(3, request.title).Bind(4, request.initial);
    insert.Bind(5, std::int64_t{request.networkRoot ? 1 : 0}).Bind(6, answer);
    return insert.Run() ? kOk : kErrorRegistryIo;
  });
  if (answer.empty()) return false;
  *chosen = answer;
  return true;
}

Error ReadFolderBrowsers(std::vector<RecordedFolderBrowser>* browsers) {
  browsers->clear();
  return host::Database::Transaction(false, [&](sqlite3* db) -> Error {
    host::Statement select(
        db, "SELECT caption, title, initial, network, chosen FROM folder_browsers ORDER BY id");
    while (select.Step()) {
      RecordedFolderBrowser browser;
      browser.caption = select.Text(0);
      browser.title = select.Text(1);
      browser.initial = select.Text(2);
      browser.networkRoot = select.Int(3) != 0;
      browser.chosen = select.Text(4);
      browsers->push_back(std::move(browser));
    }
    return select.Failed() ? kErrorRegistryIo : kOk;
  });
}

}  // namespace os
