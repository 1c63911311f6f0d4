// The settings record and the product model: the facts of the run that the
// model needs, the component selection and the part versions kept in
// setup.ini, the package list of admin.ini, and the upgrade steps of an older
// installation.
#include <string>

#include "build_info/build_info.h"
#include "log/setup_log.h"
#include "os/ini.h"
#include "product/product.h"
#include "settings/settings_record.h"

namespace {

// Numbered("Group", 3) gives "Group3".
std::string Numbered(const char* key, std::uint32_t n) { return key + std::to_string(n); }

// The version is written in hexadecimal without a prefix, so a version of 4096 ends the text with
// "-1000". Text beyond 299 characters is cut off.
std::string PartVersionText(const std::string& name, std::int32_t version) {
  char text[300];
  std::snprintf(text, sizeof text, "%s-%x", name.c_str(), static_cast<std::uint32_t>(version));
  return text;
}

// Components named by the upgrade steps.
constexpr std::uint32_t kComponentMailScanner = 70;
constexpr std::uint32_t kComponentNetworkShield = 72;
constexpr std::uint32_t kComponentWebScanner = 77;
// The edition rule: the shared resident engine stays only beside the standard
// shield, the script scanner, or another selected component that requires it
// (the server and web shields).
constexpr std::uint32_t kComponentResidentEngine = 5;
constexpr std::uint32_t kComponentStandardShield = 6;
constexpr std::uint32_t kComponentScriptScanner = 13;

// Looks only at the direct requirements of each selected component and does not follow chains. A
// component's requirements are a slice of one shared list, given by first index and count; the
// second bound keeps a slice from running past the end of that list.
bool RequiredBySelection(const BitSet& components, std::uint32_t required) {
  const auto table = ComponentTable();
  const auto requiredList = RequiresList();
  for (std::uint32_t c = 0; c < table.size(); ++c) {
    if (!components.Test(c)) continue;
    for (std::uint32_t i = table[c].m_wFirstRequired;
         i < table[c].m_wFirstRequired + table[c].m_wRequiredCount && i < requiredList.size(); ++i)
      if (requiredList[i] == required) return true;
  }
  return false;
}

}  // namespace

// The portable base has no edition rules, so both hooks do nothing until a derived record
// overrides them.
void SG::AdjustComponentFlags(Product&, std::uint32_t) {}
void SG::ApplyEditionRule(BitSet&) {}

// Bit 0x20 survives only together with 0x40 or 0x2000: flags of 0x21 become 0x01, while 0x60 stays
// as it is. The reference makes the change land in the product itself.
void SGW32P::AdjustComponentFlags(Product& product, std::uint32_t component) {
  std::uint32_t& flags = product.ComponentFlags(component);
  if (!(flags & (0x40 | 0x2000))) flags &= ~0x20u;
}

void SGW32P::ApplyEditionRule(BitSet& components) {
  if (components.Test(kComponentStandardShield) || components.Test(kComponentScriptScanner) ||
      RequiredBySelection(components, kComponentResidentEngine))
    return;
  components.Clear(kComponentResidentEngine);
}

// A snapshot: later changes to the language or the verify option do not reach a context already
// built, so each user here builds a fresh one.
ProductContext SGW32::ProductEnvironment() const {
  ProductContext context;
  context.m_strSetupFolder = ExpandPath("%SETUPPATH%");
  context.m_bVerifyPackages = m_bVerifyPackages;
  context.m_b9xFamily = OsIs(OS_9X | OS_95 | OS_98 | OS_ME);
  context.m_bNtFamily = OsIs(OS_NT);
  context.m_bXpOrLater = OsIs(OS_XP_OR_LATER);
  context.m_bServer = OsIs(OS_SERVER);
  context.m_wLanguage = m_wLanguage;
  LoadString(2418, &context.m_strUnknownVersion);
  // The record outlives every context made from it.
  SG* self = const_cast<SGW32*>(this);
  // The hooks are virtual calls through the record, so a context built in this layer still applies
  // the rules of SGW32P. They are not const, hence the cast above.
  context.m_adjustComponentFlags = [self](Product& product, std::uint32_t component) {
    self->AdjustComponentFlags(product, component);
  };
  context.m_editionRule = [self](BitSet& components) { self->ApplyEditionRule(components); };
  return context;
}

// Adds to the current selection without clearing it first. Reading ends at the first missing or
// empty key: with Group1 and Group3 but no Group2, Group3 is not read.
void SGW32::LoadGroups(std::string_view section, std::string_view file) {
  Product& product = TheProduct();
  const ProductContext context = ProductEnvironment();
  for (std::uint32_t n = 1;; ++n) {
    std::string name = os::GetProfileString(file, section, Numbered("Group", n), "");
    if (name.empty()) break;
    // An unknown name, or a component marked as not saved, is skipped without ending the list.
    int component = FindComponent(name.c_str());
    if (component < 0 ||
        (ComponentTable()[static_cast<std::size_t>(component)].m_dwFlags & kCompNotSaved))
      continue;
    product.SelectComponent(product.m_selection, static_cast<std::uint32_t>(component), context);
  }
}

void SGW32::LoadInstalledParts(std::string_view setupIni) {
  const ProductContext context = ProductEnvironment();
  for (int type = 0; type < kPartTypeCount; ++type) {
    PartInfo* part = TheProduct().Part(type);
    if (!part) continue;
    std::string key = std::string("part.") + PartTypeName(type);
    // Without a stored entry the bare type name is passed on, with no version suffix.
    SetInstalledPart(*part, os::GetProfileString(setupIni, "Parts", key, PartTypeName(type)),
                     context);
  }
}

