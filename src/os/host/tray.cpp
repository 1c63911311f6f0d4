#include "os/tray.h"

#include "os/host/database.h"
#include "os/system.h"

namespace os {
namespace {

Error RecordTip(std::string_view tip, bool shown) {
  return host::Database::Transaction(true, [&](sqlite3* db) -> Error {
    host::Statement insert(db,
                           "INSERT OR REPLACE INTO tray_icons(pid, tip, shown) VALUES(?, ?, ?)");
    insert.Bind(1, std::int64_t{CurrentProcessId()}).Bind(2, tip).Bind(3, std::int64_t{shown});
    return insert.Run() ? kOk : kErrorRegistryIo;
  });
}

}  // namespace

Error TrayIcon::Create(std::uint32_t iconId, std::uint32_t, std::string_view tip) {
  if (m_bShown) return kOk;
  m_dwIconId = iconId;
  m_bShown = RecordTip(tip, true) == kOk;
  return m_bShown ? kOk : kErrorRegistryIo;
}

Error TrayIcon::SetTip(std::string_view tip) {
  return m_bShown ? RecordTip(tip, true) : kErrorInvalidHandle;
}

void TrayIcon::Remove() {
  if (!m_bShown) return;
  m_bShown = false;
  (void)host::Database::Transaction(true, [&](sqlite3* db) -> Error {
    host::Statement update(db, "UPDATE tray_icons SET shown = 0 WHERE pid = ?");
    update.Bind(1, std::int64_t{CurrentProcessId()});
    return update.Run() ? kOk : kErrorRegistryIo;
  });
}

bool ReadTrayIcon(std::uint32_t processId, std::string* tip) {
  bool shown = false;
  (void)host::Database::Transaction(false, [&](sqlite3* db) -> Error {
    host::Statement select(db, "SELECT tip, shown FROM tray_icons WHERE pid = ?");
    select.Bind(1, std::int64_t{processId});
    if (select.Step()) {
      *tip = select.Text(0);
      shown = select.Int(1) != 0;
    }
    return kOk;
  });
  return shown;
}

}  // namespace os
