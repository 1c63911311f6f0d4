// The private profile functions of the emulated machine. Reads parse the
// file as the system does; a write edits the one line it changes and keeps
// every other byte of the file, and replaces the file atomically under a lock
// of the machine, so that setup, updlink and the tools can share setup.ini
// while each of them writes.
#include "os/ini.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/error.h"
#include "os/host/database.h"
#include "os/host/file_state.h"
#include "os/host/machine.h"
#include "os/host/posix.h"
#include "os/security.h"
#include "os/text.h"

namespace os {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1a';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// One line of the file: [begin, end) is its text, [end, next) its line break.
struct Line {
  std::size_t begin = 0, end = 0, next = 0;
  enum Kind { kOther, kSection, kEntry } kind = kOther;
  std::string_view name;       // section or key name, trimmed
  std::string_view value;      // entry value, trimmed
  std::size_t valueBegin = 0;  // where the text after '=' starts
};

std::vector<Line> Parse(std::string_view text) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    Line line;
    line.begin = pos;
    std::size_t eol = text.find_first_of("\r\n", pos);
    line.end = eol == std::string_view::npos ? text.size() : eol;
    line.next = line.end;
    if (line.next < text.size() && text[line.next] == '\r') ++line.next;
    if (line.next < text.size() && text[line.next] == '\n') ++line.next;
    pos = line.next;
    std::string_view body = Trim(text.substr(line.begin, line.end - line.begin));
    std::size_t close = body.rfind(']');
    if (!body.empty() && body.front() == '[' && close != std::string_view::npos) {
      line.kind = Line::kSection;
      line.name = Trim(body.substr(1, close - 1));
    } else if (std::size_t eq = body.find('='); eq != std::string_view::npos) {
      line.kind = Line::kEntry;
      line.name = Trim(body.substr(0, eq));
      line.value = Trim(body.substr(eq + 1));
      line.valueBegin = static_cast<std::size_t>(body.data() - text.data()) + eq + 1;
    }
    lines.push_back(line);
  }
  return lines;
}

// The lines of the first section of that name: [first, last) after its header.
bool FindSection(const std::vector<Line>& lines, std::string_view section, std::size_t* header,
                 std::size_t* last) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != Line::kSection || !EqualsNoCase(lines[i].name, section)) continue;
    *header = i;
    std::size_t end = i + 1;
    while (end < lines.size() && lines[end].kind != Line::kSection) ++end;
    *last = end;
    return true;
  }
  return false;
}

bool FindEntry(const std::vector<Line>& lines, std::size_t header, std::size_t last,
               std::string_view key, std::size_t* index) {
  for (std::size_t i = header + 1; i < last; ++i) {
    if (lines[i].kind == Line::kEntry && EqualsNoCase(lines[i].name, key)) {
      *index = i;
      return true;
    }
  }
  return false;
}

