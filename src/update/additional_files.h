// The list of additional files for administrators ("addfiles_ed_std.def"):
// a Windows ini text whose section "files" names each file with its folder
// on the server, size, MD5 and time. The list carries only an MD5 block,
// which anybody can compute, so its names are checked before they become
// paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/md5.h"

struct AdditionalFile {
  std::string m_strRemoteFolder;
  std::string m_strName;
  std::uint32_t m_dwSize = 0;
  std::uint8_t m_btMd5[pkg::kMd5Size] = {};
  std::uint32_t m_dwTime = 0;  // seconds since 1970

  // The path below the server root ("folder\name").
  std::string RemotePath() const;
};

// One line of the list: remote folder, file name, size, MD5, time, separated
// by commas. ERR_BAD_PACKAGE (logged) for fewer than five fields, a number
// or digest that is not one, and a folder or name that would leave its
// folder.
std::uint32_t ParseAdditionalFileLine(std::string_view line, AdditionalFile* file);
