// The server definitions: the files as the maker signs them, the weighted
// choice, maintenance, the host and product filters, the fallbacks (the
// last good copy, the configured mirror, the fail-safe server) and the
// failures of a run.
#include "net/server_definitions.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "log/setup_log.h"
#include "net/server_settings.h"
#include "os/file.h"
#include "os/ini.h"
#include "pkg_fixture.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "support/test_machine.h"

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;
using Sections = std::vector<std::pair<std::string, Keys>>;

// A definition file's text: "servers" with the count (by default the number
// of server sections) and the maintenance flag, then the sections.
std::string DefinitionText(const Sections& servers, int count = -1, int maintenance = 0) {
  std::string text =
      "[servers]\r\ncount=" + std::to_string(count < 0 ? static_cast<int>(servers.size()) : count) +
      "\r\nmaintenance=" + std::to_string(maintenance) + "\r\n\r\n";
  // Sections and keys go out exactly as given, in the order of the vectors. A test can therefore
  // leave gaps in the section numbers, leave out a key, or write a count that disagrees with the
  // sections that follow.
  for (const auto& [section, keys] : servers) {
    text += "[" + section + "]\r\n";
    for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
    text += "\r\n";
  }
  return text;
}

// Signed with the development key like "servers.def", or checksummed like
// "servers_mirror.def".
void WriteSigned(const std::string& path, const std::string& text, vpumake::BlockKind kind) {
  vpumake::Bytes file = vpumake::ToBytes(text);
  std::string error;
  // Only the text kind is signed with a key; the MD5 kind gets a null key. ASSERT_TRUE leaves just
  // this helper on failure: the test is marked as failed, but its body goes on without the file
  // having been written.
  ASSERT_TRUE(vpumake::AppendSignature(
      &file, kind, kind == vpumake::BlockKind::kMd5 ? nullptr : &vtest::TestKey(), nullptr, &error))
      << error;
  vtest::WriteBytes(path, file);
}

// The two keys that nearly every record needs come first and the extra ones are appended behind
// them. Nothing is checked for duplicates, so a "name" or "url" repeated in more would end up in
// the section twice.
Keys Server(const std::string& name, const std::string& url, const Keys& more = {}) {
  Keys keys = {{"name", name}, {"url", url}};
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}

// The log does not belong to the fixture and can hold entries of earlier tests, so the search
// starts at the index the caller noted. Text and category must both match exactly; a message
// logged under another category does not count. With from at or past the end the result is false.
bool LoggedSince(std::size_t from, const std::string& text, std::uint32_t category = kLogInternet) {
  const auto& entries = TheLog().Entries();
  for (std::size_t i = from; i < entries.size(); ++i)
    if (entries[i].text == text && entries[i].category == category) return true;
  return false;
}

// The generator of the weighted choice, as the run's is specified.
struct Lcg {
  std::uint32_t state;
  std::uint32_t Next() {
    // The unsigned state wraps modulo 2^32, which is part of the sequence. The result is bits 16
    // to 30 of the new state, so 0 to 32767. From state 1 the new state is 214013 + 2531011 =
    // 2745024, and shifted by 16 bits that gives 41.
    state = state * 214013u + 2531011u;
    return (state >> 16) & 0x7FFF;
  }
};

// Each test starts with both definition paths set but writes the files itself, so a kind without a
// file is the starting point and not an error. The fixed seed makes the random choices repeatable.
// Writing a file changes nothing in m_servers until LoadDefinitions is called.
class ServerDefinitionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = vtest::ScratchFolder();
    m_main = m_dir + "\\servers.def";
    m_mirror = m_dir + "\\servers_mirror.def";
    m_servers.SetDefinitionFile(kServerMain, m_main);
    m_servers.SetDefinitionFile(kServerMirror, m_mirror);
    m_servers.SeedRandom(1);
    // Taken at the end of the set-up, so that LoggedSince(m_mark, ...) sees what the test itself
    // causes.
    m_mark = TheLog().Entries().size();
  }

  void WriteMain(const Sections& servers, int count = -1, int maintenance = 0) {
    // The main file carries the signature made with the test key, while the mirror file below
    // carries a checksum without a key. Swapping the two kinds would give files that do not have
    // the form their readers are tested with.
    WriteSigned(m_main, DefinitionText(servers, count, maintenance), vpumake::BlockKind::kText);
  }
  void WriteMirror(const Sections& servers, int count = -1, int maintenance = 0) {
    WriteSigned(m_mirror, DefinitionText(servers, count, maintenance), vpumake::BlockKind::kMd5);
  }
  std::vector<std::string> Names(std::uint32_t kind) const {
    std::vector<std::string> names;
    // The names come in the order in which the container is walked. The expectations list them
    // sorted by name, not by section number.
    for (const auto& [name, record] : m_servers.Servers(kind)) names.push_back(name);
    return names;
  }
  // The name of the last server that was selected successfully: empty before the first selection,
  // and unchanged when a later selection fails. A test must therefore check the result of the
  // selection before it relies on this name.
  std::string Selected() const { return m_servers.CurrentServer().name; }

  std::string m_dir, m_main, m_mirror;
  ServerDefinitions m_servers;
  std::size_t m_mark = 0;
};

