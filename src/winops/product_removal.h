// The removal of an installed product's files. An installation may go into
// a folder that existed before and holds other files (an administrator's
// "Path", "/destpath", or a folder the user confirmed), so nothing is
// removed by its folder alone: the product's files are the rows of the file
// table, its own folders are the setup folder and the data folder, and a
// folder goes only once it is empty.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// Removes every file of the file table (but those marked to be kept that lie
// outside the install folder), the setup and data folders with what is in them, then the folders of
// the file table and the install folder once they are empty. Files held by a running program, and
// folders that empty only with them, go at the next restart. 0 or the last failure.
std::uint32_t RemoveInstalledProduct();

// Removes `folder` when it is empty, or schedules it for the next restart
// when all that is left in it waits for the restart's deletion. True when it
// is gone or scheduled.
bool RemoveFolderIfEmpty(std::string_view folder);

// Removes the files of `names` from `folder`, the subfolders of `ownFolders`
// with their content, then the folder when it is empty: the removal of a
// program folder whose files are known by name.
std::uint32_t RemoveKnownFiles(std::string_view folder, const std::vector<const char*>& names,
                               const std::vector<const char*>& ownFolders);