std::string_view StripQuotes(std::string_view value) {
  if (value.size() > 1 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

std::string Limited(std::string_view text, std::size_t limit) {
  if (limit == 0) return {};
  return std::string(text.substr(0, limit - 1));
}

bool ReadFile(std::string_view file, std::string* content, Error* error = nullptr) {
  host::Machine::HostPath resolved = host::Machine::Get().Resolve(file);
  if (!resolved.valid) {
    if (error) *error = kErrorPathNotFound;
    return false;
  }
  if (!host::ReadHostFile(resolved.path, content)) {
    if (error) *error = host::ErrorFromErrno(errno);
    return false;
  }
  return true;
}

// The line break the file already uses, so that an edit matches it.
std::string_view LineBreakOf(std::string_view text) {
  std::size_t eol = text.find('\n');
  return eol != std::string_view::npos && (eol == 0 || text[eol - 1] != '\r') ? "\n" : "\r\n";
}

// The new text of the file after one write; false when nothing changes.
bool Edit(std::string* text, std::string_view section, std::optional<std::string_view> key,
          std::optional<std::string_view> value) {
  std::vector<Line> lines = Parse(*text);
  std::string_view br = LineBreakOf(*text);
  std::size_t header = 0, last = 0;
  if (!FindSection(lines, section, &header, &last)) {
    if (!key || !value) return false;
    std::string addition;
    if (!text->empty() && text->back() != '\n') addition += br;
    addition += "[" + std::string(section) + "]" + std::string(br);
    addition += std::string(*key) + "=" + std::string(*value) + std::string(br);
    *text += addition;
    return true;
  }
  if (!key) {  // the whole section goes
    std::size_t from = lines[header].begin;
    std::size_t to = last < lines.size() ? lines[last].begin : text->size();
    text->erase(from, to - from);
    return true;
  }
  std::size_t entry = 0;
  if (FindEntry(lines, header, last, *key, &entry)) {
    const Line& line = lines[entry];
    if (!value) {
      text->erase(line.begin, line.next - line.begin);
    } else {
      text->replace(line.valueBegin, line.end - line.valueBegin, *value);
    }
    return true;
  }
  if (!value) return false;
  // A new key goes after the section's last line that is not blank.
  std::size_t after = header;
  for (std::size_t i = header + 1; i < last; ++i)
    if (!Trim(std::string_view(*text).substr(lines[i].begin, lines[i].end - lines[i].begin))
             .empty())
      after = i;
  const Line& anchor = lines[after];
  std::string insertion = std::string(*key) + "=" + std::string(*value) + std::string(br);
  if (anchor.next == anchor.end) insertion = std::string(br) + insertion;  // no break at the end
  text->insert(anchor.next, insertion);
  return true;
}

// Replaces the file with new content under the machine's profile lock: the
// new text goes to a temporary file beside it, which then takes its name, so
// a reader sees either the old or the new file, never half of one.
Error Replace(const std::string& hostPath, const std::string& content, mode_t mode) {
  std::size_t slash = hostPath.find_last_of('/');
  std::string temp = hostPath.substr(0, slash + 1) + ".~" + hostPath.substr(slash + 1) + "." +
                     std::to_string(::getpid()) + ".tmp";
  if (!host::WriteHostFile(temp, content)) {
    Error error = host::ErrorFromErrno(errno);
    ::unlink(temp.c_str());
    return error == kErrorFileNotFound ? kErrorPathNotFound : error;
  }
  ::chmod(temp.c_str(), mode);
  if (::rename(temp.c_str(), hostPath.c_str()) != 0) {
    Error error = host::ErrorFromErrno(errno);
    ::unlink(temp.c_str());
    return error;
  }
  return kOk;
}

Error CheckWriteAccess(const std::string& hostPath, bool exists) {
  std::lock_guard lock(host::Database::Lock());
  if (!host::Database::Open()) return kOk;
  return host::Database::Transaction(false, [&](sqlite3* db) -> Error {
    return exists ? host::CheckFileAccess(db, hostPath, kFileReadData | kFileWriteData)
                  : host::CheckCreateAccess(db, hostPath, false);
  });
}

// A new file is its maker's, with nothing of an earlier file of its name.
void RecordNewFile(const std::string& hostPath) {
  std::lock_guard lock(host::Database::Lock());
  if (!host::Database::Open()) return;
  host::Database::Transaction(true, [&](sqlite3* db) -> Error {
    std::string key = host::FileKey(hostPath);
    host::DropState(db, key);
    host::RecordCreator(db, key);
    return kOk;
  });
}

class ProfileLock {
 public:
  ProfileLock() {
    const host::Machine& machine = host::Machine::Get();
    m_fd =
        ::open(machine.StatePath("locks/profile.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0 && errno == ENOENT) {
      // The folder went since it was made: make it again.
      machine.ForgetStateFolders();
      m_fd = ::open(machine.StatePath("locks/profile.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                    0644);
    }
    if (m_fd >= 0)
      while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~ProfileLock() {
    if (m_fd >= 0) ::close(m_fd);
  }
  ProfileLock(const ProfileLock&) = delete;
  ProfileLock& operator=(const ProfileLock&) = delete;

 private:
  int m_fd = -1;
};

}  // namespace

std::string GetProfileString(std::string_view file, std::string_view section, std::string_view key,
                             std::string_view defaultValue, std::size_t limit) {
  // The system drops trailing blanks of the default.
  while (!defaultValue.empty() && defaultValue.back() == ' ') defaultValue.remove_suffix(1);
  std::string content;
  if (!ReadFile(file, &content)) return Limited(defaultValue, limit);
  std::vector<Line> lines = Parse(content);
  std::size_t header = 0, last = 0, entry = 0;
  if (!FindSection(lines, Trim(section), &header, &last) ||
      !FindEntry(lines, header, last, Trim(key), &entry))
    return Limited(defaultValue, limit);
  return Limited(StripQuotes(lines[entry].value), limit);
}

std::int32_t GetProfileInt(std::string_view file, std::string_view section, std::string_view key,
                           std::int32_t defaultValue) {
  // The system reads the value into a 30-character buffer and converts it as
  // RtlUnicodeStringToInteger with base 0 does: a sign, then "0x", "0o" or
  // "0b" for another base, digits up to the first that does not belong,
  // wrapping modulo 2^32.
  std::string text = GetProfileString(file, section, key, "", 30);
  if (text.empty()) return defaultValue;
  std::size_t pos = 0;
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) <= ' ') ++pos;
  bool minus = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) minus = text[pos++] == '-';
  unsigned base = 10;
  if (pos + 1 < text.size() && text[pos] == '0') {
    char prefix = text[pos + 1];
    base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 10;
    if (base != 10) pos += 2;
  }
  std::uint32_t total = 0;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                     : c >= 'a' && c <= 'z' ? static_cast<unsigned>(c - 'a' + 10)
                     : c >= 'A' && c <= 'Z' ? static_cast<unsigned>(c - 'A' + 10)
                                            : 99;
    if (digit >= base) break;
    total = total * base + digit;
  }
  return static_cast<std::int32_t>(minus ? 0u - total : total);
}

bool WriteProfileString(std::string_view file, std::string_view section,
                        std::optional<std::string_view> key,
                        std::optional<std::string_view> value) {
  host::Machine::HostPath resolved = host::Machine::Get().Resolve(file);
  if (!resolved.valid || !resolved.writable) {
    SetLastError(resolved.valid ? kErrorAccessDenied : kErrorPathNotFound);
    return false;
  }
  section = Trim(section);
  if (key) key = Trim(*key);
  ProfileLock lock;
  std::string content;
  mode_t mode = 0644;
  struct stat st;
  const bool existed = ::stat(resolved.path.c_str(), &st) == 0;
  if (existed) {
    if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) {
      SetLastError(kErrorAccessDenied);
      return false;
    }
    mode = st.st_mode & 07777;
    if (!host::ReadHostFile(resolved.path, &content)) {
      SetLastError(host::ErrorFromErrno(errno));
      return false;
    }
  } else if (!key || !value) {
    return true;  // nothing to delete in a file that is not there
  }
  // The system opens the file for writing, or creates it in its folder,
  // before it looks at the text: the access lists decide first.
  if (Error denied = CheckWriteAccess(resolved.path, existed)) {
    SetLastError(denied);
    return false;
  }
  const std::string before = content;
  if (!Edit(&content, section, key, value)) return true;
  // A value written again as it stands leaves the file alone.
  if (existed && content == before) return true;
  Error error = Replace(resolved.path, content, mode);
  if (error) {
    SetLastError(error);
    return false;
  }
  if (!existed) RecordNewFile(resolved.path);
  return true;
}

