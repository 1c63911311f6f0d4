// The administrators' reference (docs/administrators.md) lists every switch
// and every result code with what the program makes of them. Its tables are
// read here and held against the program's own: the switch tables of the
// parser, the string table, the test of a failure and the text of the run's
// last line. A switch or a code added, renamed or changed without the page
// fails this test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/cmdline.h"
#include "driver/run_end.h"
#include "net/net_results.h"
#include "os/resources.h"
#include "pkg/errors.h"
#include "settings/messages.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"

namespace {

using Row = std::vector<std::string>;

std::string Trim(const std::string& text) {
  std::size_t begin = text.find_first_not_of(' '), end = text.find_last_not_of(' ');
  return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

std::string ReadReference() {
  std::ifstream file(VORDA_ADMIN_REFERENCE, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A row of a table of the page, with the "###" heading it stands under.
struct TableRow {
  std::string group;
  Row cells;
};

// The rows of every table between the heading and the next heading of its
// level, without the header and separator rows (those whose first cell is
// `header`, and "|---").
std::vector<TableRow> TableRows(const std::string& page, const std::string& heading,
                                const std::string& header) {
  std::vector<TableRow> rows;
  std::istringstream lines(page);
  std::string line, group;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("## ", 0) == 0) inside = line == heading;
    if (line.rfind("### ", 0) == 0) group = line.substr(4);
    if (!inside || line.rfind("|", 0) != 0 || line.rfind("|---", 0) == 0) continue;
    Row row;
    std::size_t start = 1;
    for (std::size_t bar = line.find('|', start); bar != std::string::npos;
         bar = line.find('|', start)) {
      row.push_back(Trim(line.substr(start, bar - start)));
      start = bar + 1;
    }
    if (!row.empty() && row[0] != header) rows.push_back({group, row});
  }
  return rows;
}

// The names of a cell such as "`/v`, `/version`".
std::vector<std::string> CodeSpans(const std::string& cell) {
  std::vector<std::string> names;
  for (std::size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open)) {
    std::size_t close = cell.find('`', open + 1);
    if (close == std::string::npos) break;
    names.push_back(cell.substr(open + 1, close - open - 1));
    open = close + 1;
  }
  return names;
}

const char* ValueForm(SwitchValue value) {
  switch (value) {
    case SwitchValue::kNone:
      return "none";
    case SwitchValue::kRequired:
      return "required";
    case SwitchValue::kOptional:
      return "optional";
  }
  return "?";
}

// "—" takes no value, "[*file*]" may take one, "*file*" takes one.
const char* ValueFormOfCell(const std::string& cell) {
  if (cell == "—") return "none";
  return cell.rfind("[", 0) == 0 ? "optional" : "required";
}

// The page says that the switches of these groups override the stored
// settings: they are those of the second pass, read after the settings.
bool OverridesStoredSettings(const std::string& group) {
  return group == "Appearance" || group == "Settings";
}

TEST(AdminReference, ListsEverySwitchWithTheValueItTakes) {
  struct Listed {
    std::string form, group;
  };
  std::map<std::string, Listed> listed;
  for (const TableRow& row : TableRows(ReadReference(), "## Switches", "Switch")) {
    const Row& cells = row.cells;
    ASSERT_GE(cells.size(), 3u) << cells[0];
    EXPECT_FALSE(cells[2].empty()) << cells[0] << " says nothing of what it does";
    for (const std::string& name : CodeSpans(cells[0]))
      EXPECT_TRUE(listed.emplace(name, Listed{ValueFormOfCell(cells[1]), row.group}).second)
          << name << " is listed twice";
  }
  std::set<std::string> known;
  for (const SwitchInfo& info : KnownSwitches()) {
    const std::string name(info.name);
    known.insert(name);
    auto found = listed.find(name);
    if (found == listed.end()) {
      ADD_FAILURE() << name << " is missing from the reference";
      continue;
    }
    EXPECT_EQ(found->second.form, ValueForm(info.value)) << name;
    EXPECT_EQ(OverridesStoredSettings(found->second.group), info.pass == 2)
        << name << " under \"" << found->second.group << "\"";
  }
  for (const auto& [name, entry] : listed)
    EXPECT_TRUE(known.count(name)) << name << " is listed but the program knows no such switch";
}

// What a shell on Linux sees of an exit code: the low byte, or 1 when that
// byte is 0 but the code is not.
std::string LinuxStatus(std::uint32_t code) {
  std::uint32_t low = code & 0xFF;
  return std::to_string(low == 0 && code != 0 ? 1 : low);
}

// The page writes a line break of a text as "<br>" and the text in quotes.
std::string TextOfCell(std::string cell) {
  if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"')
    cell = cell.substr(1, cell.size() - 2);
  for (std::size_t at = cell.find("<br>"); at != std::string::npos; at = cell.find("<br>", at))
    cell.replace(at, 4, "\n");
  return cell;
}

TEST(AdminReference, ListsEveryResultCodeWithItsTextAndStatus) {
  TheSettings().m_dwDldSrc = DLDSRC_SFX;
  SetServerFactsSource(nullptr);
  std::set<std::uint32_t> listed;
  for (const TableRow& table : TableRows(ReadReference(), "## Result codes", "Code")) {
    const Row& row = table.cells;
    if (row[0].rfind("0x", 0) != 0) continue;
    ASSERT_GE(row.size(), 5u) << row[0];
    const std::uint32_t code = static_cast<std::uint32_t>(std::stoul(row[0], nullptr, 16));
    EXPECT_TRUE(listed.insert(code).second) << row[0] << " is listed twice";
    // %ERRORLEVEL% shows the 32-bit code as a signed decimal number.
    EXPECT_EQ(row[1], std::to_string(static_cast<std::int32_t>(code))) << row[0];
    EXPECT_EQ(row[2], LinuxStatus(code)) << row[0];
    EXPECT_EQ(row[3], IsError(code) ? "yes" : "no") << row[0];
    if (row.size() == 6) {
      // The program's own codes: the text of the log's last line, with its
      // macros filled in as the run fills them.
      EXPECT_EQ(ExpandMessageMacros(TextOfCell(row[4])), ReturnCodeText(code)) << row[0];
      EXPECT_FALSE(row[5].empty()) << row[0];
    }
  }
  std::set<std::uint32_t> required = {
      kResultSomethingDone,    kResultNothingDone,        kResultNoRights,
      kResultAnotherInstance,  kResultNoServer,           kResultNewerSetupNeeded,
      kResultNewSetup,         kResultRestartRequired,    kResultOlderVersion,
      kResultNotAvailable,     kResultServersMaintenance, kResultCancelled,
      kNetCannotConnect,       kNetProxyAuthentication,   kNetHttpError,
      kNetSystemLibraryNeeded, pkg::ERR_BAD_SIGNATURE,    pkg::ERR_BAD_PACKAGE};
  // Every code with a text of its own.
  for (std::uint32_t n = 0; n < 199; ++n) {
    std::u16string text;
    if (os::LoadStringResource(2800 + n, 1033, &text)) required.insert(0x20000000 + n);
  }
  for (std::uint32_t code : required) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    EXPECT_TRUE(listed.count(code)) << hex << " is missing from the reference";
  }
}

}  // namespace