TEST(ServerKindTest, NamesBothWays) {
  EXPECT_STREQ(ServerKindName(kServerMain), "main");
  EXPECT_STREQ(ServerKindName(kServerMirror), "mirror");
  EXPECT_STREQ(ServerKindName(kServerSfx), "sfx");
  EXPECT_STREQ(ServerKindName(0), "???");
  EXPECT_STREQ(ServerKindName(4), "???");
  EXPECT_EQ(ServerKindFromName("MiRRoR"), kServerMirror);
  EXPECT_EQ(ServerKindFromName("Sfx"), kServerSfx);
  EXPECT_EQ(ServerKindFromName(" main"), 0u);
  EXPECT_EQ(ServerKindFromName(""), 0u);
}

TEST(ServerPrioritiesTest, TextGivesTheKindsInOrder) {
  // Empty and unknown pieces are skipped and repeated kinds are kept. When no piece is left, the
  // order is mirror, then main. That is why " main,mirror " gives mirror first: both of its pieces
  // are unknown because of their blanks, and the default steps in.
  const struct {
    const char* text;
    std::vector<std::uint32_t> kinds;
  } cases[] = {
      {"", {kServerMirror, kServerMain}},
      {"main", {kServerMain}},
      {"MAIN,,Mirror", {kServerMain, kServerMirror}},
      {"sfx,bogus,sfx", {kServerSfx, kServerSfx}},
      {" main,mirror ", {kServerMirror, kServerMain}},  // pieces are not trimmed
      {",bogus,", {kServerMirror, kServerMain}},
  };
  for (const auto& c : cases) {
    ServerDefinitions servers;
    // A different order is set first, so that the cases expecting the default prove that the
    // second call restores it, and not merely that a new object starts with it.
    servers.SetPriorities("main");
    servers.SetPriorities(c.text);
    EXPECT_EQ(servers.Priorities(), c.kinds) << '"' << c.text << '"';
  }
}

TEST_F(ServerDefinitionsTest, SectionsBecomeRecords) {
  // 7 characters of scheme and 293 of host make 300, well past the 259 characters that a record
  // keeps.
  const std::string longUrl = "http://" + std::string(293, 'a');
  // With a count of 9 the sections server0 to server8 are looked at. The missing server8 is passed
  // over and server9 lies outside. Of the eight sections in range, the second "dup", the one
  // without a URL and the one without a name give no record, which leaves five.
  WriteMain(
      {
          {"server0",
           Server("dup", "http://zero/p",
                  {{"stats", "http://st/s"}, {"logs", "http://lg/l"}, {"submit", "http://sb/s"}})},
          {"server1", Server("dup", "http://one/p")},
          {"server2", {{"name", "nourl"}}},
          {"server3", {{"url", "http://noname/p"}}},
          {"server4", Server("neg", "http://neg/p", {{"weight", "-5"}})},
          {"server5",
           Server("big", "http://big/p", {{"weight", "900"}, {"submit_stats", "http://ss"}})},
          {"server6", Server("long", longUrl)},
          {"server7", Server("off", "http://off/p", {{"available", "0"}})},
          {"server9", Server("beyond", "http://beyond/p")},
      },
      9);
  m_servers.LoadDefinitions("ed_std");

  EXPECT_EQ(Names(kServerMain), (std::vector<std::string>{"big", "dup", "long", "neg", "off"}));
  const auto& main = m_servers.Servers(kServerMain);
  const ServerRecord& dup = main.at("dup");
  EXPECT_EQ(dup.url, "http://zero/p");  // the lower-numbered section wins
  EXPECT_EQ(dup.stats, "http://st/s");
  EXPECT_EQ(dup.logs, "http://lg/l");
  EXPECT_EQ(dup.submit, "http://sb/s");
  // The section has no "submit_stats", so the "submit" URL stands in for it; "big" below shows
  // that a key of its own takes precedence.
  EXPECT_EQ(dup.submit_stats, "http://sb/s");
  // A missing weight counts as 1. Given weights are limited to the range 0 to 500, so -5 becomes 0
  // and 900 becomes 500.
  EXPECT_EQ(dup.weight, 1);
  EXPECT_TRUE(dup.available);
  EXPECT_EQ(main.at("neg").weight, 0);
  EXPECT_EQ(main.at("big").weight, 500);
  EXPECT_EQ(main.at("big").submit_stats, "http://ss");
  EXPECT_EQ(main.at("long").url, longUrl.substr(0, 259));
  EXPECT_FALSE(main.at("off").available);
  // The number counts the records kept, including "off", which is listed but not available.
  EXPECT_TRUE(LoggedSince(m_mark, "Server definition(s) loaded for 'main': 5 (maintenance:0)"));
  // The mirror kind has no file: nothing is loaded and nothing logged for it.
  EXPECT_EQ(m_servers.ServerCount(kServerMirror), 0u);
  EXPECT_EQ(m_servers.TotalServerCount(), 5u);
  EXPECT_EQ(m_servers.ServerCount(kServerNone), 0u);
}

TEST_F(ServerDefinitionsTest, CountBoundsTheSections) {
  // A count of 3 covers the numbers 0 to 2. server1 and server2 do not exist and are skipped
  // without ending the reading, and server3 is already out of range.
  WriteMain({{"server0", Server("a", "http://a/p")}, {"server3", Server("d", "http://d/p")}}, 3);
  m_servers.LoadDefinitions("ed_std");
  EXPECT_EQ(Names(kServerMain), std::vector<std::string>{"a"});

  // A huge count costs only the sections that exist.
  WriteMain({{"server1999999999", Server("last", "http://last/p")}}, 2000000000);
  m_servers.LoadDefinitions("ed_std");
  // "a" is no longer in the file and comes from the first load: loading adds to the records
  // already held and does not clear them. The index 1999999999 is the last one below the count.
  EXPECT_EQ(Names(kServerMain), (std::vector<std::string>{"a", "last"}));
}

