// Hive files of the emulated machine. A hive file holds one key tree (as a
// small SQLite database of its own); loading copies it into the machine
// database below HKEY_USERS, unloading writes it back, as the system flushes
// a hive to its file.
#pragma once

#include <string>
#include <vector>

#include "os/error.h"
#include "os/host/registry_store.h"

namespace os::host {

// kErrorFileNotFound when missing, kErrorBadRegistryFile when not a hive.
Error ReadHiveFile(const std::string& hostPath, std::vector<TreeKey>* tree);
// Replaces the file atomically when `replace`, else fails with
// kErrorAlreadyExists when it exists.
Error WriteHiveFile(const std::string& hostPath, const std::vector<TreeKey>& tree, bool replace);

}  // namespace os::host
