// The machine of the Windows-operation tests: a fresh settings record for
// the machine's Windows, empty deferred lists, an empty log, a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/setup_log.h"
#include "os/file.h"
#include "settings/settings_record.h"
#include "support/test_machine.h"
#include "winops/deferred.h"

namespace wtest {

class WinopsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseMachine("");
    m_dir = vtest::ScratchFolder();
  }
  void TearDown() override {
    TheDeferredRenameList().clear();
    TheDeferredDeleteList().clear();
  }

  // A machine of that description (host only; under Wine the prefix is what
  // it is) and the settings record a run on it would build.
  static void UseMachine(const std::string& machineIni) {
    vtest::ConfigureMachine(machineIni);
    TheSettings() = SGW32P();
    TheDeferredRenameList().clear();
    TheDeferredDeleteList().clear();
    TheLog().ClearEntries();
  }

  std::string Path(const std::string& name) const { return m_dir + "\\" + name; }
  static std::string Read(const std::string& path) {
    std::string content;
    os::ReadWholeFile(path, &content);
    return content;
  }
  static void Write(const std::string& path, const std::string& content) {
    ASSERT_EQ(os::WriteWholeFile(path, content), os::kOk) << path;
  }

  // Whether the log holds exactly that line with that level and category.
  static bool Logged(std::uint32_t level, std::uint32_t category, const std::string& text) {
    for (const LogEntry& entry : TheLog().Entries())
      if (entry.level == level && entry.category == category && entry.text == text) return true;
    return false;
  }
  static std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    for (const LogEntry& entry : TheLog().Entries()) texts.push_back(entry.text);
    return texts;
  }

  std::string m_dir;
};

}  // namespace wtest
