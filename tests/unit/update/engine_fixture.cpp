/*
 * Builds the world the update engine's tests run in and answers the engine's file requests from a
 * folder instead of a server. UseMachine resets the shared settings, log and deferred lists, lays
 * out the product folders in a scratch folder, then creates a Product and an UpdateEngine that
 * fetches through m_source. Tests go on to load descriptions with LoadVersion and copy the
 * packages these name, or build a synthetic version history with MakeChain. TearDown clears the
 * shared state again and deletes what a test added to the system folder.
 */
#include "engine_fixture.h"

#include <cstring>

#include "maker.h"
#include "os/file.h"
#include "pkg/signature.h"
#include "records.h"
#include "support/test_machine.h"
#include "winops/base/path.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"

namespace etest {

// The request is noted before anything can fail, so m_requests also holds fetches that were
// answered with an error. An entry in m_failures wins over a file that exists.
std::uint32_t FolderSource::GetFileWithRetry(std::string_view localPath,
                                             std::string_view remoteName, std::uint32_t,
                                             bool verify, int mode, std::uint32_t maxTries) {
  const std::string name(remoteName), local(localPath);
  m_requests.push_back({name, maxTries});
  // Cleared per call, so an injected failure does not pass for a 404 even when its code is
  // kErrorDownload.
  m_bNotFound = false;
  if (auto failure = m_failures.find(name); failure != m_failures.end()) return failure->second;
  const std::string source = JoinPath(m_strFolder, name);
  if (!os::PathExists(source)) {
    m_bNotFound = true;
    return kErrorDownload;
  }
  if (os::Error error = os::CopyFile(source, local, false)) return error;
  if (verify) {
    // The copy already lies at its destination when it is checked, so a rejected one has to be
    // deleted. Its bytes stay out of m_qwBytes, which grows only past this point.
    if (pkg::Result result = pkg::DSA_FileVerify(local, mode, nullptr)) {
      os::DeleteFile(local);
      return result;
    }
  }
  std::uint64_t size = 0;
  os::GetFileSize(local, &size);
  m_qwBytes += size;
  return 0;
}

std::uint32_t FolderSource::GetNewerStampedFile(std::string_view localPath,
                                                std::string_view remoteName, int mode,
                                                const char* commentPrefix, std::uint32_t maxTries) {
  std::uint32_t local = 0, remote = 0;
  const std::string source = JoinPath(m_strFolder, remoteName);
  // Equal write times return before the request is noted. Any difference leads to a fetch, even
  // when the local file is the newer one.
  if (os::GetFileWriteTime(localPath, &local) == os::kOk &&
      os::GetFileWriteTime(source, &remote) == os::kOk && local == remote)
    return 0;
  m_requests.push_back({std::string(remoteName), maxTries});
  if (auto failure = m_failures.find(std::string(remoteName)); failure != m_failures.end())
    return failure->second;
  if (!os::PathExists(source)) return kErrorDownload;
  if (os::Error error = os::CopyFile(source, localPath, false)) return error;
  if (pkg::DSA_FileVerify(localPath, mode, commentPrefix) != 0) {
    os::DeleteFile(localPath);
    return 0x20000011;
  }
  return 0;
}

std::uint32_t FolderSource::GetNewerSizedFile(std::string_view localPath,
                                              std::string_view remoteName,
                                              std::uint32_t expectedSize,
                                              const std::uint8_t* expectedSignature, int mode,
                                              std::uint32_t maxTries) {
  // Without an expected size there is nothing to compare, so the stamp decides.
  if (expectedSize == 0) return GetNewerStampedFile(localPath, remoteName, mode, nullptr, maxTries);
  std::uint64_t size = 0;
  if (os::GetFileSize(localPath, &size) == os::kOk && size == expectedSize &&
      pkg::DSA_FileVerifyWithSigCompare(localPath, expectedSignature, mode, nullptr) == 0)
    return 0;
  if (std::uint32_t result =
          GetFileWithRetry(localPath, remoteName, expectedSize, true, mode, maxTries))
    return result;
  // GetFileWithRetry has only checked the file's own signature. Comparing it with
  // expectedSignature also refuses a correctly signed package of another version.
  if (pkg::DSA_FileVerifyWithSigCompare(localPath, expectedSignature, mode, nullptr) != 0) {
    os::DeleteFile(localPath);
    return 0x20000011;
  }
  return 0;
}

// productVersion must be 1 to 3, as the index is not checked. VersionOf(3) reads row 2 and gives
// program 0x51E and news 3.
const ProductVersion& VersionOf(std::uint32_t productVersion) {
  static const ProductVersion kVersions[] = {
      {0x50A, 0x0811170A, 1, 0x50A}, {0x514, 0x08121501, 2, 0x514}, {0x51E, 0x09011502, 3, 0x51E}};
  return kVersions[productVersion - 1];
}

void EngineTest::SetUp() {
  UseMachine("");
  // The engine already holds the address of m_source, so the folder can be set after UseMachine.
  m_source.SetFolder(Mirror());
  ASSERT_TRUE(os::DirectoryExists(Mirror())) << Mirror() << " (made by the test fixture)";
}

void EngineTest::TearDown() {
  TheDeferredRenameList().clear();
  TheDeferredDeleteList().clear();
  // Files the tests put into the machine's system folder, and only those.
  for (const FileEntry& file : FileTable()) {
    // Comparing five characters also matches subfolders of %SYS%. The paths need the test's
    // settings record, which is why that is reset last.
    if (std::strncmp(file.m_pszFolder, "%SYS%", 5) != 0) continue;
    const std::string path = Sg().ExpandPath(file.m_pszFolder, file.m_pszName);
    if (m_systemFilesBefore.count(path)) continue;
    // Windows refuses to delete a read-only file. The results are ignored because a test need not
    // have installed this file.
    os::SetFileAttributes(path, os::kAttrNormal);
    os::DeleteFile(path);
  }
  // The engine was built on the product and the settings record, so it goes before both.
  m_engine.reset();
  m_product.reset();
  TheSettings() = SGW32P();
}

// A test may call this again to switch machines. Product, engine and settings then start afresh,
// so descriptions and selections have to be loaded again.
void EngineTest::UseMachine(const std::string& machineIni) {
  vtest::ConfigureMachine(machineIni);
  TheSettings() = SGW32P();
  TheDeferredRenameList().clear();
  TheDeferredDeleteList().clear();
  TheLog().ClearEntries();
  m_dir = vtest::ScratchFolder();
  SGW32P& sg = Sg();
  sg.m_strInstallFolder = m_dir + "\\Vorda4";
  sg.m_strTempFolder = m_dir + "\\temp";
  sg.m_strSourceFolder = m_dir + "\\source";
  sg.m_bAlreadyInstalled = true;
  sg.m_dwOperation = INST_OP_UPDATE;
  sg.m_dwDldSrc = DLDSRC_INET;
  sg.m_bNoLog = true;
  for (const char* folder : {"%SETUPPATH%", "%RWPATH%", "%ROPATH%", "%TEMP%", "."})
    ASSERT_EQ(CreateDirectoryTree(sg.ExpandPath(folder)), os::kOk) << folder;
  m_product = std::make_unique<Product>();
  // The test machine's own OleAcc.dll (Wine has one) would select its
  // component and be replaced: the component stays out of every test.
  m_product->m_excluded.Set(static_cast<std::uint32_t>(FindComponent("ed_std_oleacc")));
  m_engine = std::make_unique<UpdateEngine>(sg, *m_product);
  m_systemFilesBefore.clear();
  for (const FileEntry& file : FileTable())
    if (std::strncmp(file.m_pszFolder, "%SYS%", 5) == 0) {
      const std::string path = sg.ExpandPath(file.m_pszFolder, file.m_pszName);
      if (os::PathExists(path)) m_systemFilesBefore.insert(path);
    }
  m_engine->SetSource(&m_source);
}

std::string EngineTest::Mirror(const std::string& name) const {
  // <build>\bin\vpumake → <build>\test-data\mirror-1-3
  std::string folder =
      FolderOf(FolderOf(vtest::ToolProgram("vpumake"))) + "\\test-data\\mirror-1-3";
  return name.empty() ? folder : JoinPath(folder, name);
}

std::string EngineTest::Setup(const std::string& name) const {
  return TheSettings().ExpandPath("%SETUPPATH%", name);
}
std::string EngineTest::Data(const std::string& name) const {
  return TheSettings().ExpandPath("%RWPATH%", name);
}
std::string EngineTest::Program(const std::string& name) const {
  return TheSettings().ExpandPath("%ROPATH%", name);
}

void EngineTest::FromMirror(const std::string& name) {
  ASSERT_EQ(os::CopyFile(Mirror(name), Setup(name), false), os::kOk) << name;
}

// Installed and available versions are set alike. Packages already in the setup folder stay, so
// LoadVersion(1), a package copy and LoadVersion(3) leave old packages under newer descriptions,
// the starting point of an update.
void EngineTest::LoadVersion(std::uint32_t productVersion) {
  const ProductVersion& v = VersionOf(productVersion);
  const struct {
    int type;
    const char* name;
    std::uint32_t version;
  } parts[] = {{PART_PROGRAM, "prg_ed_std", v.program},
               {PART_VPS, "vps_ed_std", v.vps},
               {PART_NEWS, "news_ed_std", v.news},
               {PART_SETUP, "setup_ed_std", v.setup}};
  for (const auto& p : parts) {
    FromMirror(PartDescriptionName(p.name, p.version));
    PartInfo& part = *Model().Part(p.type);
    part.m_strInstalledName = part.m_strAvailableName = p.name;
    part.m_nInstalledVersion = part.m_nAvailableVersion = static_cast<std::int32_t>(p.version);
  }
  ASSERT_EQ(Model().LoadAllPartsVpus(Engine().Context()), 0u);
}

// A package without a loaded description gets version 0 in its name, so CopyAllCurrentPackages
// skips such rows.
std::string EngineTest::FullName(std::uint32_t package) const {
  const PackageInfo* info = m_product->Info(package);
  return FullPackageName(PackageTable()[package].m_pszName,
                         info ? info->m_versions[0].m_dwVersion : 0);
}

void EngineTest::CopyCurrentPackages(std::initializer_list<std::uint32_t> packages) {
  for (std::uint32_t p : packages) FromMirror(FullName(p));
}

void EngineTest::CopyAllCurrentPackages() {
  for (std::uint32_t p = 0; p < kPackageCount; ++p)
    if (Model().Info(p)) FromMirror(FullName(p));
}

// With count 2 the versions are 0x100, 0x101 and 0x102. The server folder gets both diffs and the
// full packages of 0x100 and 0x102; 0x101 can only be reached through a diff.
Chain EngineTest::MakeChain(std::uint32_t package, std::uint32_t count, const std::string& server) {
  Chain chain;
  const std::string name = PackageTable()[package].m_pszName;
  std::string error;
  // Seeds follow from the package number, which keeps runs repeatable: package 2 starts at 15 and
  // its edits use 16, 17 and so on.
  chain.contents.push_back(vtest::ProgramLike(6000, package * 7 + 1));
  for (std::uint32_t i = 1; i <= count; ++i)
    chain.contents.push_back(vtest::EditedVersion(chain.contents.back(), package * 7 + 1 + i));
  std::vector<std::uint32_t> diffSizes(count + 1, 0);
  for (std::uint32_t i = 0; i <= count; ++i) chain.versions.push_back(0x100 + i);
  chain.signatures.resize(count + 1);
  for (std::uint32_t i = 1; i <= count; ++i) {
    Bytes diff;
    // MakeDiffPackage gets a bare pointer for the signature, so the room must exist beforehand.
    chain.signatures[i].resize(pkg::kSignatureSize);
    EXPECT_TRUE(vpumake::MakeDiffPackage(chain.contents[i - 1], chain.contents[i], vtest::TestKey(),
                                         &diff, chain.signatures[i].data(), nullptr, &error))
        << error;
    vtest::WriteBytes(
        JoinPath(server, DiffPackageName(name, chain.versions[i], chain.versions[i - 1])), diff);
    diffSizes[i] = static_cast<std::uint32_t>(diff.size());
  }
  std::uint32_t newestSize = 0;
  for (std::uint32_t i : {0u, count}) {
    Bytes full;
    EXPECT_TRUE(vpumake::MakeFullPackage(chain.contents[i], vtest::TestKey(), &full, &error))
        << error;
    vtest::WriteBytes(JoinPath(server, FullPackageName(name, chain.versions[i])), full);
    // The signature is cut from the package's tail: the last kBinBlockSize bytes without the
    // closing kMarkSize. Entry 0 is filled only here, as no diff leads to the oldest version.
    chain.signatures[i].assign(full.end() - pkg::kBinBlockSize, full.end() - pkg::kMarkSize);
    if (i == count) newestSize = static_cast<std::uint32_t>(full.size());
  }
  // Newest first, each older version paired with the size of the diff that leads on from it. For
  // count 2: 0x102 with the full size, 0x101 with diffSizes[2], 0x100 with diffSizes[1].
  std::vector<std::uint32_t> pairs = {chain.versions[count], newestSize};
  for (std::uint32_t k = 1; k <= count; ++k) {
    pairs.push_back(chain.versions[count - k]);
    pairs.push_back(diffSizes[count - k + 1]);
  }
  vpumake::RecordWriter record;
  record.AddText("NAME", name).Add("SIGF", chain.signatures[count]).AddU32List("VERS", pairs);
  EXPECT_EQ(Model().LoadPackageInfo(record.Data().data(),
                                    static_cast<std::uint32_t>(record.Data().size())),
            0u);
  chain.info = *Model().Info(package);
  return chain;
}

void EngineTest::Select(const char* component) {
  const int c = FindComponent(component);
  ASSERT_GE(c, 0) << component;
  Model().SelectComponent(Model().m_selection, static_cast<std::uint32_t>(c), Engine().Context());
}

std::string EngineTest::Installed(std::uint32_t file) const {
  return TheSettings().ExpandPath(FileTable()[file].m_pszFolder, FileTable()[file].m_pszName);
}

// Compares an entry's whole text; to find part of a message, search LogText.
bool EngineTest::Logged(const std::string& text) const {
  for (const LogEntry& entry : TheLog().Entries())
    if (entry.text == text) return true;
  return false;
}

std::string EngineTest::LogText() const {
  std::string text;
  for (const LogEntry& entry : TheLog().Entries()) text += entry.text + "\n";
  return text;
}

std::string EngineTest::Read(const std::string& path) {
  std::string content;
  os::ReadWholeFile(path, &content);
  return content;
}

void EngineTest::Write(const std::string& path, const std::string& content) {
  ASSERT_EQ(os::WriteWholeFile(path, content), os::kOk) << path;
}

}  // namespace etest
