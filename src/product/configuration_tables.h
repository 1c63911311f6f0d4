// The product's data for its configuration file and its place in the shell:
// the languages of its programs, the defaults of vorda4.ini, the maker's
// addresses and the class of the shell extension. Generated at build time
// from the product definition (product/languages.txt, defaults.txt,
// addresses.txt, shell.txt) by scripts/gen-product.py.
#pragma once

#include <cstdint>
#include <span>

// One language of the product's programs.
struct LanguageEntry {
  std::uint16_t m_wLanguage;  // e.g. 0x0405; 0x040A is the product's Spanish
  const char* m_pszFolder;    // the language folder name the programs use
  bool m_bCzechAddresses;     // its links go to the maker's Czech-language addresses
};
// In the order of section "Languages" of vorda4.ini.
std::span<const LanguageEntry> LanguageTable();
// Rows of LanguageTable() in the order of the per-language links.
std::span<const std::uint8_t> LinkLanguageOrder();

// How a default is written: not at all, whatever the key holds, only when
// the section lacks the key, with the run's overwrite flag (an installation
// without an administrator's file), or by the move of "ShowSplash".
enum class DefaultWay : std::uint8_t { kNone, kAlways, kAbsent, kDefault, kSplash };
struct DefaultEntry {
  const char* m_pszSection;
  const char* m_pszKey;
  const char* m_pszValue;
  DefaultWay m_install;  // during an installation
  DefaultWay m_update;   // when update packages are installed
};
// In writing order.
std::span<const DefaultEntry> DefaultsTable();

struct ProductAddresses {
  const char* m_pszWebCzech;
  const char* m_pszWebInternational;
  const char* m_pszForumCzech;
  const char* m_pszForumInternational;
  const char* m_pszSupportCzech;
  const char* m_pszSupportInternational;
  const char* m_pszSamples;
  const char* m_pszUpdateLink;  // appended by the product to the web site
};
const ProductAddresses& TheAddresses();

// The class identifier of the product's shell extension, "{...}".
extern const char* const kShellExtensionClassId;
