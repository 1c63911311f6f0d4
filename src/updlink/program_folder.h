// Where the product lives: the program folder every export finds first, the
// setup folder below it and the paths of its files, all bounded to the
// system's path length.
#pragma once

#include <string>
#include <string_view>

namespace updlink {

// Paths shorter than the system's limit (MAX_PATH, terminator included).
inline constexpr std::size_t kMaxPath = 260;

// The OEM name as text: a null name is an empty one.
std::string OemName(const char* oem);

// "Software\Merak Software\Vorda\<oem>\4.0" for a non-empty OEM name, else
// "Software\Merak Software\Vorda\4.0" (below HKEY_LOCAL_MACHINE).
std::string ProductKey(std::string_view oem);

// The program folder: the folder above the library's own folder when
// "ZeroFootprint" is set in setup.ini there, else "Vorda4ProgramFolder" or
// "Vorda4ProgramPath" of the product key. False when neither gives one.
bool FindProgramFolder(std::string_view oem, std::string* folder);

// "%s\setup\%s" of a program folder and a file name; false when the path
// would not fit the system's limit.
bool SetupPath(const std::string& programFolder, std::string_view name, std::string* path);

}  // namespace updlink