// The counter moves only when a name is written, so the numbers have no gaps at which LoadGroups
// would stop early. If components 3 and 9 are the ones to save, they become Group1 and Group2, and
// Group3 is written empty.
void SGW32::SaveGroups(std::string_view setupIni) {
  const Product& product = TheProduct();
  std::uint32_t n = 1;
  for (std::uint32_t c = 0; c < kComponentCount; ++c) {
    if (!product.m_selection.Test(c) || (ComponentTable()[c].m_dwFlags & kCompNotSaved)) continue;
    os::WriteProfileString(setupIni, "Groups", Numbered("Group", n++),
                           ComponentTable()[c].m_pszName);
  }
  // Readers stop at the first empty value; older keys beyond it stay.
  os::WriteProfileString(setupIni, "Groups", Numbered("Group", n), "");
}

// Recorded and available versions are checked independently. A skipped write leaves the value
// already in the file as it was.
void SGW32::SavePartVersions(std::string_view setupIni) {
  for (int type = 0; type < kPartTypeCount; ++type) {
    const PartInfo* part = TheProduct().Part(type);
    if (!part) continue;
    std::string key = std::string("part.") + PartTypeName(type);
    // What is installed, not the description a download brought along.
    if (part->m_strRecordedName.empty() || part->m_nRecordedVersion == -1)
      LogMessage(kLogMin, kLogPackage, "Skipping write of invalid part ver '%s'!",
                 PartTypeName(type));
    else
      os::WriteProfileString(setupIni, "Parts", key,
                             PartVersionText(part->m_strRecordedName, part->m_nRecordedVersion));
    if (part->m_strAvailableName.empty() || part->m_nAvailableVersion == -1)
      LogMessage(kLogMin, kLogPackage, "Skipping write of invalid latest part ver '%s'!",
                 PartTypeName(type));
    else
      os::WriteProfileString(setupIni, "PartsLatest", key,
                             PartVersionText(part->m_strAvailableName, part->m_nAvailableVersion));
    // Written even when both versions above were skipped.
    os::WriteProfileString(setupIni, "PartsLatestTimes", key, std::to_string(part->m_dwFtim));
  }
}

void SGW32::WritePackageList(const BitSet& packages) {
  const std::string admin = AdminIniPath();
  const Product& product = TheProduct();
  std::uint32_t n = 1;
  // Both loops and the fixed entries share this counter, so the packages, parts and closing
  // entries form one unbroken sequence, ended by an empty value.
  auto write = [&](const std::string& value) {
    os::WriteProfileString(admin, "Packages", Numbered("Package", n++), value);
  };
  for (std::uint32_t p = 0; p < kPackageCount; ++p) {
    const PackageInfo* info = product.Info(p);
    // The test for an empty version list must come before versions[0] is read below.
    if (!packages.Test(p) || !info || info->m_versions.empty()) continue;
    write(FullPackageName(PackageTable()[p].m_pszName, info->m_versions[0].m_dwVersion));
  }
  // Lists the available version of each part, not the recorded one that SavePartVersions puts
  // under "Parts".
  for (int type = 0; type < kPartTypeCount; ++type) {
    const PartInfo* part = product.Part(type);
    if (!part || part->m_strAvailableName.empty() || part->m_nAvailableVersion == -1) continue;
    write(PartDescriptionName(part->m_strAvailableName,
                              static_cast<std::uint32_t>(part->m_nAvailableVersion)));
  }
  write(ProductDescriptionName());
  write("servers.def");
  write("");
}

// A table language of 0 marks a component that is not tied to a language; selecting only such
// components gives false.
bool SGW32::AnyLanguageComponentSelected(const BitSet& components) const {
  const ProductContext context = ProductEnvironment();
  for (std::uint32_t c = 0; c < kComponentCount; ++c)
    if (components.Test(c) && ComponentTable()[c].m_wLanguage != 0 &&
        TheProduct().IsComponentAllowed(c, true, true, true, context))
      return true;
  return false;
}

// Each step has its own threshold, so one run may take several. From version 518 the web and mail
// scanners are tried but not the network shield; from 540 only the web scanner; from 566 on,
// nothing. The steps change the selection in memory, and SaveGroups is what puts it into
// setup.ini.
void SGW32P::RunUpgradeSteps() {
  Product& product = TheProduct();
  const ProductContext context = ProductEnvironment();
  // Returns false, with the selection untouched, when the component is not allowed here; the mail
  // step relies on this to leave the ini file alone.
  auto select = [&](std::uint32_t component) {
    if (!product.IsComponentAllowed(component, true, true, true, context)) return false;
    product.SelectComponent(product.m_selection, component, context);
    return true;
  };
  if (m_nOldVersion < 566) select(kComponentWebScanner);
  if (m_nOldVersion < 518) select(kComponentNetworkShield);
  if (m_nOldVersion < 519 && select(kComponentMailScanner)) {
    // The listeners of older versions were implicit: make them explicit.
    const std::string vordaIni = ExpandPath("%RWPATH%", "vorda4.ini");
    // Each value is read with its default and written back, so an address already configured is
    // kept and only a missing one gets the default.
    for (const auto& [key, value] :
         {std::pair{"PopListen", "127.0.0.1:110"}, std::pair{"SmtpListen", "127.0.0.1:25"},
          std::pair{"ImapListen", "127.0.0.1:143"}}) {
      os::WriteProfileString(vordaIni, "MailScanner", key,
                             os::GetProfileString(vordaIni, "MailScanner", key, value));
    }
  }
}
