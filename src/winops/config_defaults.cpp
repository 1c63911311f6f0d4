#include "winops/config_defaults.h"

#include <cstdio>
#include <string>

#include "os/ini.h"
#include "os/text.h"
#include "product/configuration_tables.h"
#include "product/product.h"
#include "product/product_tables.h"
#include "settings/progress.h"
#include "settings/settings_record.h"
#include "winops/product_steps.h"

namespace {

// Spanish: the id setup speaks of (modern sort) and the one the product's
// programs know.
constexpr std::uint16_t kSpanish = 3082;
constexpr std::uint16_t kSpanishOfThePrograms = 1034;

std::string Hex4(std::uint16_t language) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", language);
  return text;
}

bool IsSelected(const char* name) {
  const int component = FindComponent(name);
  return component >= 0 && TheProduct().m_selection.Test(static_cast<std::uint32_t>(component));
}

void Always(std::string_view section, std::string_view key, std::string_view value,
            const std::string& file) {
  (void)os::WriteProfileString(file, section, key, value);
}

void ShowStatus() {
  std::string text;
  (void)TheSettings().LoadString(2636, &text);
  OnProgressEvent(kProgressStatusText, 0, text.c_str());
}

// Section "Languages": every language of the programs, then "Engine", the
// language of the selection.
void WriteLanguages(const std::string& file) {
  for (const LanguageEntry& entry : LanguageTable())
    Always("Languages", Hex4(entry.m_wLanguage), entry.m_pszFolder, file);
  std::uint16_t engine = SelectionLanguage(TheProduct().m_selection);
  if (engine == kSpanish) engine = kSpanishOfThePrograms;
  Always("Languages", "Engine", std::to_string(engine), file);
}

void WriteVersion(const std::string& file) {
  Always("Common", "ProductVersion", "4.8", file);
  Always("Common", "VersionLabel", "Nov2008", file);
}

void WriteWebScanner(const std::string& file) {
  if (!IsSelected("ed_std_res_ws")) return;
  (void)WriteIniInt("WebScanner", "AutoRedirect", 1, file);
  (void)WriteIniInt("WebScanner", "HttpRedirectPort", 80, file);
  (void)WriteIniInt("WebScanner", "LoadIsapiFilters", 1, file);
  Always("WebScanner", "ISAPIFilter1", "zohWsFtr.dll", file);
}

// The links of every language, in their order, and the update link; none
// replaces a key that is there.
void WriteLanguageLinks(const std::string& file) {
  const ProductAddresses& addresses = TheAddresses();
  const auto languages = LanguageTable();
  for (std::uint8_t row : LinkLanguageOrder()) {
    const LanguageEntry& entry = languages[row];
    const std::string id = Hex4(entry.m_wLanguage);
    const bool czech = entry.m_bCzechAddresses;
    (void)WriteIniString("UserInterface", "HomePage" + id, addresses.m_pszWebInternational, file,
                         false);
    (void)WriteIniString("UserInterface", "UserForum" + id,
                         czech ? addresses.m_pszForumCzech : addresses.m_pszForumInternational,
                         file, false);
    (void)WriteIniString("UserInterface", "Support" + id,
                         czech ? addresses.m_pszSupportCzech : addresses.m_pszSupportInternational,
                         file, false);
  }
  (void)WriteIniString("UserInterface", "UpdateLink", addresses.m_pszUpdateLink, file, false);
}

void WriteDefault(const DefaultEntry& entry, DefaultWay way, bool overwrite,
                  const std::string& file) {
  switch (way) {
    case DefaultWay::kAlways:
      Always(entry.m_pszSection, entry.m_pszKey, entry.m_pszValue, file);
      break;
    case DefaultWay::kAbsent:
      (void)WriteIniString(entry.m_pszSection, entry.m_pszKey, entry.m_pszValue, file, false);
      break;
    case DefaultWay::kDefault:
      (void)WriteIniString(entry.m_pszSection, entry.m_pszKey, entry.m_pszValue, file, overwrite);
      break;
    case DefaultWay::kNone:
    case DefaultWay::kSplash:
      break;
  }
}

}  // namespace

