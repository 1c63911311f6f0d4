// vorda4.ini's defaults at an installation and when update packages are
// installed, key by key, with the two ways of writing a key, the language
// list, the per-language links and oem.ini. The expected values are written
// out here, not taken from the generated tables, so that a wrong row of the
// product definition shows.
#include "winops/config_defaults.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "os/ini.h"
#include "product/product.h"
#include "product/product_tables.h"
#include "winops/base/path.h"
#include "winops/file_ops.h"
#include "winops/product_steps.h"
#include "winops_fixture.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

const Entries kLanguages = {
    {"0405", "Czech"},      {"0406", "Danish"},    {"0407", "German"},     {"0409", "English"},
    {"040A", "Spanish"},    {"0415", "Polish"},    {"0410", "Italian"},    {"0413", "Dutch"},
    {"0416", "Portuguese"}, {"040E", "Hungarian"}, {"0411", "Japanese"},   {"040C", "French"},
    {"041B", "Slovak"},     {"0419", "Russian"},   {"0412", "Korean"},     {"081A", "Serbian"},
    {"040B", "Finnish"},    {"041F", "Turkish"},   {"0402", "Bulgarian"},  {"041A", "Croatian"},
    {"0424", "Slovenian"},  {"0414", "Norwegian"}, {"041D", "Swedish"},    {"0816", "Portugal"},
    {"0418", "Romanian"},   {"0408", "Greek"},     {"043E", "Malay"},      {"0404", "ChineseT"},
    {"0804", "ChineseS"},   {"0403", "Catalan"},   {"042F", "Macedonian"}, {"0401", "Arabic"}};
const char* const kLinkOrder[] = {"0405", "041B", "0409", "040A", "0410", "0415", "0407", "0413",
                                  "0416", "040E", "0411", "040C", "0419", "0412", "081A", "040B",
                                  "041F", "0402", "041A", "0424", "0414", "041D", "0816", "0418",
                                  "0408", "043E", "0404", "0804", "0406", "0403", "042F", "0401"};

struct Default {
  const char* section;
  const char* key;
  const char* value;
};
const Default kInstallDefaults[] = {
    {"Common", "ThreadTerminationTimeout", "30000"},
    {"Common", "Enterprise", "0"},
    {"Common", "Database", "SQLT"},
    {"Communication", "EmailChestFile_To", "samples@merak.com"},
    {"Communication", "ProblemEmail", "support@merak.com"},
    {"Server", "SelectTimeout", "2"},
    {"Server", "MinimalCacheTime", "300"},
    {"Server", "StoreEvents", "31"},
    {"Version30", "ListenPortAddress", "5313"},
    {"Version30", "RetrySend", "1"},
    {"Version30", "Engines", "*"},
    {"Version30", "ExceptEngines", ""},
    {"Version30", "ResultsTimeout", "10"},
    {"Version30", "RetryInterval", "1"},
    {"UserInterface", "Bitmaps", "images"},
    {"UserInterface", "GradientFont", "Times New Roman"},
    {"UserInterface", "ErrorDlgTimeout", "10000"},
    {"UserInterface", "RespondTimeout", "30"},
    {"UserInterface", "EnableSkins", "0"},
    {"UserInterface", "SplashTestMemory", "1"},
};

class ConfigDefaultsTest : public wtest::WinopsTest {
 protected:
  void SetUp() override {
    WinopsTest::SetUp();
    SGW32P& sg = TheSettings();
    sg.m_strInstallFolder = Path("Vorda4");
    sg.m_strSourceFolder = Path("source");
    ASSERT_EQ(os::CreateDirectory(sg.m_strSourceFolder), os::kOk);
    ASSERT_EQ(CreateDirectoryTree(sg.ExpandPath("%RWPATH%")), os::kOk);
    ASSERT_EQ(CreateDirectoryTree(sg.ExpandPath("%SETUPPATH%")), os::kOk);
    m_ini = sg.ExpandPath("%RWPATH%", "vorda4.ini");
    m_sources = sg.ExpandPath(".");
    TheProduct().m_selection.ClearAll();
  }
  void TearDown() override {
    TheProduct().m_selection.ClearAll();
    WinopsTest::TearDown();
  }
  static void Select(const char* name) {
    const int component = FindComponent(name);
    ASSERT_GE(component, 0) << name;
    TheProduct().m_selection.Set(static_cast<std::uint32_t>(component));
  }
  std::string Get(const char* section, const std::string& key) const {
    return os::GetProfileString(m_ini, section, key, "<none>");
  }
  Entries Section(const char* section) const {
    Entries entries;
    for (const std::string& key : os::GetProfileKeys(m_ini, section))
      entries.emplace_back(key, os::GetProfileString(m_ini, section, key, ""));
    return entries;
  }
  std::string m_ini, m_sources;
};