TEST_F(ServerDefinitionsTest, NoCountMeansNoServers) {
  // The first text has a complete server section but no count key, the second an explicit count of
  // 0. In both the section is there and must still be ignored.
  const std::string texts[] = {
      "[servers]\r\nmaintenance=0\r\n\r\n[server0]\r\nname=a\r\nurl=http://a/p\r\n",
      DefinitionText({{"server0", Server("a", "http://a/p")}}, 0),
  };
  for (const std::string& text : texts) {
    WriteSigned(m_main, text, vpumake::BlockKind::kText);
    // A new object for each text, because records from an earlier load would stay and could hide a
    // wrong result.
    ServerDefinitions servers;
    servers.SetDefinitionFile(kServerMain, m_main);
    servers.LoadDefinitions("ed_std");
    EXPECT_EQ(servers.ServerCount(kServerMain), 0u);
    EXPECT_FALSE(servers.SelectCurrent(kServerMain, false, kUrlDownload));
    EXPECT_EQ(servers.LastError(), kResultNoServer);
  }
}

TEST_F(ServerDefinitionsTest, ProductFilter) {
  // An empty list admits the product. Otherwise one piece has to fit "ed_std": the whole code
  // does, and so does its leading part "ed", but "ed_std_plus", which merely begins with the code,
  // does not. A fitting product cannot bring back a server that the file marks with available=0.
  const struct {
    const char* products;
    const char* available;
    bool expected;
  } cases[] = {
      {"", "1", true},
      {"ed", "1", true},
      {"ed_pro,ed_std", "1", true},
      {"ed_pro,home", "1", false},
      {"ed_std_plus", "1", false},
      {"ed", "0", false},
      {"ed_pro", "0", false},
  };
  Sections sections;
  // The index goes into both the section number and the server name, so the result of case i is
  // found again under "p" and i. A filtered server has to stay in the list as unavailable; if it
  // were dropped, at() would throw.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    sections.push_back(
        {"server" + std::to_string(i),
         Server("p" + std::to_string(i), "http://p/" + std::to_string(i),
                {{"products", cases[i].products}, {"available", cases[i].available}})});
  WriteMain(sections);
  m_servers.LoadDefinitions("ed_std");
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(m_servers.Servers(kServerMain).at("p" + std::to_string(i)).available,
              cases[i].expected)
        << cases[i].products << " available=" << cases[i].available;

  // Without a product code every listed server is offered.
  ServerDefinitions anyProduct;
  anyProduct.SetDefinitionFile(kServerMain, m_main);
  anyProduct.LoadDefinitions("");
  // "p3" lists only other products and is refused for "ed_std", yet is offered without a product
  // code. "p5" is off in the file itself, and that holds with or without a code.
  EXPECT_TRUE(anyProduct.Servers(kServerMain).at("p3").available);
  EXPECT_FALSE(anyProduct.Servers(kServerMain).at("p5").available);
}

TEST_F(ServerDefinitionsTest, WeightedChoiceFollowsTheGenerator) {
  // "c" stands first in the file but last in the candidate list, so the exact comparison below
  // also fails if the list is built in section order instead of name order.
  WriteMain({{"server0", Server("c", "http://c/p", {{"weight", "2"}})},
             {"server1", Server("a", "http://a/p")},
             {"server2", Server("b", "http://b/p")}});
  m_servers.LoadDefinitions("ed_std");

  // The candidate list is a, b, c, c: r mod 4 picks from it.
  const std::string list[4] = {"a", "b", "c", "c"};
  // A second generator with the same seed runs beside the one under test. From 12345 the first
  // value is 7584, and 7584 mod 4 is 0, so the first server selected must be "a".
  Lcg lcg{12345};
  m_servers.SeedRandom(12345);
  std::map<std::string, int> chosen;
  const int kSelections = 10000;
  for (int i = 0; i < kSelections; ++i) {
    ASSERT_TRUE(m_servers.SelectCurrent(kServerMain, false, kUrlDownload));
    // The comparison holds only if a selection draws exactly one number. One draw more or less
    // would shift the two generators against each other, and the names would soon differ.
    ASSERT_EQ(Selected(), list[lcg.Next() % 4]) << "selection " << i;
    ++chosen[Selected()];
  }
  // The weights 1, 1 and 2 out of a total of 4. Sequence and seed are fixed, so the shares come
  // out the same on each run and the tolerance cannot make the test fail now and then.
  const std::map<std::string, double> share = {{"a", 0.25}, {"b", 0.25}, {"c", 0.5}};
  for (const auto& [name, expected] : share)
    EXPECT_NEAR(chosen[name] / double(kSelections), expected, 0.02) << name;
  // Each successful selection counts as a try, even when it picks a server that was picked before.
  EXPECT_EQ(m_servers.TriedServers(), static_cast<std::uint32_t>(kSelections));
  EXPECT_EQ(m_servers.LastError(), 0u);
  EXPECT_EQ(m_servers.CurrentKind(), kServerMain);
  // Whatever ten thousand selections have logged is dropped here. m_mark no longer fits the log
  // after this, so LoggedSince must not be used with it in this test any more.
  TheLog().ClearEntries();
}

