// The product model in the settings record: the selection and part versions
// of setup.ini, admin.ini's package list, the upgrade steps of older
// installations and the edition's hooks.
#include <gtest/gtest.h>

#include "build_info/build_info.h"
#include "os/file.h"
#include "os/ini.h"
#include "os/registry.h"
#include "os/system.h"
#include "product/product.h"
#include "product_test_support.h"
#include "settings/settings_record.h"
#include "support/test_machine.h"
#include "winops/base/registry_ops.h"

namespace {

// Runs the settings record against real ini files, description packages and a registry key, then
// checks the run-wide product or the files written. The fixture gives each test its own install
// folder and resets the product, because loading settings changes that shared object and a later
// test would see the result. Tests write their input files first, then call the load or save
// method, since these read the disk at the time of the call. The edition test works on a product
// of its own and takes from the record only the context that carries the hooks.
std::uint32_t C(const char* name) { return static_cast<std::uint32_t>(FindComponent(name)); }

class ProductSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = vtest::ScratchFolder();
    // The process id keeps the registry keys of test processes running side by side apart, and
    // lets TearDown delete the whole tree under this id.
    m_oem = "ProductTest" + std::to_string(os::CurrentProcessId());
    m_sg.m_strOemId = m_oem;
    m_sg.ReadInstalledVersion();
    // Both folders are assigned after ReadInstalledVersion, so these values hold whatever that
    // call may have stored in them.
    m_sg.m_strInstallFolder = m_folder;
    m_sg.m_strSourceFolder = m_folder + "\\sfx";
    for (const char* sub : {"\\sfx", "\\Setup", "\\DATA"}) os::CreateDirectory(m_folder + sub);
    SetRegString(os::RegRoot::kLocalMachine, m_sg.m_strProductKey, "Vorda4ProgramFolder", m_folder,
                 false);
    // The run-wide product state starts afresh for every test.
    Product& product = TheProduct();
    product.m_selection.ClearAll();
    product.m_excluded.ClearAll();
    product.DeletePackageInfos();
    for (int type = 0; type < kPartTypeCount; ++type) {
      if (PartInfo* part = product.Part(type)) {
        // A default PartInfo drops names, versions and times left by an earlier test. The type and
        // the package range are copied over because they tie the part to the built-in tables and
        // are not filled in again here.
        PartInfo fresh;
        fresh.m_nType = part->m_nType;
        fresh.m_dwFirstPackage = part->m_dwFirstPackage;
        fresh.m_dwPackageCount = part->m_dwPackageCount;
        *part = fresh;
      }
    }
  }
  void TearDown() override {
    DeleteRegKeyTree(os::RegRoot::kLocalMachine, "Software\\Merak Software\\Vorda\\" + m_oem);
  }
  void Write(const std::string& relative, const std::string& text) {
    ASSERT_EQ(os::WriteWholeFile(m_folder + "\\" + relative, text), os::kOk);
  }
  std::string SetupIni() const { return m_folder + "\\Setup\\setup.ini"; }
  std::string Ini(const std::string& file, const char* section, const std::string& key) {
    return os::GetProfileString(file, section, key, "<none>");
  }

  std::string m_folder, m_oem;
  SGW32P m_sg;
};

