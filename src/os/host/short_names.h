// 8.3 names of the emulated volumes. The system gives a long name a short
// alias when the file is created ("Program Files" is "PROGRA~1"); the host
// file system keeps none, so the alias is computed from the folder's
// entries: the name's basis, numbered in the order of the long names that
// share it. Names that already fit 8.3 are their own short name.
#pragma once

#include <string>
#include <string_view>

namespace os::host {

// Whether `name` (ANSI) is a valid 8.3 name as it stands.
bool FitsShortName(std::string_view name);
// The 8.3 name of the entry `name` (ANSI) of the host folder `folder`.
std::string ShortNameOf(const std::string& folder, std::string_view name);
// The entry (host name, UTF-8) of `folder` whose 8.3 name is `shortName`.
bool FindByShortName(const std::string& folder, std::string_view shortName, std::string* entry);

}  // namespace os::host
