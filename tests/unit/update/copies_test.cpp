// What an installation copies into the setup folder from where it found its
// descriptions, and the administrator's files it brings along.
#include "engine_fixture.h"
#include "os/file.h"
#include "os/ini.h"
#include "os/security.h"
#include "support/test_machine.h"
#include "winops/base/path.h"
#include "winops/file_ops.h"

namespace {

using etest::EngineTest;

// Sets up an installation whose descriptions lie in the temporary folder, apart from the setup
// folder that CopyFromSource fills. A test first puts files in place with Offer, then runs the
// engine and compares the result with the mirror.
class CopiesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Sg().m_dwOperation = INST_OP_INSTALL;
    Sg().m_bAlreadyInstalled = false;
    LoadVersion(3);
    // Where an installation found its descriptions: the temporary folder.
    m_from = Sg().ExpandPath("%TEMP%");
    Engine().m_strDescriptionFolder = m_from;
  }
  // Puts the mirror's file in the source folder and deletes any copy in the setup folder, so that
  // a file found there afterwards must have come from the engine.
  void Offer(const std::string& name) {
    ASSERT_EQ(os::CopyFile(Mirror(name), JoinPath(m_from, name), false), os::kOk) << name;
    os::DeleteFile(Setup(name));
  }
  // The names follow the loaded model: the product description, the server list and one
  // description for each part the model has. Types without a part give a null pointer and are
  // passed over.
  std::vector<std::string> Descriptions() {
    std::vector<std::string> names = {ProductDescriptionName(), "servers.def"};
    for (int type = 0; type < kPartTypeCount; ++type)
      if (const PartInfo* part = Model().Part(type))
        names.push_back(PartDescriptionName(part->m_strInstalledName,
                                            static_cast<std::uint32_t>(part->m_nInstalledVersion)));
    return names;
  }
  std::string m_from;
};

TEST_F(CopiesTest, TheDescriptionsAndForALocalSourceTheSetupPackages) {
  for (const std::string& name : Descriptions()) Offer(name);
  Offer("servers_mirror.def");
  // The packages are not offered yet and still the copy succeeds, since this source does not ask
  // for them.
  ASSERT_EQ(Engine().CopyFromSource(), 0u) << LogText();
  for (const std::string& name : Descriptions())
    EXPECT_EQ(Read(Setup(name)), Read(Mirror(name))) << name;
  EXPECT_TRUE(FileExists(Setup("servers_mirror.def")));
  EXPECT_FALSE(
      FileExists(Setup(FullName(kPackageSetup))));  // over the Internet the packages come later

  // A local source brings the setup program's packages; without their
  // information that is a broken source.
  Sg().m_dwDldSrc = DLDSRC_SFX;
  // 2 is the Windows code for a file that was not found.
  EXPECT_EQ(Engine().CopyFromSource(), 2u);  // not offered yet
  Offer(FullName(kPackageSetup));
  Offer(FullName(kPackageUpdlink));
  ASSERT_EQ(Engine().CopyFromSource(), 0u);
  EXPECT_EQ(Read(Setup(FullName(kPackageUpdlink))), Read(Mirror(FullName(kPackageUpdlink))));
  // The package files are still in the source folder here, so the error comes from the missing
  // information alone.
  Model().DeletePackageInfos();
  EXPECT_EQ(Engine().CopyFromSource(), pkg::ERR_BAD_PACKAGE);
}

TEST_F(CopiesTest, OnlyAnInstallationCopiesAndTheMirrorListIsOptional) {
  for (const std::string& name : Descriptions()) Offer(name);
  ASSERT_EQ(Engine().CopyFromSource(), 0u) << LogText();  // no servers_mirror.def anywhere
  EXPECT_FALSE(FileExists(Setup("servers_mirror.def")));
  // The same folder on both sides: nothing to do.
  Engine().m_strDescriptionFolder = Setup();
  EXPECT_EQ(Engine().CopyFromSource(), 0u);
  // With servers.def gone from the source, an update still succeeds because it copies nothing.
  // Switching back to an installation makes the same missing file an error, and the copy made
  // earlier in the setup folder does not stand in for it.
  Sg().m_dwOperation = INST_OP_UPDATE;
  Engine().m_strDescriptionFolder = m_from;
  os::DeleteFile(JoinPath(m_from, "servers.def"));
  EXPECT_EQ(Engine().CopyFromSource(), 0u);
  Sg().m_dwOperation = INST_OP_INSTALL;
  EXPECT_EQ(Engine().CopyFromSource(), 2u);  // a definition that is missing is
}