TEST_F(ProductSettingsTest, LoadSettingsRestoresGroupsAndInstalledParts) {
  Write("Setup\\setup.ini",
        "[Groups]\r\nGroup1=ED_STD_RES_MAI\r\nGroup2=ed_std_nothing\r\nGroup3=ed_std_cfg\r\n"
        "Group4=\r\nGroup5=ed_std_cmd\r\n"
        "[Parts]\r\npart.program=prg_ed_std-514\r\npart.news=news_ed_std-2\r\n");
  // One text record is enough here: the load only needs the descriptions to be present under the
  // right names.
  vpumake::RecordWriter note;
  note.AddText("NOTE", "description");
  vtest::WriteDescription(m_folder + "\\Setup\\part-prg_ed_std-514.vpu", note);
  vtest::WriteDescription(m_folder + "\\Setup\\part-vps_ed_std-811170a.vpu", note);
  m_sg.LoadSettings();
  const Product& product = TheProduct();
  // The file spells this name in upper case, so groups are matched without regard to case.
  EXPECT_TRUE(product.m_selection.Test(C("ed_std_res_mai")));
  EXPECT_TRUE(product.m_selection.Test(C("ed_std_res_std")));  // required
  EXPECT_FALSE(product.m_selection.Test(C("ed_std_cfg")));     // never restored
  EXPECT_FALSE(product.m_selection.Test(C("ed_std_cmd")));     // after the empty value
  EXPECT_EQ(product.Part(PART_PROGRAM)->m_strInstalledName, "prg_ed_std");
  // The value is split into name and version, and the version is read as hexadecimal: 514 is
  // 0x514, not decimal 514.
  EXPECT_EQ(product.Part(PART_PROGRAM)->m_nInstalledVersion, 0x514);
  // No value: the part's name, then the folder scan.
  EXPECT_EQ(product.Part(PART_VPS)->m_strInstalledName, "vps_ed_std");
  EXPECT_EQ(product.Part(PART_VPS)->m_nInstalledVersion, 0x811170A);
  // A value whose description is missing, and nothing to guess from.
  EXPECT_EQ(product.Part(PART_NEWS)->m_nInstalledVersion, -1);
  // Neither setup.ini nor the folder mentions the setup part; its version is that of the running
  // build.
  EXPECT_EQ(product.Part(PART_SETUP)->m_nInstalledVersion, SETUP_BUILD);
}

TEST_F(ProductSettingsTest, AdminIniGroupsAreSelectedToo) {
  // With this source, admin.ini is taken from the source folder, m_folder\sfx, so it must be set
  // before the load.
  m_sg.m_dwDldSrc = DLDSRC_SFX;
  Write("sfx\\admin.ini", "[Groups.setupini]\r\nGroup1=ed_std_res_ws\r\nGroup2=ed_std_x64\r\n");
  m_sg.LoadAdminIni();
  EXPECT_TRUE(TheProduct().m_selection.Test(C("ed_std_res_ws")));
  EXPECT_TRUE(TheProduct().m_selection.Test(C("ed_std_x64")));
  // The file does not list ed_std_shx; it comes in along with the listed components.
  EXPECT_TRUE(TheProduct().m_selection.Test(C("ed_std_shx")));
}

TEST_F(ProductSettingsTest, SaveSetupIniWritesGroupsAndPartVersions) {
  Write("Setup\\setup.ini",
        "[Groups]\r\nGroup1=old\r\nGroup2=old\r\nGroup3=old\r\nGroup4=old\r\nGroup5=kept\r\n");
  Product& product = TheProduct();
  for (const char* name : {"ed_std_cmd", "ed_std_core", "ed_std_cfg", "ed_std_engine"})
    product.m_selection.Set(C(name));
  // The program's newer description was fetched (and is the one in use),
  // but its files are not installed yet: "Parts" keeps what is installed.
  PartInfo& program = *product.Part(PART_PROGRAM);
  program.m_strRecordedName = "prg_ed_std";
  program.m_nRecordedVersion = 0x50A;
  program.m_strInstalledName = "prg_ed_std";
  program.m_nInstalledVersion = 0x51E;
  program.m_strAvailableName = "prg_ed_std";
  program.m_nAvailableVersion = 0x51E;
  program.m_dwFtim = 1232064000;
  PartInfo& vps = *product.Part(PART_VPS);
  vps.m_strRecordedName = "vps_ed_std";
  vps.m_nRecordedVersion = -1;
  vps.m_strInstalledName = "vps_ed_std";
  vps.m_nInstalledVersion = 0x8121501;
  const std::size_t from = TheLog().Entries().size();
  ASSERT_EQ(m_sg.SaveSetupIni(), 0u);
  const std::string ini = SetupIni();
  EXPECT_EQ(Ini(ini, "Groups", "Group1"), "ed_std_core");
  EXPECT_EQ(Ini(ini, "Groups", "Group2"), "ed_std_engine");
  EXPECT_EQ(Ini(ini, "Groups", "Group3"), "ed_std_cmd");
  EXPECT_EQ(Ini(ini, "Groups", "Group4"), "");
  EXPECT_EQ(Ini(ini, "Groups", "Group5"), "kept");
  EXPECT_EQ(Ini(ini, "Parts", "part.program"), "prg_ed_std-50a");
  EXPECT_EQ(Ini(ini, "PartsLatest", "part.program"), "prg_ed_std-51e");
  EXPECT_EQ(Ini(ini, "PartsLatestTimes", "part.program"), "1232064000");
  EXPECT_EQ(Ini(ini, "Parts", "part.vps"), "<none>");
  EXPECT_EQ(Ini(ini, "PartsLatestTimes", "part.vps"), "0");
  EXPECT_TRUE(vtest::Logged(from, "Skipping write of invalid part ver 'vps'!"));
  EXPECT_TRUE(vtest::Logged(from, "Skipping write of invalid latest part ver 'vps'!"));
  // What was written is read back the same way.
  product.m_selection.ClearAll();
  m_sg.LoadGroups("Groups", ini);
  EXPECT_TRUE(product.m_selection.Test(C("ed_std_cmd")));
  EXPECT_FALSE(product.m_selection.Test(C("ed_std_cfg")));
}

