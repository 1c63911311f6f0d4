#include "settings/exchange_file.h"

#include "os/file.h"
#include "os/ini.h"

os::Error CreateExchangeFile(std::string_view folder, std::string* path) {
  // The system's unique names are made with "create new": an existing file,
  // or a link planted under the name, makes it go on to the next name.
  return os::GetTempFileName(folder, "mrk", path);
}

os::Error WriteSummaryExchangeFile(std::string_view folder, const SummaryStartValues& values,
                                   std::string* path) {
  std::string file;
  os::Error status = CreateExchangeFile(folder, &file);
  if (status != os::kOk) return status;
  const char* section = "UpdateSummary";
  bool written =
      os::WriteProfileString(file, section, "UpdateStartTime", std::to_string(values.startTicks)) &&
      os::WriteProfileString(file, section, "SetupOld", std::to_string(values.setupOld)) &&
      os::WriteProfileString(file, section, "PrgOld", std::to_string(values.programOld)) &&
      os::WriteProfileString(file, section, "VPSOld", std::to_string(values.vpsOld)) &&
      os::WriteProfileString(file, section, "LastError", std::to_string(values.lastError));
  if (!written) {
    (void)os::DeleteFile(file);
    return os::kErrorAccessDenied;
  }
  *path = file;
  return os::kOk;
}
