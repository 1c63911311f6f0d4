// The private profile functions. The cases pin what the system's functions
// do (measured under Wine) and what setup.ini's sharing between setup and
// updlink relies on; the host implementation must agree.
#include "os/ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/process.h"
#include "support/test_machine.h"

namespace {

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override { m_file = vtest::ScratchFolder() + "\\setup.ini"; }
  void Put(const std::string& text) { ASSERT_EQ(os::WriteWholeFile(m_file, text), os::kOk); }
  std::string Get(const char* section, const char* key, const char* fallback = "DEF",
                  std::size_t limit = 256) {
    return os::GetProfileString(m_file, section, key, fallback, limit);
  }
  std::string Content() {
    std::string text;
    EXPECT_TRUE(os::ReadWholeFile(m_file, &text));
    return text;
  }
  std::string m_file;
};

const char kSample[] =
    "[Common]\r\n"
    "  Key1 =  value one  \r\n"
    "double=\"quoted\"\r\n"
    "single='quoted'\r\n"
    "unbalanced=\"open\r\n"
    "lone=\"\r\n"
    "empty=\"\"\r\n"
    "spaced= \" inner \" \r\n"
    "noequals\r\n"
    "\tTabbed\t=\tv\t\r\n"
    "pair=a=b\r\n"
    "[ Spaced ]\r\n"
    "a=1\r\n"
    "[common]\r\n"
    "dup=2\r\n"
    "double=second\r\n";

TEST_F(IniTest, ValuesAreTrimmedAndUnquotedAsTheSystemDoes) {
  Put(kSample);
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"Common", "Key1", "value one"},
      {"COMMON", "KEY1", "value one"},     // names ignore case
      {"Common", " key1 ", "value one"},   // requested names are trimmed too
      {"Common", "double", "quoted"},      // a pair of double quotes goes
      {"Common", "single", "quoted"},      // and of single quotes
      {"Common", "unbalanced", "\"open"},  // one quote stays
      {"Common", "lone", "\""},
      {"Common", "empty", ""},
      {"Common", "spaced", " inner "},  // blanks inside the quotes stay
      {"Common", "noequals", "DEF"},    // a line without '=' is no key
      {"Common", "Tabbed", "v"},
      {"Common", "pair", "a=b"},  // the first '=' ends the key
      {"Spaced", "a", "1"},       // the section name is trimmed
      {"Common", "dup", "DEF"},   // only the first section of a name counts
      {"Common", "missing", "DEF"},
      {"Nowhere", "x", "DEF"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Get(c.section, c.key), c.expected) << c.section << "/" << c.key;
}

TEST_F(IniTest, DefaultsLimitsAndMissingFiles) {
  Put(kSample);
  EXPECT_EQ(Get("Common", "missing", "  def  "), "  def");  // trailing blanks of the default go
  EXPECT_EQ(Get("Common", "Key1", "DEF", 5), "valu");       // at most limit - 1 characters
  EXPECT_EQ(Get("Common", "missing", "default", 4), "def");
  EXPECT_EQ(Get("Common", "Key1", "DEF", 1), "");
  std::string missing = vtest::ScratchFolder() + "\\none.ini";
  EXPECT_EQ(os::GetProfileString(missing, "Common", "Key1", "fallback"), "fallback");
  EXPECT_EQ(os::GetProfileInt(missing, "Common", "Key1", 30), 30);
  EXPECT_TRUE(os::GetProfileSectionNames(missing).empty());
  EXPECT_TRUE(os::GetProfileKeys(missing, "Common").empty());
}

TEST_F(IniTest, IntegersParseAsTheSystemDoes) {
  Put("[N]\r\ndec=42\r\nneg=-5\r\nplus=+7\r\nhex=0x1F\r\nupperhex=0X1F\r\nbinary=0b101\r\n"
      "octal=0o17\r\nleadingzero=017\r\nneghex=-0x10\r\nword=abc\r\ntrailing=12abc\r\n"
      "empty=\r\nmax=4294967295\r\nwrap=99999999999\r\nblank= 8\r\nquoted=\"9\"\r\n");
  struct Case {
    const char* key;
    std::int32_t expected;
  } cases[] = {
      {"dec", 42},      {"neg", -5},     {"plus", 7},         {"hex", 31},          {"upperhex", 0},
      {"binary", 5},    {"octal", 15},   {"leadingzero", 17}, {"neghex", -16},      {"word", 0},
      {"trailing", 12}, {"empty", -7},   {"max", -1},         {"wrap", 1215752191}, {"blank", 8},
      {"quoted", 9},    {"missing", -7},
  };
  for (const Case& c : cases)
    EXPECT_EQ(os::GetProfileInt(m_file, "N", c.key, -7), c.expected) << c.key;
}