TEST_F(ProductSettingsTest, PackageListOfAdminIni) {
  Product& product = TheProduct();
  vpumake::RecordWriter part;
  auto package = [](const char* name, std::uint32_t version) {
    vpumake::RecordWriter p;
    // The first number of VERS is the package's version, which later appears in the file name; the
    // test does not look at the other three.
    p.AddText("NAME", name).AddU32List("VERS", {version, 100, 1, 2});
    return p;
  };
  part.AddNested("PACK", package("ed_std_core", 0x51E))
      .AddNested("PACK", package("ed_std_drv", 0x514));
  const std::string setup = m_folder + "\\Setup";
  vtest::WriteDescription(setup + "\\part-prg_ed_std-51e.vpu", part);
  PartInfo& program = *product.Part(PART_PROGRAM);
  program.m_strInstalledName = program.m_strAvailableName = "prg_ed_std";
  program.m_nInstalledVersion = program.m_nAvailableVersion = 0x51E;
  // The package versions used in the list come from this description, so it must be loaded before
  // WritePackageList. The name and version set above lead to part-prg_ed_std-51e.vpu.
  ASSERT_EQ(product.LoadPartVpu(program, m_sg.ProductEnvironment()), 0u);
  // This part has no description loaded; its available name and version are enough to put its
  // description file on the list.
  product.Part(PART_VPS)->m_strAvailableName = "vps_ed_std";
  product.Part(PART_VPS)->m_nAvailableVersion = 0x9011502;
  BitSet packages(kPackageCount);
  // Bits are package indices: 2 is ed_std_core and 4 is ed_std_drv.
  packages.Set(2);
  packages.Set(4);
  packages.Set(3);  // no information loaded: left out
  m_sg.WritePackageList(packages);
  const std::string admin = m_sg.AdminIniPath();
  const char* expected[] = {"ed_std_core-51e.vpu",
                            "ed_std_drv-514.vpu",
                            "part-prg_ed_std-51e.vpu",
                            "part-vps_ed_std-9011502.vpu",
                            "prod-ed_std.vpu",
                            "servers.def",
                            ""};
  for (std::size_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(Ini(admin, "Packages", "Package" + std::to_string(i + 1)), expected[i]) << i;
}

TEST_F(ProductSettingsTest, UpgradeStepsOfAnOlderInstallation) {
  Write("DATA\\vorda4.ini", "[MailScanner]\r\nPopListen=127.0.0.1:8110\r\n");
  m_sg.m_bAlreadyInstalled = true;
  // There is no setup.ini in this test, so whatever is selected after the load comes from the
  // upgrade steps for an old version below this build.
  m_sg.m_nOldVersion = 517;
  m_sg.LoadSettings();
  const Product& product = TheProduct();
  EXPECT_TRUE(product.m_selection.Test(70));
  EXPECT_TRUE(product.m_selection.Test(72));
  EXPECT_TRUE(product.m_selection.Test(77));
  const std::string vorda = m_folder + "\\DATA\\vorda4.ini";
  // A listener the user already set keeps its port 8110; only the missing entries are filled in
  // with their default ports.
  EXPECT_EQ(Ini(vorda, "MailScanner", "PopListen"), "127.0.0.1:8110");
  EXPECT_EQ(Ini(vorda, "MailScanner", "SmtpListen"), "127.0.0.1:25");
  EXPECT_EQ(Ini(vorda, "MailScanner", "ImapListen"), "127.0.0.1:143");
}

TEST_F(ProductSettingsTest, NoUpgradeStepsForThisBuildOrWithAdminIni) {
  m_sg.m_bAlreadyInstalled = true;
  m_sg.m_nOldVersion = SETUP_BUILD;
  m_sg.LoadSettings();
  EXPECT_FALSE(TheProduct().m_selection.Any());
  // The old version now calls for the steps again, so the empty selection below is owed to
  // admin.ini alone.
  m_sg.m_nOldVersion = 517;
  // SetUp does not create this subfolder, and Write fails without it.
  os::CreateDirectory(m_folder + "\\Setup\\admin");
  Write("Setup\\admin\\admin.ini", "[Admin]\r\nCmdLine=/silent\r\n");
  m_sg.LoadSettings();
  EXPECT_FALSE(TheProduct().m_selection.Any());
  EXPECT_EQ(Ini(m_folder + "\\DATA\\vorda4.ini", "MailScanner", "SmtpListen"), "<none>");
}

TEST_F(ProductSettingsTest, EditionHooks) {
  Product product;
  const ProductContext context = m_sg.ProductEnvironment();
  EXPECT_EQ(context.m_strSetupFolder, m_folder + "\\Setup");
  EXPECT_EQ(context.m_strUnknownVersion, "<unknown>");
  // Flag 0x20 goes unless the component carries 0x40 or 0x2000.
  BitSet set(kComponentCount);
  product.SelectComponent(set, C("ed_std_res_std"), context);
  product.SelectComponent(set, C("ed_std_res_scr"), context);
  // Selecting runs the hook that adjusts the flags: the standard shield has neither of the two
  // bits and loses 0x20, the script scanner keeps it.
  EXPECT_EQ(product.ComponentFlags(C("ed_std_res_std")) & 0x20, 0u);
  EXPECT_EQ(product.ComponentFlags(C("ed_std_res_scr")) & 0x20, 0x20u);
  // The shared resident engine stays beside the standard shield or the script scanner.
  product.DeselectComponent(set, C("ed_std_res_std"), context);
  // Component 5 stays while the script scanner is selected and goes once that is deselected as
  // well.
  EXPECT_TRUE(set.Test(5));
  product.DeselectComponent(set, C("ed_std_res_scr"), context);
  EXPECT_FALSE(set.Test(5));

  // Nor does it go from under a selected component that requires it.
  for (const char* name : {"ed_std_res_isa", "ed_std_res_ns", "ed_std_rdr", "ed_std_domino",
                           "ed_std_exch", "ed_std_home", "ed_std_res_ws"}) {
    SCOPED_TRACE(name);
    // A fresh set for each name, so that no component from the previous round can hold component 5
    // in place.
    BitSet chosen(kComponentCount);
    product.SelectComponent(chosen, C("ed_std_res_std"), context);
    product.SelectComponent(chosen, C(name), context);
    ASSERT_TRUE(chosen.Test(5));
    // With the standard shield gone, only the named component still holds component 5. Deselecting
    // that one too must then release it.
    product.DeselectComponent(chosen, C("ed_std_res_std"), context);
    EXPECT_TRUE(chosen.Test(C(name)));
    EXPECT_TRUE(chosen.Test(5));
    product.DeselectComponent(chosen, C(name), context);
    EXPECT_FALSE(chosen.Test(5));
  }
}

TEST_F(ProductSettingsTest, LanguageComponents) {
  m_sg.m_wLanguage = 1033;
  BitSet set(kComponentCount);
  set.Set(C("ed_std_core"));
  // A language component for another language does not count: the record's language is 1033, so
  // only ed_std_lng_1033 turns the answer to true.
  set.Set(C("ed_std_lng_1031"));
  EXPECT_FALSE(m_sg.AnyLanguageComponentSelected(set));
  set.Set(C("ed_std_lng_1033"));
  EXPECT_TRUE(m_sg.AnyLanguageComponentSelected(set));
}

}  // namespace
