// The product's configuration file vorda4.ini (in the data folder) seeded by
// setup: the full defaults at installation, the keys of a newer build when
// update packages are installed, the language list, the per-language links
// and the OEM file. The two ways of writing a key used below.
#pragma once

#include <cstdint>
#include <string_view>

#include "os/error.h"

class BitSet;

// Writes the key unless, without `overwrite`, the section holds it already
// (the section read as the system reads it, 32,767 characters at most).
os::Error WriteIniString(std::string_view section, std::string_view key, std::string_view value,
                         std::string_view file, bool overwrite);
// A number, in decimal, never over a key that is there.
os::Error WriteIniInt(std::string_view section, std::string_view key, std::int32_t number,
                      std::string_view file);
// Whether the section holds anything (read into ten characters).
bool IniSectionExists(std::string_view section, std::string_view file);

// The language of a component set: the run's language when a component of
// it is in the set (and allowed, the language not asked), else that of the
// first such component of a language, else the run's language.
std::uint16_t SelectionLanguage(const BitSet& components);