TEST_F(ServerDefinitionsTest, WeightZeroIsNeverChosen) {
  WriteMain({{"server0", Server("a", "http://a/p", {{"weight", "0"}})},
             {"server1", Server("b", "http://b/p", {{"weight", "-5"}})}});
  m_servers.LoadDefinitions("ed_std");
  // Both records are loaded and counted. The weight, 0 as given or raised to 0 from -5, keeps them
  // out of the choice but not out of the list.
  EXPECT_EQ(m_servers.ServerCount(kServerMain), 2u);
  EXPECT_FALSE(m_servers.SelectCurrent(kServerMain, false, kUrlDownload));
  EXPECT_EQ(m_servers.LastError(), kResultNoServer);
  EXPECT_TRUE(LoggedSince(m_mark, "SelectCurrent: unable to find any suitable server in 'main'"));
  EXPECT_EQ(m_servers.CurrentKind(), kServerNone);
  // Without a current server the result is empty, not the relative name alone or one with a
  // separator in front.
  EXPECT_EQ(m_servers.CurrentUrlFor("servers.def.stamp"), "");
}

TEST_F(ServerDefinitionsTest, HostFilter) {
  const struct {
    const char* url;
    bool allowNames, allowAddresses, selectable;
  } cases[] = {
      {"http://10.0.0.1/p", true, false, false},
      {"http://10.0.0.1/p", false, true, true},
      {"http://10.0.0.1:8080/p", true, false, true},  // with a port it is no address
      {"http://10.0.0.1:8080/p", false, true, false},
      {"http://update.example/p", false, true, false},
      {"http://update.example/p", true, false, true},
      {"http://167772161/p", true, false, false},  // one number is an address too
      {"http://10.0.0.256/p", true, false, true},
      {"http://10.0.0.256/p", false, true, false},
      {"HTTP://10.0.0.1", true, false, false},
      // A local source is a folder, not a host of either form.
      {"C:\\Program Files\\Vorda\\sfx", false, false, true},
      {"\\\\server\\share\\updates", false, false, true},
  };
  for (const auto& c : cases) {
    // The filter is set before the record is added, and the record goes in without a file. The
    // object is new for each case, so there is exactly one candidate and the result depends on its
    // URL alone.
    ServerDefinitions servers;
    servers.SetHostFilter(c.allowNames, c.allowAddresses);
    ServerRecord record;
    record.name = "s";
    record.url = c.url;
    servers.AddServer(kServerSfx, record);
    EXPECT_EQ(servers.SelectCurrent(kServerSfx, false, kUrlDownload), c.selectable)
        << c.url << " names " << c.allowNames << " addresses " << c.allowAddresses;
  }
}

TEST_F(ServerDefinitionsTest, PurposeChoosesTheUrl) {
  WriteMain({{"server0", Server("a", "http://a/p", {{"logs", "http://a/logs"}})},
             {"server1", Server("b", "http://b/p", {{"submit", "http://b/submit"}})}});
  m_servers.LoadDefinitions("ed_std");
  // Each server has the URL for just one of the two purposes, so there is one candidate each time.
  // The repetition is there because the choice is random: if the other server were a candidate
  // too, a single round could still hit the right one by luck.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(m_servers.SelectCurrent(kServerMain, false, kUrlLogs));
    EXPECT_EQ(Selected(), "a");
    ASSERT_TRUE(m_servers.SelectCurrent(kServerMain, false, kUrlSubmit));
    EXPECT_EQ(Selected(), "b");
  }
}

TEST_F(ServerDefinitionsTest, MaintenanceMovesToTheNextKind) {
  WriteMirror({{"server0", Server("m", "http://m/p")}}, -1, 1);
  WriteMain({{"server0", Server("s", "http://s/p")}});
  m_servers.LoadDefinitions("ed_std");
  EXPECT_TRUE(LoggedSince(m_mark, "Server definition(s) loaded for 'mirror': 1 (maintenance:1)"));

  // The mirror comes first in the default order but is in maintenance, so the walk goes on to
  // main. The success there also clears the error, so the skipped kind leaves no trace in
  // LastError.
  ASSERT_TRUE(m_servers.SelectNext(false, kUrlDownload));
  EXPECT_EQ(Selected(), "s");
  EXPECT_EQ(m_servers.LastError(), 0u);
  EXPECT_TRUE(LoggedSince(m_mark, "SelectCurrent: we're in maintenance mode for 'mirror'"));

  // Ignoring maintenance takes the mirror.
  ASSERT_TRUE(m_servers.SelectNext(true, kUrlDownload));
  EXPECT_EQ(Selected(), "m");

  // With no main server left, the maintenance notice is what the run reports.
  m_servers.SelectCurrent(kServerMain, false, kUrlDownload);
  // Takes "s" out, the one server of main. The next walk then finds the mirror in maintenance and
  // main without a server, and the maintenance result has to win although main is tried last.
  m_servers.InvalidateCurrent();
  EXPECT_FALSE(m_servers.SelectNext(false, kUrlDownload));
  EXPECT_EQ(m_servers.LastError(), kResultServersMaintenance);
  EXPECT_EQ(Selected(), "s");  // a failed selection keeps the current server
}