TEST_F(IniTest, WritesUpdateAddAndDelete) {
  Put("; head\r\n[A]\r\nk1 = v1\r\nk2=v2\r\n\r\n[B]\r\nx=1\r\n");
  ASSERT_TRUE(os::WriteProfileString(m_file, "a", "K1", "new"));  // an existing key, any case
  ASSERT_TRUE(os::WriteProfileString(m_file, "A", "k3", "three"));
  ASSERT_TRUE(os::WriteProfileString(m_file, "C", "c1", "x"));  // a new section
  ASSERT_TRUE(os::WriteProfileString(m_file, "A", "k2", std::nullopt));
  ASSERT_TRUE(os::WriteProfileString(m_file, "B", std::nullopt, std::nullopt));
  ASSERT_TRUE(os::WriteProfileString(m_file, "A", "gone", std::nullopt));  // nothing to delete
  ASSERT_TRUE(os::WriteProfileString(m_file, "Z", std::nullopt, std::nullopt));
  EXPECT_EQ(Get("A", "k1"), "new");
  EXPECT_EQ(Get("A", "k2"), "DEF");
  EXPECT_EQ(Get("A", "k3"), "three");
  EXPECT_EQ(Get("B", "x"), "DEF");
  EXPECT_EQ(Get("C", "c1"), "x");
  EXPECT_EQ(os::GetProfileKeys(m_file, "A"), (std::vector<std::string>{"k1", "k3"}));
  EXPECT_EQ(os::GetProfileSectionNames(m_file), (std::vector<std::string>{"A", "C"}));
  // A value written with blanks reads back trimmed.
  ASSERT_TRUE(os::WriteProfileString(m_file, "A", "padded", "  p  "));
  EXPECT_EQ(Get("A", "padded"), "p");
}

TEST_F(IniTest, WritesCreateTheFileButNotItsFolder) {
  std::string folder = vtest::ScratchFolder();
  std::string fresh = folder + "\\fresh.ini";
  ASSERT_TRUE(os::WriteProfileString(fresh, "New", "k", "v"));
  EXPECT_EQ(os::GetProfileString(fresh, "new", "K", ""), "v");
  EXPECT_FALSE(os::WriteProfileString(folder + "\\nofolder\\x.ini", "New", "k", "v"));
  // Writing to a file without a final line break keeps its last line whole.
  Put("[A]\r\nk=1");
  ASSERT_TRUE(os::WriteProfileString(m_file, "A", "j", "2"));
  ASSERT_TRUE(os::WriteProfileString(m_file, "B", "j", "3"));
  EXPECT_EQ(Get("A", "k"), "1");
  EXPECT_EQ(Get("A", "j"), "2");
  EXPECT_EQ(Get("B", "j"), "3");
}

TEST_F(IniTest, KeyAndSectionListsSkipComments) {
  Put("[S]\r\n;note=x\r\nfirst=1\r\nnoequals\r\nSecond = 2\r\n[T]\r\n[S]\r\nthird=3\r\n");
  EXPECT_EQ(os::GetProfileKeys(m_file, "s"), (std::vector<std::string>{"first", "Second"}));
  EXPECT_EQ(os::GetProfileSectionNames(m_file), (std::vector<std::string>{"S", "T", "S"}));
}

// A section's lines as GetPrivateProfileSectionA gives them: the first
// section of the name, names and values trimmed (quotes kept), lines without
// "=" as they are, comments left out, cut where the buffer ends.
TEST_F(IniTest, TheLinesOfASection) {
  Put("[S]\r\n;note=x\r\nfirst=1\r\nnoequals\r\nSecond = \"2\"\r\n\r\n[T]\r\n[S]\r\nthird=3\r\n");
  EXPECT_EQ(os::GetProfileSection(m_file, "s"),
            (std::vector<std::string>{"first=1", "noequals", "Second=\"2\""}));
  EXPECT_EQ(os::GetProfileSection(m_file, "T"), std::vector<std::string>{});
  EXPECT_EQ(os::GetProfileSection(m_file, "none"), std::vector<std::string>{});
  EXPECT_EQ(os::GetProfileSection(m_file, "S", 10), (std::vector<std::string>{"first=1"}));
  EXPECT_EQ(os::GetProfileSection(m_file, "S", 12), (std::vector<std::string>{"first=1", "no"}));
}

