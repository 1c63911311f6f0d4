// The interface library's tests: a product installed in a scratch folder
// under an OEM name of the test program's own (so that the test programs of
// one Wine prefix keep apart), the setup program in its setup folder, and
// the stand-in setup for the answers a real setup cannot give yet.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes.h"

namespace vtest {

class UpdlinkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string SetupFile(const std::string& name) const { return m_setup + "\\" + name; }
  std::string Ini() const { return SetupFile("setup.ini"); }
  const char* Oem() const { return m_oem.c_str(); }

  // The stand-in setup, signed by the maker, as a file of the setup folder.
  void InstallStandin(const std::string& name = "setup.ovr");
  // The stand-in's answers, one line per run (see tests/standin).
  void Script(const std::string& lines);
  // Its runs so far: "program file name\tcommand-line tail".
  std::vector<std::string> Runs() const;
  // Waits until the stand-in ran `count` times (for starts without a wait).
  std::vector<std::string> WaitForRuns(std::size_t count) const;

  static const vpumake::Bytes& SignedStandin();
  // Another build of it: one byte more before its signature.
  static vpumake::Bytes SignedStandinBuild(std::uint8_t build);
  // A signed full package holding that build.
  static vpumake::Bytes StandinPackage(std::uint8_t build);

  std::string m_oem, m_program, m_setup;
};

// The product key of an OEM name, removed with everything below it.
void DeleteProductKey(const std::string& oem);

}  // namespace vtest
