// What UpdatePackage holds while it walks a chain of diffs: the content the
// next diff applies to, the signature of the full package that content is,
// and the loaded diff with its output buffer. Only one content stays in
// memory between diffs.
#pragma once

#include <cstdint>
#include <string>

#include "pkg/diff_package.h"
#include "pkg/dsa.h"
#include "pkg/package_content.h"

inline constexpr std::uint32_t kNoVersion = 0xFFFFFFFF;

struct PkgDiffStorage {
  std::string m_strDiffName;  // the diff last loaded, at most 84 characters
  // The base: the content the next diff applies to.
  std::uint32_t m_dwBaseVersion = kNoVersion;
  pkg::PackageContent m_base;
  // The signature of the full package whose content the base is (valid once
  // a diff was applied).
  std::uint8_t m_btResultSig[pkg::kSignatureSize] = {};
  // The diff being applied and its output.
  std::uint32_t m_dwNewVersion = kNoVersion;
  std::uint32_t m_dwNewLen = 0;
  pkg::PackageContent m_new;
  pkg::DiffPackage m_diff;

  bool HasBase() const { return m_dwBaseVersion != kNoVersion; }
  void FreeDiff() { m_diff = pkg::DiffPackage(); }
  void FreeBase() {
    m_base.Reset();
    m_dwBaseVersion = kNoVersion;
  }
  void Reset() { *this = PkgDiffStorage(); }
};