TEST_F(ServerDefinitionsTest, TamperedMainFileFallsBackToItsLastGoodCopy) {
  WriteMain({{"server0", Server("good", "http://good/p")}});
  m_servers.LoadDefinitions("ed_std");
  // Loading a valid file leaves a byte-for-byte copy beside it, signature included, so the copy
  // can be verified in the same way later. No ".new" file may remain once the copy is in place.
  EXPECT_EQ(vtest::ReadBytes(m_main + ".lkg"), vtest::ReadBytes(m_main));
  EXPECT_FALSE(os::PathExists(m_main + ".lkg.new"));

  // Same length, one server more: the signature no longer holds.
  std::string text;
  ASSERT_TRUE(os::ReadWholeFile(m_main, &text));
  // The count has to go up along with the added section. With count=1 server1 would be out of
  // range, and its absence would say nothing about the signature check.
  text.replace(text.find("count=1"), 7, "count=2");
  text.replace(text.find("[server0]"), 0, "[server1]\r\nname=evil\r\nurl=http://evil/p\r\n");
  ASSERT_EQ(os::WriteWholeFile(m_main, text), os::kOk);

  // m_servers already holds "good" from the first load and keeps it across loads. Only a new
  // object shows that the record really comes from the copy.
  ServerDefinitions fresh;
  fresh.SetDefinitionFile(kServerMain, m_main);
  fresh.LoadDefinitions("ed_std");
  EXPECT_EQ(fresh.Servers(kServerMain).size(), 1u);
  EXPECT_EQ(fresh.Servers(kServerMain).count("good"), 1u);
  EXPECT_TRUE(
      LoggedSince(m_mark, "Server definition file for 'main' (" + m_main + ") is invalid."));
  EXPECT_TRUE(LoggedSince(
      m_mark, "Server definition file for 'main' read from LKG copy (" + m_main + ".lkg)."));
  // The bad file is never kept as the good copy.
  EXPECT_EQ(os::GetProfileString(m_main + ".lkg", "servers", "count", ""), "1");

  // Both spoilt: nothing is loaded, and the fail-safe server is what is left.
  ASSERT_EQ(os::WriteWholeFile(m_main + ".lkg", text), os::kOk);
  ServerDefinitions none;
  none.SetDefinitionFile(kServerMain, m_main);
  none.SetFailSafeUrl("http://safe.example/iupd4x");
  none.SetPriorities("main");
  none.LoadDefinitions("ed_std");
  EXPECT_EQ(none.ServerCount(kServerMain), 0u);
  // Setting the fail-safe URL does not yet offer a server; that takes the call to
  // AddFailSafeServer.
  EXPECT_FALSE(none.SelectNext(true, kUrlDownload));
  none.AddFailSafeServer();
  // Adding the fail-safe server also puts the default order back in place of the "main" set above.
  EXPECT_EQ(none.Priorities(), (std::vector<std::uint32_t>{kServerMirror, kServerMain}));
  ASSERT_TRUE(none.SelectNext(true, kUrlDownload));
  EXPECT_EQ(none.CurrentServer().name, "FailSafeServer");
  EXPECT_EQ(none.CurrentUrlFor("servers.def"), "http://safe.example/iupd4x/servers.def");
  EXPECT_TRUE(LoggedSince(m_mark,
                          "Default server pseudo definition loaded as "
                          "'http://safe.example/iupd4x'."));
}