std::vector<std::string> GetProfileSection(std::string_view file, std::string_view section,
                                           std::size_t limit) {
  std::vector<std::string> entries;
  std::string content;
  if (!ReadFile(file, &content)) return entries;
  std::vector<Line> lines = Parse(content);
  std::size_t header = 0, last = 0;
  if (!FindSection(lines, Trim(section), &header, &last)) return entries;
  // The name, "=" and the value (as written, quotes kept) of each line into
  // a buffer of `limit` characters, as the system fills it: what does not
  // fit is cut, and once two characters or fewer are left nothing follows.
  std::size_t room = limit;
  for (std::size_t i = header + 1; i < last && room > 2; ++i) {
    const Line& line = lines[i];
    std::string_view text =
        Trim(std::string_view(content).substr(line.begin, line.end - line.begin));
    if (text.empty() || text.front() == ';') continue;
    const bool entry = line.kind == Line::kEntry;
    std::string out(entry ? line.name : text);
    out.resize(std::min(out.size(), room - 2));
    room -= out.size() + 1;
    if (entry && room >= 2) {
      std::string value(line.value);
      value.resize(std::min(value.size(), room - 2));
      room -= value.size() + 1;
      out += "=" + value;
    }
    entries.push_back(std::move(out));
  }
  return entries;
}

std::vector<std::string> GetProfileSectionNames(std::string_view file) {
  std::vector<std::string> names;
  std::string content;
  if (!ReadFile(file, &content)) return names;
  for (const Line& line : Parse(content))
    if (line.kind == Line::kSection) names.emplace_back(line.name);
  return names;
}

std::vector<std::string> GetProfileKeys(std::string_view file, std::string_view section) {
  std::vector<std::string> keys;
  std::string content;
  if (!ReadFile(file, &content)) return keys;
  std::vector<Line> lines = Parse(content);
  std::size_t header = 0, last = 0;
  if (!FindSection(lines, Trim(section), &header, &last)) return keys;
  for (std::size_t i = header + 1; i < last; ++i)
    if (lines[i].kind == Line::kEntry && !lines[i].name.empty() && lines[i].name.front() != ';')
      keys.emplace_back(lines[i].name);
  return keys;
}

}  // namespace os
