/*
 * Turns one comma-separated line of the administrators' file list into a checked record. The line
 * is split into trimmed views, each field is tested in turn, and the first bad one is logged and
 * ends the parse. The record reaches the caller only when all tests pass, so RemotePath of a
 * parsed record joins parts that stay in their folders.
 */
#include "update/additional_files.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "log/setup_log.h"
#include "pkg/errors.h"
#include "pkg/hex.h"
#include "winops/base/path.h"

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool ParseDecimal(std::string_view text, std::uint32_t* value) {
  // Ten digits at most keep the 64-bit number from overflowing; the range check below then turns
  // away values such as 4294967296. Signs and inner blanks are refused as well.
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (number > 0xFFFFFFFFu) return false;
  *value = static_cast<std::uint32_t>(number);
  return true;
}

std::uint32_t Rejected(std::string_view line, const char* what) {
  LogMessage(kLogMin, kLogPackage, "ERROR: additional files: %s in '%s'", what,
             std::string(line).c_str());
  return pkg::ERR_BAD_PACKAGE;
}

}  // namespace

std::string AdditionalFile::RemotePath() const { return JoinPath(m_strRemoteFolder, m_strName); }

std::uint32_t ParseAdditionalFileLine(std::string_view line, AdditionalFile* file) {
  std::vector<std::string_view> fields;
  // Empty fields count: "a,,b" gives three. Without a further comma, npos serves as the length and
  // takes the rest of the line.
  for (std::size_t start = 0;;) {
    std::size_t comma = line.find(',', start);
    fields.push_back(
        Trimmed(line.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Fields after the fifth are ignored.
  if (fields.size() < 5) return Rejected(line, "fewer than five fields");
  // Filled as a local, so a rejected line leaves `*file` unchanged.
  AdditionalFile parsed;
  parsed.m_strRemoteFolder = std::string(fields[0]);
  parsed.m_strName = std::string(fields[1]);
  // The name is joined to the administrator folder and the folder to the
  // server root: neither may lead elsewhere.
  if (!fields[0].empty() && !IsRelativeSubfolder(fields[0]))
    return Rejected(line, "a folder that leaves the server root");
  if (!IsPlainFileName(fields[1])) return Rejected(line, "a name that leaves its folder");
  if (!ParseDecimal(fields[2], &parsed.m_dwSize)) return Rejected(line, "a size that is no number");
  // Two hex digits a byte, so an MD5 needs 32. Length and digits are checked first because
  // HexDecode below is given only the output size and its result is not looked at.
  if (fields[3].size() != 2 * pkg::kMd5Size) return Rejected(line, "a digest that is no digest");
  for (char c : fields[3])
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return Rejected(line, "a digest that is no digest");
  pkg::HexDecode(parsed.m_btMd5, pkg::kMd5Size, std::string(fields[3]).c_str());
  if (!ParseDecimal(fields[4], &parsed.m_dwTime)) return Rejected(line, "a time that is no number");
  *file = std::move(parsed);
  return 0;
}