TEST_F(ServerDefinitionsTest, ConfiguredMirrorUrl) {
  const Sections file = {{"server0", Server("m1", "http://m1/p")},
                         {"server1", Server("m2", "http://m2/p")}};
  // A configured URL that one of the sections has leaves the whole list as it is; the other
  // mirrors are not removed. A URL found in no section becomes the single record "temp_mirror",
  // with or without a file. An empty URL adds nothing.
  const struct {
    const char* mirrorUrl;
    bool writeFile;
    std::vector<std::string> names;
  } cases[] = {
      {"", true, {"m1", "m2"}},
      {"http://m2/p", true, {"m1", "m2"}},
      {"http://local/mirror", true, {"temp_mirror"}},  // in no section: it replaces them
      {"http://local/mirror", false, {"temp_mirror"}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    // The file of the previous case has to go, otherwise the cases without a file would still load
    // "m1" and "m2".
    os::DeleteFile(m_mirror);
    if (c.writeFile) WriteMirror(file);
    ServerDefinitions servers;
    servers.SetDefinitionFile(kServerMirror, m_mirror);
    servers.SetMirrorUrl(c.mirrorUrl);
    servers.LoadDefinitions("ed_std");
    std::vector<std::string> names;
    for (const auto& [name, record] : servers.Servers(kServerMirror)) names.push_back(name);
    EXPECT_EQ(names, c.names) << c.mirrorUrl << " file " << c.writeFile;
    if (c.names == std::vector<std::string>{"temp_mirror"}) {
      EXPECT_EQ(servers.Servers(kServerMirror).at("temp_mirror").url, c.mirrorUrl);
    }
  }
  EXPECT_TRUE(
      LoggedSince(m_mark, "Mirror server pseudo definition loaded as 'http://local/mirror'."));

  // A mirror file without its checksum is invalid.
  ASSERT_EQ(os::WriteWholeFile(m_mirror, DefinitionText(file)), os::kOk);
  // Again a new object, so that a count of 0 means the file was refused and not that older records
  // were cleared.
  ServerDefinitions plain;
  plain.SetDefinitionFile(kServerMirror, m_mirror);
  plain.LoadDefinitions("ed_std");
  EXPECT_EQ(plain.ServerCount(kServerMirror), 0u);
  EXPECT_TRUE(
      LoggedSince(m_mark, "Server definition file for 'mirror' (" + m_mirror + ") is invalid."));
}

TEST_F(ServerDefinitionsTest, SettingsConfigureTheDefinitions) {
  WriteMain({{"server0", Server("s", "http://10.1.1.1/p")}});
  WriteMirror({{"server0", Server("m", "http://mirror.example/p")}});
  const std::string ini = m_dir + "\\setup.ini";
  // The main server has an address and the mirror a host name, so the host settings can be told
  // apart. ServersIP=0 rules out "s", and the walk reaches "m" although main comes first. In the
  // last case ServersDNS=0 rules out the host name of the remediation mirror, the one server
  // loaded, so nothing can be selected.
  const struct {
    Keys common;
    std::vector<std::uint32_t> priorities;
    std::vector<std::string> mirrors;
    std::size_t mainServers;
    const char* selected;
  } cases[] = {
      {{}, {kServerMirror, kServerMain}, {"m"}, 1, "m"},
      {{{"ServersDefPriorities", "main,mirror"}}, {kServerMain, kServerMirror}, {"m"}, 1, "s"},
      {{{"ServersDefPriorities", "main,mirror"}, {"ServersIP", "0"}},
       {kServerMain, kServerMirror},
       {"m"},
       1,
       "m"},
      {{{"FirstMirrorUrl", "http://other/m"}},
       {kServerMirror, kServerMain},
       {"temp_mirror"},
       1,
       "temp_mirror"},
      // A remediation mirror is the only thing loaded and tried.
      {{{"RemediationMirrorUrl", "http://fix.example/m"}, {"ServersDNS", "0"}},
       {kServerMirror},
       {"temp_mirror"},
       0,
       nullptr},
  };
  for (const auto& c : cases) {
    // Writing a key leaves the others in the file alone, so without this the keys of one case
    // would still be in force in the next.
    os::DeleteFile(ini);
    for (const auto& [key, value] : c.common) os::WriteProfileString(ini, "Common", key, value);
    SGW32P settings;
    settings.LoadDownloadSettings("Common", ini);
    // The suffix is 7 characters long. A fail-safe URL shorter than that would make substr throw
    // instead of failing the comparison.
    EXPECT_EQ(settings.m_strFailSafeServer.substr(settings.m_strFailSafeServer.size() - 7),
              "/iupd4x");
    ServerDefinitions servers;
    // No SetDefinitionFile call is needed here: the settings step finds both files by their names
    // in the folder passed to it.
    ConfigureServerDefinitions(servers, settings, m_dir);
    servers.LoadDefinitions("ed_std");
    const std::string label = c.common.empty() ? "defaults" : c.common[0].first;
    EXPECT_EQ(servers.Priorities(), c.priorities) << label;
    std::vector<std::string> mirrors;
    for (const auto& [name, record] : servers.Servers(kServerMirror)) mirrors.push_back(name);
    EXPECT_EQ(mirrors, c.mirrors) << label;
    EXPECT_EQ(servers.ServerCount(kServerMain), c.mainServers) << label;
    EXPECT_EQ(servers.SelectNext(true, kUrlDownload), c.selected != nullptr) << label;
    // A null name stands for a case in which the selection has to fail. It must not reach the
    // comparison, because a std::string cannot be compared with a null pointer.
    if (c.selected) {
      EXPECT_EQ(servers.CurrentServer().name, c.selected) << label;
    }
  }
}

TEST_F(ServerDefinitionsTest, MirrorWithoutProxyAsksForADirectConnection) {
  WriteMirror({{"server0", Server("m", "http://m/p")}});
  WriteMain({{"server0", Server("s", "http://s/p")}});
  m_servers.LoadDefinitions("ed_std");
  std::vector<bool> switches;
  // The callback writes to a local vector through a reference, and m_servers outlives that vector.
  // No selection may follow once the test body has ended.
  m_servers.SetConnectionSwitch([&](bool direct) { switches.push_back(direct); });

  ASSERT_TRUE(m_servers.SelectCurrent(kServerMirror, false, kUrlDownload));
  EXPECT_TRUE(LoggedSince(m_mark, "GetPackages - set direct connection for mirror", kLogPackage));
  ASSERT_TRUE(m_servers.SelectCurrent(kServerMain, false, kUrlDownload));
  m_servers.SetUseProxyForMirror(true);
  ASSERT_TRUE(m_servers.SelectCurrent(kServerMirror, false, kUrlDownload));
  EXPECT_FALSE(m_servers.SelectCurrent(kServerSfx, false, kUrlDownload));  // no call on failure
  // One entry per successful selection, in order: true for the mirror, false for main, and false
  // for the mirror once it may use the proxy. The failed selection adds none.
  EXPECT_EQ(switches, (std::vector<bool>{true, false, false}));
}

TEST_F(ServerDefinitionsTest, InvalidationWalksThePrioritiesFromTheStart) {
  WriteMirror({{"server0", Server("m1", "http://m1/p")}, {"server1", Server("m2", "http://m2/p")}});
  WriteMain({{"server0", Server("s", "http://s/p")}});
  m_servers.LoadDefinitions("ed_std");
  std::vector<std::string> order;
  // SelectNext starts at the first kind on each call, so main is reached only when both mirrors
  // are out. The loop ends when no kind has a server left.
  while (m_servers.SelectNext(false, kUrlDownload)) {
    order.push_back(Selected());
    m_servers.InvalidateCurrent();
    // There are three servers, so a fourth round means that an invalidated one was chosen again.
    // The assertion ends what would otherwise be an endless loop.
    ASSERT_LT(order.size(), 4u);
  }
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[2], "s");
  // Which mirror comes first is up to the weighted choice; what matters is that both had their
  // turn before main.
  EXPECT_NE(order[0], order[1]);
  EXPECT_EQ(m_servers.LastError(), kResultNoServer);
  EXPECT_TRUE(LoggedSince(m_mark, "InvalidateCurrent: invalidated server 's' from 'main'"));
  // Three successes count; the failed selection that ended the loop does not.
  EXPECT_EQ(m_servers.TriedServers(), 3u);
}

