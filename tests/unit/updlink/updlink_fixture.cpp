#include "updlink_fixture.h"

#include <sstream>

#include "maker.h"
#include "os/clock.h"
#include "os/file.h"
#include "os/registry.h"
#include "os/system.h"
#include "pkg_fixture.h"
#include "support/test_machine.h"
#include "updlink/program_folder.h"

namespace vtest {
namespace {

void DeleteTree(const os::RegKey& parent, const std::string& name) {
  os::RegKey key;
  if (os::RegKey::Open(parent, name, os::kKeyAllAccess, &key) != os::kOk) return;
  std::vector<std::string> children;
  std::string child;
  // Names are collected before any deletion, because deleting shifts the indexes: with a, b and c,
  // removing a at 0 moves b there, and index 1 then gives c, so b would be missed.
  for (std::uint32_t i = 0; key.EnumKey(i, &child) == os::kOk; ++i) children.push_back(child);
  for (const std::string& each : children) DeleteTree(key, each);
  key.Close();
  parent.DeleteSubKey(name);
}

}  // namespace

void DeleteProductKey(const std::string& oem) {
  os::RegKey vorda;
  if (os::RegKey::Open(os::RegRoot::kLocalMachine, "Software\\Merak Software\\Vorda",
                       os::kKeyAllAccess, &vorda) == os::kOk)
    DeleteTree(vorda, oem);
}

void UpdlinkTest::SetUp() {
  m_oem = "UlTest" + std::to_string(os::CurrentProcessId());
  m_program = ScratchFolder();
  m_setup = m_program + "\\setup";
  ASSERT_EQ(os::CreateDirectory(m_setup), os::kOk);
  // Clears what an aborted process with the same id may have left.
  DeleteProductKey(m_oem);
  os::RegKey key;
  ASSERT_EQ(os::RegKey::Create(os::RegRoot::kLocalMachine, updlink::ProductKey(m_oem),
                               os::kKeyAllAccess, &key),
            os::kOk);
  ASSERT_EQ(key.SetString("Vorda4ProgramFolder", m_program), os::kOk);
}

void UpdlinkTest::TearDown() { DeleteProductKey(m_oem); }

const vpumake::Bytes& UpdlinkTest::SignedStandin() {
  static const vpumake::Bytes signedProgram = [] {
    vpumake::Bytes program = ReadBytes(TestProgram("setup_standin"));
    std::string error;
    EXPECT_TRUE(
        vpumake::AppendSignature(&program, vpumake::BlockKind::kBin, &TestKey(), nullptr, &error))
        << error;
    return program;
  }();
  return signedProgram;
}

vpumake::Bytes UpdlinkTest::SignedStandinBuild(std::uint8_t build) {
  vpumake::Bytes program = ReadBytes(TestProgram("setup_standin"));
  // The extra byte goes in before signing, so the signature covers it and builds 1 and 2 both
  // verify yet differ.
  program.push_back(build);
  std::string error;
  EXPECT_TRUE(
      vpumake::AppendSignature(&program, vpumake::BlockKind::kBin, &TestKey(), nullptr, &error));
  return program;
}

vpumake::Bytes UpdlinkTest::StandinPackage(std::uint8_t build) {
  vpumake::Bytes package;
  std::string error;
  EXPECT_TRUE(vpumake::MakeFullPackage(SignedStandinBuild(build), TestKey(), &package, &error))
      << error;
  return package;
}

void UpdlinkTest::InstallStandin(const std::string& name) {
  WriteBytes(SetupFile(name), SignedStandin());
}

void UpdlinkTest::Script(const std::string& lines) {
  ASSERT_EQ(os::WriteWholeFile(SetupFile("standin-script.txt"), lines), os::kOk);
}

std::vector<std::string> UpdlinkTest::Runs() const {
  std::string text;
  // The result is ignored on purpose: before the first run there is no file, and the list is
  // simply empty.
  os::ReadWholeFile(SetupFile("standin-runs.txt"), &text);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Gives up after 60 seconds and returns whatever is there, so the caller still has to check the
// size, which may also exceed `count`.
std::vector<std::string> UpdlinkTest::WaitForRuns(std::size_t count) const {
  // The helper runs start without a wait; on a loaded machine under Wine a
  // start can take a good many seconds.
  for (std::uint32_t start = os::TickCount(); os::TickCount() - start < 60000; os::Sleep(20))
    if (Runs().size() >= count) break;
  return Runs();
}

}  // namespace vtest