TEST_F(ConfigDefaultsTest, TheTwoWaysOfWritingAKey) {
  const std::string file = Path("x.ini");
  Write(file, "[S]\r\nkey=old\r\nnoequals\r\n; Other=comment\r\n");
  EXPECT_EQ(WriteIniString("S", "KEY", "new", file, false), os::kOk);
  EXPECT_EQ(os::GetProfileString(file, "S", "key", ""), "old");
  EXPECT_EQ(WriteIniString("s", "Key", "new", file, true), os::kOk);
  EXPECT_EQ(os::GetProfileString(file, "S", "key", ""), "new");
  EXPECT_EQ(WriteIniString("S", "noequals", "v", file, false), os::kOk);
  EXPECT_EQ(os::GetProfileString(file, "S", "noequals", ""), "v");
  EXPECT_EQ(WriteIniInt("S", "port", 8080, file), os::kOk);
  EXPECT_EQ(WriteIniInt("S", "port", 80, file), os::kOk);
  EXPECT_EQ(os::GetProfileString(file, "S", "port", ""), "8080");
  EXPECT_TRUE(IniSectionExists("s", file));
  EXPECT_FALSE(IniSectionExists("Empty", file));
  Write(file, "[Empty]\r\n[S]\r\nk=v\r\n");
  EXPECT_FALSE(IniSectionExists("Empty", file));
  EXPECT_FALSE(IniSectionExists("S", Path("none.ini")));
}

TEST_F(ConfigDefaultsTest, AnInstallationWritesTheWholeSetOfDefaults) {
  SGW32P& sg = TheSettings();
  sg.m_strOemId = "acme";
  sg.m_wLanguage = 1033;
  Select("ed_std_res_ws");
  Select("ed_std_lng_1033");
  ASSERT_EQ(WriteInstallDefaults(), 0u);

  Entries languages = kLanguages;
  languages.emplace_back("Engine", "1033");
  EXPECT_EQ(Section("Languages"), languages);
  EXPECT_EQ(Get("Common", "ApprovedPerson"), sg.m_strRegisteredOwner);
  EXPECT_EQ(Get("Common", "ApprovedFirm"), sg.m_strRegisteredOrganization);
  EXPECT_EQ(Get("Common", "ProductVersion"), "4.8");
  EXPECT_EQ(Get("Common", "VersionLabel"), "Nov2008");
  for (const Default& d : kInstallDefaults) EXPECT_EQ(Get(d.section, d.key), d.value) << d.key;
  EXPECT_EQ(Get("Server", "ManageEngines30"), "<none>");
  EXPECT_EQ(Get("WebScanner", "AutoRedirect"), "1");
  EXPECT_EQ(Get("WebScanner", "HttpRedirectPort"), "80");
  EXPECT_EQ(Get("WebScanner", "LoadIsapiFilters"), "1");
  EXPECT_EQ(Get("WebScanner", "ISAPIFilter1"), "zohWsFtr.dll");
  EXPECT_EQ(Get("UserInterface", "StartWithSkin"), "0");
  // The links of every language, in their order, after the defaults.
  std::vector<std::string> keys;
  for (const auto& [key, value] : Section("UserInterface"))
    if (key.rfind("HomePage", 0) == 0 || key.rfind("UserForum", 0) == 0 ||
        key.rfind("Support", 0) == 0)
      keys.push_back(key);
  std::vector<std::string> expected;
  for (const char* id : kLinkOrder)
    for (const char* prefix : {"HomePage", "UserForum", "Support"})
      expected.push_back(std::string(prefix) + id);
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(Get("UserInterface", "HomePage041B"), "http://www.merak.com");
  EXPECT_EQ(Get("UserInterface", "UserForum041B"), "http://forum.merak.cz");
  EXPECT_EQ(Get("UserInterface", "Support0405"), "podpora@merak.cz");
  EXPECT_EQ(Get("UserInterface", "UserForum0409"), "http://forum.merak.com");
  EXPECT_EQ(Get("UserInterface", "Support0816"), "support@merak.com");
  EXPECT_EQ(
      Section("UserInterface").back(),
      std::make_pair(std::string("UpdateLink"), std::string("/go.php?verb=push-service&lang=ENG")));
  EXPECT_EQ(os::GetProfileString(sg.ExpandPath("%ROPATH%", "oem.ini"), "Oem", "Vendor", ""),
            "acme");
}