os::Error WriteIniString(std::string_view section, std::string_view key, std::string_view value,
                         std::string_view file, bool overwrite) {
  for (const std::string& entry : os::GetProfileSection(file, section, 32767)) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    if (os::EqualsNoCase(std::string_view(entry).substr(0, equals), key)) {
      if (!overwrite) return os::kOk;
      break;
    }
  }
  (void)os::WriteProfileString(file, section, key, value);
  return os::kOk;
}

os::Error WriteIniInt(std::string_view section, std::string_view key, std::int32_t number,
                      std::string_view file) {
  return WriteIniString(section, key, std::to_string(number), file, false);
}

bool IniSectionExists(std::string_view section, std::string_view file) {
  return !os::GetProfileSection(file, section, 10).empty();
}

std::uint16_t SelectionLanguage(const BitSet& components) {
  const SGW32P& sg = TheSettings();
  const Product& product = TheProduct();
  const ProductContext context = sg.ProductEnvironment();
  const auto table = ComponentTable();
  auto counts = [&](std::uint32_t c) {
    return components.Test(c) && product.IsComponentAllowed(c, false, true, true, context);
  };
  for (std::uint32_t c = 0; c < table.size(); ++c)
    if (table[c].m_wLanguage == sg.m_wLanguage && counts(c)) return sg.m_wLanguage;
  for (std::uint32_t c = 0; c < table.size(); ++c)
    if (table[c].m_wLanguage != 0 && counts(c)) return table[c].m_wLanguage;
  return sg.m_wLanguage;
}

std::uint32_t WriteInstallDefaults() {
  const SGW32P& sg = TheSettings();
  const bool overwrite = !sg.HasAdminIni();
  if (!sg.m_strOemId.empty())
    Always("Oem", "Vendor", sg.m_strOemId, sg.ExpandPath("%ROPATH%", "oem.ini"));
  ShowStatus();
  const std::string file = sg.ExpandPath("%RWPATH%", "vorda4.ini");
  WriteLanguages(file);
  Always("Common", "ApprovedPerson", sg.m_strRegisteredOwner, file);
  Always("Common", "ApprovedFirm", sg.m_strRegisteredOrganization, file);
  WriteVersion(file);
  for (const DefaultEntry& entry : DefaultsTable())
    WriteDefault(entry, entry.m_install, overwrite, file);
  WriteWebScanner(file);
  if (!IsSelected("ed_std_skins"))
    (void)WriteIniString("UserInterface", "StartWithSkin", "0", file, overwrite);
  WriteLanguageLinks(file);
  return 0;
}

std::uint32_t WriteUpdateDefaults() {
  const SGW32P& sg = TheSettings();
  ShowStatus();
  const std::string file = sg.ExpandPath("%RWPATH%", "vorda4.ini");
  WriteLanguages(file);
  WriteVersion(file);
  for (const DefaultEntry& entry : DefaultsTable())
    WriteDefault(entry, entry.m_update, false, file);
  for (const DefaultEntry& entry : DefaultsTable()) {
    if (entry.m_update != DefaultWay::kSplash) continue;
    // "ShowSplash" became this key: its value moves, the key goes. The new
    // key is written first, so that a run that ends in between has lost
    // nothing.
    const std::string shown = os::GetProfileString(file, "UserInterface", "ShowSplash", "1");
    (void)WriteIniString(entry.m_pszSection, entry.m_pszKey, shown, file, false);
    (void)os::WriteProfileString(file, "UserInterface", "ShowSplash", std::nullopt);
  }
  WriteWebScanner(file);
  if (!IsSelected("ed_std_skins")) Always("UserInterface", "StartWithSkin", "0", file);
  WriteLanguageLinks(file);
  return 0;
}