TEST_F(ServerDefinitionsTest, InvalidationsSurviveAReload) {
  WriteMain({{"server0", Server("a", "http://a/p")}, {"server1", Server("b", "http://b/p")}});
  m_servers.SetPriorities("main");
  m_servers.LoadDefinitions("ed_std");
  ASSERT_TRUE(m_servers.SelectNext(false, kUrlDownload));
  const std::string failed = Selected();
  // Either server may have been chosen, so the expectations follow the choice instead of fixed
  // names.
  const std::string other = failed == "a" ? "b" : "a";
  m_servers.InvalidateCurrent();

  m_servers.LoadDefinitions("ed_std");
  // The file still lists this server as available. The invalidation is kept apart from the file's
  // own setting and applied again after the load.
  EXPECT_FALSE(m_servers.Servers(kServerMain).at(failed).available);
  EXPECT_TRUE(m_servers.Servers(kServerMain).at(other).available);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(m_servers.SelectNext(false, kUrlDownload));
    EXPECT_EQ(Selected(), other);
  }
  // An invalidated server that is added again stays out as well.
  ServerRecord again;
  again.name = failed;
  again.url = "http://again/p";
  m_servers.AddServer(kServerMain, again);
  EXPECT_FALSE(m_servers.Servers(kServerMain).at(failed).available);
}

TEST_F(ServerDefinitionsTest, RevalidationGivesBackOnlyWhatTheRunTookOut) {
  WriteMain({{"server0", Server("a", "http://a/p")},
             {"server1", Server("off", "http://off/p", {{"available", "0"}})},
             {"server2", Server("other", "http://other/p", {{"products", "ed_pro"}})}});
  m_servers.SetPriorities("main");
  m_servers.LoadDefinitions("ed_std");
  ASSERT_TRUE(m_servers.SelectNext(false, kUrlDownload));
  ASSERT_EQ(Selected(), "a");
  m_servers.InvalidateCurrent();
  EXPECT_FALSE(m_servers.SelectNext(false, kUrlDownload));

  // The first kind in the priorities is main here. "a" was taken out by the run and comes back;
  // "off" is out by its own key and "other" by the product filter, and a revalidation touches
  // neither.
  ASSERT_TRUE(m_servers.RevalidateFirst(false));
  const auto& main = m_servers.Servers(kServerMain);
  EXPECT_TRUE(main.at("a").available);
  EXPECT_FALSE(main.at("off").available);
  EXPECT_FALSE(main.at("other").available);

  // A server the file takes out after the run did stays out.
  ASSERT_TRUE(m_servers.SelectNext(false, kUrlDownload));
  m_servers.InvalidateCurrent();
  WriteMain({{"server0", Server("a", "http://a/p", {{"available", "0"}})}});
  m_servers.LoadDefinitions("ed_std");
  // True although "a" stays out: the result tells that the kind could be revalidated, not that
  // this server can be selected again.
  EXPECT_TRUE(m_servers.Revalidate(kServerMain, false));
  EXPECT_FALSE(m_servers.Servers(kServerMain).at("a").available);

  // The tests of the selection apply: an empty kind cannot be revalidated.
  EXPECT_FALSE(m_servers.Revalidate(kServerSfx, false));
  EXPECT_EQ(m_servers.LastError(), kResultNoServer);
}

// A give-back undoes the invalidations made after its mark, and no other:
// neither those before it, nor an exclusion for the run, nor what the file
// itself takes out.
TEST_F(ServerDefinitionsTest, AGiveBackUndoesOnlyTheInvalidationsAfterItsMark) {
  WriteMain({{"server0", Server("a", "http://a/p")},
             {"server1", Server("b", "http://b/p")},
             {"server2", Server("c", "http://c/p")},
             {"server3", Server("d", "http://d/p")}});
  m_servers.SetPriorities("main");
  m_servers.LoadDefinitions("ed_std");
  // Selects a server and takes it out at once, either by an invalidation or by an exclusion for
  // the run. Which one comes up is random, so the callers note the name after each call. A failed
  // assertion leaves only the lambda, not the test.
  auto take = [&](bool exclude) {
    ASSERT_TRUE(m_servers.SelectNext(false, kUrlDownload));
    if (exclude)
      m_servers.ExcludeCurrent();
    else
      m_servers.InvalidateCurrent();
  };
  take(false);
  const std::string before = Selected();
  // Divides the invalidations: "before" is already out and must stay out, while those that follow
  // are up for the give-back.
  const std::size_t mark = m_servers.InvalidationMark();
  take(false);
  const std::string after = Selected();
  // The current server, already out, fails once more after the mark.
  m_servers.InvalidateCurrent();
  take(true);
  const std::string excluded = Selected();
  EXPECT_TRUE(m_servers.CurrentExcluded());
  take(false);
  const std::string byFile = Selected();
  // The file takes the last one out itself (the others stay as they are).
  WriteMain({{"server0", Server(byFile, "http://" + byFile + "/p", {{"available", "0"}})}});
  m_servers.LoadDefinitions("ed_std");

  // All four servers are out at this point, each for a different reason. "after" was invalidated
  // twice since the mark, and one give-back has to undo both. "byFile" was also invalidated after
  // the mark, but the file now says available=0, which the give-back leaves in force.
  m_servers.GiveBackSince(mark);
  // A reference into the live records: the checks after the revalidation below read the new state
  // through it, without asking for the list again.
  const auto& main = m_servers.Servers(kServerMain);
  EXPECT_FALSE(main.at(before).available);
  EXPECT_TRUE(main.at(after).available);
  EXPECT_FALSE(main.at(excluded).available);
  EXPECT_FALSE(main.at(byFile).available);
  EXPECT_TRUE(
      LoggedSince(m_mark, "GiveBackSince: server '" + after + "' from 'main' is available again"));
  EXPECT_FALSE(LoggedSince(
      m_mark, "GiveBackSince: server '" + excluded + "' from 'main' is available again"));
  // Only the server given back can be chosen; the excluded one not even
  // after a revalidation of the kind.
  ASSERT_TRUE(m_servers.SelectNext(false, kUrlDownload));
  EXPECT_EQ(Selected(), after);
  // A revalidation reaches further back than the mark and returns "before" as well. The exclusion
  // is the stronger of the two and holds against both ways of bringing a server back.
  ASSERT_TRUE(m_servers.Revalidate(kServerMain, false));
  EXPECT_TRUE(main.at(before).available);
  EXPECT_FALSE(main.at(excluded).available);
}