// The system's writes keep the file; the host's edit keeps every byte that
// is not the changed line (comments, blank lines, spacing, line breaks), so
// that another program's formatting of setup.ini survives.
TEST_F(IniTest, HostWritesChangeOnlyTheEditedLine) {
  VTEST_REQUIRE_HOST();
  Put("; made by hand\n[A]\nkey = old ; note\n\n[B]\n  x=1\n");
  ASSERT_TRUE(os::WriteProfileString(m_file, "A", "KEY", "new"));
  EXPECT_EQ(Content(), "; made by hand\n[A]\nkey =new\n\n[B]\n  x=1\n");
  ASSERT_TRUE(os::WriteProfileString(m_file, "A", "added", "1"));
  EXPECT_EQ(Content(), "; made by hand\n[A]\nkey =new\nadded=1\n\n[B]\n  x=1\n");
  ASSERT_TRUE(os::WriteProfileString(m_file, "B", "x", std::nullopt));
  EXPECT_EQ(Content(), "; made by hand\n[A]\nkey =new\nadded=1\n\n[B]\n");
  ASSERT_TRUE(os::WriteProfileString(m_file, "A", std::nullopt, std::nullopt));
  EXPECT_EQ(Content(), "; made by hand\n[B]\n");
  ASSERT_TRUE(os::WriteProfileString(m_file, "C", "k", "v"));
  EXPECT_EQ(Content(), "; made by hand\n[B]\n[C]\nk=v\n");
  Put("[A]\r\nk=1\r\n");
  ASSERT_TRUE(os::WriteProfileString(m_file, "A", "j", "2"));
  EXPECT_EQ(Content(), "[A]\r\nk=1\r\nj=2\r\n");
}

TEST_F(IniTest, HostRefusesReadOnlyFilesAndDriveZ) {
  VTEST_REQUIRE_HOST();
  Put("[A]\r\nk=1\r\n");
  ASSERT_EQ(os::SetFileAttributes(m_file, os::kAttrReadOnly), os::kOk);
  EXPECT_FALSE(os::WriteProfileString(m_file, "A", "k", "2"));
  EXPECT_EQ(os::LastError(), os::kErrorAccessDenied);
  EXPECT_EQ(Get("A", "k"), "1");
  ASSERT_EQ(os::SetFileAttributes(m_file, os::kAttrNormal), os::kOk);
  EXPECT_FALSE(os::WriteProfileString("Z:\\tmp\\vorda-never.ini", "A", "k", "1"));
}

// The profile lock's folder is made once a process; a process that finds it
// gone (a machine root tidied while it ran) makes it again instead of
// writing without the lock.
TEST_F(IniTest, HostWritesMakeTheLockFolderAgainWhenItWent) {
  VTEST_REQUIRE_HOST();
  Put("[A]\r\n");
  ASSERT_TRUE(os::WriteProfileString(m_file, "A", "k", "1"));
  const std::filesystem::path locks = std::filesystem::path(vtest::MachineRoot()) / "locks";
  std::filesystem::remove_all(locks);
  ASSERT_TRUE(os::WriteProfileString(m_file, "A", "k", "2"));
  EXPECT_EQ(Get("A", "k"), "2");
  EXPECT_TRUE(std::filesystem::exists(locks / "profile.lock"));
}

// Two processes writing different keys of one file at the same time lose
// none of them: each write is a whole-file edit under the machine's lock.
TEST_F(IniTest, HostConcurrentWritersLoseNothing) {
  VTEST_REQUIRE_HOST();
  Put("[Common]\r\n");
  constexpr int kKeys = 40;
  std::string line = "\"" + vtest::TestProgram("os_test_child") + "\" ini-writer \"" + m_file +
                     "\" " + std::to_string(kKeys);
  os::Process child;
  ASSERT_EQ(os::Process::Start(line, os::StartOptions{}, &child), os::kOk);
  for (int i = 0; i < kKeys; ++i)
    ASSERT_TRUE(os::WriteProfileString(m_file, "Common", "parent" + std::to_string(i), "p"));
  ASSERT_EQ(child.Wait(60000), os::kOk);
  std::uint32_t code = 1;
  ASSERT_EQ(child.GetExitCode(&code), os::kOk);
  EXPECT_EQ(code, 0u);
  for (int i = 0; i < kKeys; ++i) {
    EXPECT_EQ(Get("Common", ("parent" + std::to_string(i)).c_str()), "p") << i;
    EXPECT_EQ(Get("Common", ("child" + std::to_string(i)).c_str()), "c") << i;
  }
}

}  // namespace