TEST_F(CopiesTest, TheAdministratorsFiles) {
  const std::string source = Sg().ExpandPath(".");
  // The mirror list is taken from the source folder even when there is no admin.ini beside it.
  Write(JoinPath(source, "servers_mirror.def"), "the mirror list of the administrator");
  EXPECT_EQ(Engine().CopyAdminFiles(), 0u);
  EXPECT_EQ(Read(Setup("servers_mirror.def")), "the mirror list of the administrator");
  EXPECT_FALSE(FileExists(Program("Tasks.xml")));  // no administrator configuration

  // With admin.ini present the other administrator files are tried as well. Tasks.xml does not
  // exist yet: its failure is logged with code 2, but the call returns 0 and mrkResp.dat is still
  // copied.
  Write(JoinPath(source, "admin.ini"), "[Common.setupini]\r\nSpeed=1\r\n");
  Write(JoinPath(source, "mrkResp.dat"), "answers");
  Sg().m_dwRequestedParts = kPartBitProgram;
  EXPECT_EQ(Engine().CopyAdminFiles(), 0u);
  EXPECT_TRUE(Logged("Copy admin file: " + JoinPath(source, "Tasks.xml") + "->" +
                     Program("Tasks.xml") + ", result: 0x00000002"))
      << LogText();
  EXPECT_EQ(Read(Data("mrkResp.dat")), "answers");
  EXPECT_FALSE(FileExists(Data("mrkResp1.dat")));
  // The same call now finds the file, which shows that the earlier failure does not stop a later
  // run. Tasks.xml goes to the program folder, while mrkResp.dat went to the data folder.
  Write(JoinPath(source, "Tasks.xml"), "<tasks/>");
  EXPECT_EQ(Engine().CopyAdminFiles(), 0u);
  EXPECT_EQ(Read(Program("Tasks.xml")), "<tasks/>");
}

// The folders are made; the data folder takes every user's own files, and
// the setup folder, where the update service runs setup from, nobody's but
// the administrators'. Wine keeps no access lists: there the folders are
// made and stay usable.
TEST_F(CopiesTest, TheProductFoldersTheOpenDataFolderAndTheClosedSetupFolder) {
  for (const char* folder : {"%ROPATH%", "%RWPATH%", "%SETUPPATH%"})
    vtest::RemoveFolderTree(Sg().ExpandPath(folder));
  Engine().EnsureFolders();
  for (const char* folder : {"%ROPATH%", "%RWPATH%", "%SETUPPATH%"})
    EXPECT_TRUE(IsDirectory(Sg().ExpandPath(folder))) << folder;
  EXPECT_EQ(os::WriteWholeFile(Data("mine.dat"), "x"), os::kOk);
  EXPECT_TRUE(os::WriteProfileString(Setup("setup.ini"), "Common", "GUID", "x"));
  if (!vtest::IsHost()) return;
  {
    vtest::AsOrdinaryUser user;
    EXPECT_EQ(os::WriteWholeFile(Data("his.dat"), "x"), os::kOk);
    EXPECT_EQ(os::WriteWholeFile(Setup("his.dat"), "x"), os::kErrorAccessDenied);
    EXPECT_FALSE(os::WriteProfileString(Setup("admin.ini"), "Admin", "CmdLine", "/savelog x"));
    EXPECT_FALSE(os::WriteProfileString(Setup("setup.ini"), "Common", "GUID", "y"));
    EXPECT_EQ(os::CreateDirectory(Setup("Sfx")), os::kErrorAccessDenied);
  }
  // A portable copy keeps the folder it was given.
  vtest::RemoveFolderTree(Setup());
  Sg().m_bZeroFootprint = true;
  Engine().EnsureFolders();
  vtest::AsOrdinaryUser user;
  EXPECT_TRUE(os::WriteProfileString(Setup("setup.ini"), "Common", "ZeroFootprint", "1"));
}

}  // namespace