// A file that every server answers with 404, walked as the retrieval and the
// update walk the servers: the retrieval takes each answering server out and
// gives the first kind back after the fourth 404; the update moves to the
// next server after the failure and reloads the definitions when none is
// left. The walk has to end.
TEST_F(ServerDefinitionsTest, AFileNoServerHasEndsTheWalk) {
  // Five mirrors, so that the fourth 404 of the first retrieval still leaves one mirror untried
  // when the kind is given back.
  Sections mirrors;
  for (int i = 0; i < 5; ++i)
    mirrors.push_back({"server" + std::to_string(i),
                       Server("m" + std::to_string(i), "http://m" + std::to_string(i) + "/p")});
  WriteMirror(mirrors);
  WriteMain({{"server0", Server("s0", "http://s0/p")}, {"server1", Server("s1", "http://s1/p")}});
  m_servers.LoadDefinitions("ed_std");

  int answers = 0;
  bool selected = m_servers.SelectNext(true, kUrlDownload);
  // The limit of 1000 answers turns an endless walk into a failed expectation instead of a test
  // that hangs.
  while (selected && answers < 1000) {
    for (int count404 = 1;; ++count404) {  // one file's retrieval
      ++answers;
      m_servers.InvalidateCurrent();
      // The next server is chosen before the fourth 404 is acted on, so the revalidation follows a
      // selection already made, as in the walk being copied.
      const bool next = m_servers.SelectNext(false, kUrlDownload);
      if (count404 > 3) {
        m_servers.RevalidateFirst(false);
        break;
      }
      if (!next) break;
    }
    m_servers.InvalidateCurrent();  // the update's retry on the next server
    selected = m_servers.SelectNext(true, kUrlDownload);
    if (!selected) {
      // The reload does not bring back the servers taken out by the run, so on its own it cannot
      // start the walk over again.
      m_servers.LoadDefinitions("ed_std");
      selected = m_servers.SelectNext(true, kUrlDownload);
    }
  }
  EXPECT_FALSE(selected);
  // There are seven servers. The bound leaves room for mirrors that were given back and asked
  // again, but not for a walk that keeps going round.
  EXPECT_LT(answers, 30);
  EXPECT_EQ(m_servers.LastError(), kResultNoServer);
}

TEST_F(ServerDefinitionsTest, CurrentUrlFor) {
  // For an http base the backslashes of the relative name become slashes. For a folder the name is
  // kept as it is and joined with a slash, which gives the mixed separators in the third case.
  const struct {
    const char* base;
    const char* relative;
    const char* url;
  } cases[] = {
      {"http://update.example/p", "servers.def.stamp", "http://update.example/p/servers.def.stamp"},
      {"http://update.example/p", "addfiles\\ed_std.def",
       "http://update.example/p/addfiles/ed_std.def"},
      {"C:\\Temp\\_ed_stdI.tm~12345a", "addfiles\\ed_std.def",
       "C:\\Temp\\_ed_stdI.tm~12345a/addfiles\\ed_std.def"},
      // A base that ends with its separator gets no second one.
      {"http://update.example/vorda/", "servers.def", "http://update.example/vorda/servers.def"},
      {"http://update.example/", "addfiles\\ed_std.def",
       "http://update.example/addfiles/ed_std.def"},
      {"C:\\Mirror\\", "prod-ed_std.vpu", "C:\\Mirror\\prod-ed_std.vpu"},
  };
  for (const auto& c : cases) {
    ServerDefinitions servers;
    // Nothing is selected yet, so both the URL and the server name have to be empty.
    EXPECT_EQ(servers.CurrentUrlFor(c.relative), "");
    EXPECT_EQ(servers.CurrentServer().name, "");
    ServerRecord record;
    record.name = "tmp sfx storage";
    record.url = c.base;
    // The default order holds only mirror and main. Without this call SelectNext would not look at
    // the sfx kind and would find no server.
    servers.SetPriorities("sfx");
    servers.AddServer(kServerSfx, record);
    ASSERT_TRUE(servers.SelectNext(false, kUrlDownload));
    EXPECT_EQ(servers.CurrentUrlFor(c.relative), c.url);
  }
}

}  // namespace