TEST_F(ConfigDefaultsTest, AReinstallationResetsTheDefaultsUnlessAnAdministratorPreparedIt) {
  Select("ed_std_res_ws");
  Select("ed_std_skins");
  Write(m_ini,
        "[Common]\r\nDatabase=MSDE\r\n[WebScanner]\r\nHttpRedirectPort=8080\r\n"
        "[UserInterface]\r\nHomePage0405=http://intranet\r\nStartWithSkin=1\r\n");
  ASSERT_EQ(WriteInstallDefaults(), 0u);
  EXPECT_EQ(Get("Common", "Database"), "SQLT");
  EXPECT_EQ(Get("WebScanner", "HttpRedirectPort"), "8080");
  EXPECT_EQ(Get("UserInterface", "HomePage0405"), "http://intranet");
  EXPECT_EQ(Get("UserInterface", "StartWithSkin"), "1");  // the skins are selected
  EXPECT_EQ(os::GetProfileString(TheSettings().ExpandPath("%ROPATH%", "oem.ini"), "Oem", "Vendor",
                                 "<none>"),
            "<none>");

  // An administrator's admin.ini beside the setup program.
  Write(JoinPath(m_sources, "admin.ini"), "[Admin]\r\nSilentInstallation=1\r\n");
  Write(m_ini, "[Common]\r\nDatabase=MSDE\r\n");
  TheProduct().m_selection.ClearAll();
  ASSERT_EQ(WriteInstallDefaults(), 0u);
  EXPECT_EQ(Get("Common", "Database"), "MSDE");
  EXPECT_EQ(Get("Common", "Enterprise"), "0");
  EXPECT_EQ(Get("UserInterface", "StartWithSkin"), "0");
  (void)os::DeleteFile(JoinPath(m_sources, "admin.ini"));
}

TEST_F(ConfigDefaultsTest, TheEngineLanguageOfTheSelection) {
  struct Case {
    std::uint16_t runLanguage;
    std::vector<const char*> components;
    const char* engine;
  };
  const Case cases[] = {
      {1033, {"ed_std_lng_1031"}, "1031"},
      {1033, {"ed_std_lng_1031", "ed_std_lng_1033"}, "1033"},
      {3082, {"ed_std_lng_3082"}, "1034"},
      {1029, {}, "1029"},
  };
  for (const Case& c : cases) {
    TheSettings().m_wLanguage = c.runLanguage;
    TheProduct().m_selection.ClearAll();
    for (const char* name : c.components) Select(name);
    ASSERT_EQ(WriteInstallDefaults(), 0u);
    EXPECT_EQ(Get("Languages", "Engine"), c.engine) << c.runLanguage;
  }
}

TEST_F(ConfigDefaultsTest, AnUpdateAddsTheNewKeysAndKeepsTheUsersValues) {
  Select("ed_std_res_ws");
  ASSERT_EQ(WriteInstallDefaults(), 0u);
  // What the user and an older build left.
  ASSERT_TRUE(os::WriteProfileString(m_ini, "Common", "Enterprise", "1"));
  ASSERT_TRUE(os::WriteProfileString(m_ini, "Common", "Database", "MSDE"));
  ASSERT_TRUE(os::WriteProfileString(m_ini, "Common", "ProductVersion", "4.7"));
  ASSERT_TRUE(os::WriteProfileString(m_ini, "Communication", "ProblemEmail", "me@example.com"));
  ASSERT_TRUE(os::WriteProfileString(m_ini, "Languages", "0405", "Cesky"));
  ASSERT_TRUE(os::WriteProfileString(m_ini, "WebScanner", "HttpRedirectPort", "8080"));
  ASSERT_TRUE(os::WriteProfileString(m_ini, "UserInterface", "SplashTestMemory", std::nullopt));
  ASSERT_TRUE(os::WriteProfileString(m_ini, "UserInterface", "ShowSplash", "0"));
  ASSERT_TRUE(os::WriteProfileString(m_ini, "UserInterface", "UserForum0409", std::nullopt));
  ASSERT_TRUE(os::WriteProfileString(m_ini, "UserInterface", "HomePage0407", "http://intranet"));
  ASSERT_TRUE(os::WriteProfileString(m_ini, "UserInterface", "StartWithSkin", "1"));
  ASSERT_EQ(WriteUpdateDefaults(), 0u);
  EXPECT_EQ(Get("Common", "Enterprise"), "0");
  EXPECT_EQ(Get("Common", "Database"), "MSDE");
  EXPECT_EQ(Get("Common", "ProductVersion"), "4.8");
  EXPECT_EQ(Get("Communication", "ProblemEmail"), "support@merak.com");
  EXPECT_EQ(Get("Languages", "0405"), "Czech");
  EXPECT_EQ(Get("Server", "ManageEngines30"), "1");
  EXPECT_EQ(Get("WebScanner", "HttpRedirectPort"), "8080");
  EXPECT_EQ(Get("UserInterface", "SplashTestMemory"), "0");
  EXPECT_EQ(Get("UserInterface", "ShowSplash"), "<none>");
  EXPECT_EQ(Get("UserInterface", "UserForum0409"), "http://forum.merak.com");
  EXPECT_EQ(Get("UserInterface", "HomePage0407"), "http://intranet");
  EXPECT_EQ(Get("UserInterface", "StartWithSkin"), "0");

  // A splash key that is there already stays; the old one goes.
  ASSERT_TRUE(os::WriteProfileString(m_ini, "UserInterface", "ShowSplash", "1"));
  ASSERT_EQ(WriteUpdateDefaults(), 0u);
  EXPECT_EQ(Get("UserInterface", "SplashTestMemory"), "0");
  EXPECT_EQ(Get("UserInterface", "ShowSplash"), "<none>");
}

}  // namespace
