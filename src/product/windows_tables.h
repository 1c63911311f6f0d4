// What the product registers in Windows, generated at build time from the
// product definition (product/windows.txt) by scripts/gen-product.py: its
// services, its drivers, its file types, the script engines its scanner
// hooks, and single facts (the uninstall entry's texts, web addresses, the
// product's fixed identifiers).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

struct ProductService {
  const char* m_pszRole;  // "main", "update", "mail", "web"
  const char* m_pszName;
  const char* m_pszName9x;  // its RunServices value on the 9x line; empty: NT line only
  const char* m_pszDisplayName;
  const char* m_pszProgram;  // in the program folder
  const char* m_pszArguments;
  std::uint32_t m_dwStartType;
  const char* m_pszAccount;  // "main", "update" or "none": whose account it runs under
  std::uint32_t m_dwDescriptionId;
  const char* m_pszDependencies;  // ";" between names; "main": the main service's rule
};

struct ProductDriver {
  const char* m_pszKey;
  const char* m_pszFile;
  const char* m_pszDisplayName;
  std::uint32_t m_dwType;
  std::uint32_t m_dwStart;
  const char* m_pszGroup;
  const char* m_pszDependencies;
  const char* m_pszDescription;
  const char* m_pszAltitude;  // of its mini-filter instance; empty: none
};

struct ProductFileType {
  const char* m_pszExtension;
  const char* m_pszClass;
  const char* m_pszContentType;
  const char* m_pszClassName;  // empty: the class has no key of its own
};

struct ProductScriptEngine {
  const char* m_pszClsid;
  const char* m_pszLibrary;  // a path macro text
};

struct ProductValue {
  const char* m_pszName;
  const char* m_pszText;
};

std::span<const ProductService> ProductServices();
std::span<const ProductDriver> ProductDrivers();
std::span<const ProductFileType> ProductFileTypes();
std::span<const ProductScriptEngine> ProductScriptEngines();
// The service of a role ("main", "update", "mail", "web").
const ProductService& FindProductService(const char* role);
// The driver of a service key (names ignore case); null when none.
const ProductDriver* FindProductDriver(std::string_view key);
// A single fact by name ("uninstall.DisplayName", "web.1031"); empty when
// the definition has none.
const char* ProductText(std::string_view name);
