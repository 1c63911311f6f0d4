// The removal of an installed product's files. An installation may go into
// a folder that existed before and holds other files (an administrator's
// "Path", "/destpath", or a folder the user confirmed), and other users may
// make entries in the data folder, so nothing is removed by its folder
// alone: what goes is what the product made, by name (the rows of the file
// table, setup's own files in the setup folder, the data files setup names),
// and a folder goes only once it is empty and only when the installation
// did not find it there. Links are never followed: a link of a product
// file's name goes as a link, and nothing is removed through one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Removes every file of the file table (but those marked to be kept that lie
// outside the install folder), setup's own files of the setup folder and the
// data files, then the folders of the file table, the setup and data folders
// and the install folder once they are empty, but none that the installation
// recorded as there before it. Files held by a running program, and folders
// that empty only with them, go at the next restart. 0 or the last failure.
std::uint32_t RemoveInstalledProduct();

// Removes `folder` when it is empty, or schedules it for the next restart
// when all that is left in it waits for the restart's deletion. True when it
// is gone or scheduled; a link in a folder's place is no folder of the
// product's and stays (false).
bool RemoveFolderIfEmpty(std::string_view folder);

// Removes from `folder` the files that `names` name, each a name or a
// pattern with "*" and "?", in the folder or in a subfolder of it
// ("Bases\*.dat"), never through a link; then those subfolders and the
// folder once they are empty: the removal of a program folder whose files
// are known by name.
std::uint32_t RemoveKnownFiles(std::string_view folder, const std::vector<std::string>& names);
