// The run-wide state of the product model: what setup knows about each part
// (installed and available), the loaded package information, the component
// selection and the components excluded from it. Functions that need facts of
// the run (folders, the verification switch, the Windows family, the
// language) get them as a ProductContext, which the settings record makes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/dsa.h"
#include "pkg/errors.h"
#include "product/bit_set.h"
#include "product/part_names.h"
#include "product/product_tables.h"

class Product;

struct ProductContext {
  std::string m_strSetupFolder;        // "%SETUPPATH%", expanded
  std::string m_strDescriptionFolder;  // where the descriptions are read; empty: the setup folder
  bool m_bVerifyPackages = true;       // the package-verification switch of the command line
  // The Windows family of the running system, as the component flags name them.
  bool m_b9xFamily = false;
  bool m_bNtFamily = true;
  bool m_bXpOrLater = true;
  bool m_bServer = false;
  std::uint16_t m_wLanguage = 1033;               // the user-interface language
  std::string m_strUnknownVersion = "<unknown>";  // string 2418
  // Hooks of the settings record: called for every component a selection
  // touches, and after every deselection. Either may be empty.
  std::function<void(Product&, std::uint32_t)> m_adjustComponentFlags;
  std::function<void(BitSet&)> m_editionRule;

  const std::string& DescriptionFolder() const {
    return m_strDescriptionFolder.empty() ? m_strSetupFolder : m_strDescriptionFolder;
  }
};

// One part of the product. Versions are 32-bit; -1 is unknown.
struct PartInfo {
  int m_nType = -1;
  std::uint32_t m_dwFirstPackage = 0;
  std::uint32_t m_dwPackageCount = 0;
  // The part description a run works with: what is installed, until an
  // update that fetched a newer description names that one.
  std::string m_strInstalledName;
  std::int32_t m_nInstalledVersion = -1;
  std::int32_t m_nVersionAtStart = -1;
  // What setup.ini's "Parts" says is installed, as it says it: read at the
  // start, and changed only once the part's files are in place (or wait for
  // the restart), so that a run that only downloads leaves it.
  std::string m_strRecordedName;
  std::int32_t m_nRecordedVersion = -1;
  // From the product description; all zero until it is loaded.
  std::string m_strAvailableName;
  std::int32_t m_nAvailableVersion = 0;
  std::uint32_t m_dwFlen = 0;
  std::uint8_t m_btFsig[pkg::kSignatureSize] = {};
  std::uint32_t m_dwFtim = 0;

  std::uint32_t Bit() const { return 1u << m_nType; }
};

// One entry of a package's version list: entry 0 is the current version and
// the size of its full package; entry i >= 1 an older version and the size of
// the diff that turns it into the version of entry i - 1.
struct VersionEntry {
  std::uint32_t m_dwVersion = 0;
  std::uint32_t m_dwSize = 0;
  std::uint8_t m_btDownload = 0;
};

struct PackageInfo {
  std::uint32_t m_dwPackage = 0;
  std::uint8_t m_btSigf[pkg::kSignatureSize] = {};  // signature of the current full package
  std::vector<VersionEntry> m_versions;
};

// Part objects and the installed state (the part functions of the model).
void SetInstalledPart(PartInfo& part, std::string_view text, const ProductContext& context);
bool IsInstalledPartVpuOkay(PartInfo& part, const ProductContext& context);
void FindInstalledPartVpu(PartInfo& part, const ProductContext& context);
void MarkPartForInstall(PartInfo& part);

class Product {
 public:
  Product();
  Product(const Product&) = delete;
  Product& operator=(const Product&) = delete;

  // The part object of a type, null for a type this edition has none of.
  PartInfo* Part(int type);
  const PartInfo* Part(int type) const;
  // The loaded information of a package row, null until loaded.
  const PackageInfo* Info(std::uint32_t package) const;
  PackageInfo* Info(std::uint32_t package);
  void DeletePackageInfos();

  // The signed descriptions.
  pkg::Result LoadProductVpu(std::string_view folder, const ProductContext& context);
  // The record walks of the two descriptions, on their loaded contents.
  pkg::Result LoadProductRecords(const std::uint8_t* data, std::uint32_t length);
  pkg::Result LoadPartRecords(const std::uint8_t* data, std::uint32_t length);
  pkg::Result LoadPartInfo(const std::uint8_t* data, std::uint32_t length);
  pkg::Result LoadAllPartsVpus(const ProductContext& context);
  pkg::Result LoadPartVpu(PartInfo& part, const ProductContext& context);
  pkg::Result LoadPackageInfo(const std::uint8_t* data, std::uint32_t length);

  // The selection rules.
  bool IsComponentAllowed(std::uint32_t component, bool checkLanguage, bool checkPlatform,
                          bool checkServer, const ProductContext& context) const;
  void SelectComponent(BitSet& set, std::uint32_t component, const ProductContext& context);
  void DeselectComponent(BitSet& set, std::uint32_t component, const ProductContext& context);
  void SelectByInstallType(BitSet& set, std::uint32_t partMask, std::uint32_t installTypeBit,
                           const ProductContext& context);
  static BitSet FilesOfComponents(const BitSet& components);
  static BitSet PackagesOfFiles(const BitSet& files);
  // Whether the components install the core library (kCoreLibrary) into the
  // program folder.
  static bool HoldsCoreLibrary(const BitSet& components);

  // The flags of a component as this run sees them (the settings record's
  // hook may clear bits).
  std::uint32_t& ComponentFlags(std::uint32_t component) { return m_dwComponentFlags[component]; }
  std::uint32_t ComponentFlags(std::uint32_t component) const {
    return m_dwComponentFlags[component];
  }

  BitSet m_selection{kComponentCount};
  BitSet m_excluded{kComponentCount};
  bool m_bLoaded = false;                   // the product description is loaded
  bool m_bCurrentVersionForbidden = false;  // "FORB" names this build

 private:
  std::array<std::unique_ptr<PartInfo>, kPartTypeCount> m_parts;
  std::array<std::unique_ptr<PackageInfo>, kPackageCount> m_packageInfo;
  std::array<std::uint32_t, kComponentCount> m_dwComponentFlags;
};

// The one product state of the run.
Product& TheProduct();
