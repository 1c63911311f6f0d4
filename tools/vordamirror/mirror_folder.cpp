/*
 * Puts files into the mirror, removes them, and keeps the record of what was placed. New content
 * is written to the incoming folder first and reaches its served name by a rename. Open must run
 * before the writing methods: it creates the incoming folder they write to and loads the map that
 * SavePlaced writes back. Placing or removing a file does not touch that map; the caller keeps it
 * up to date through Placed(). Methods that can fail with a reason return it as text, and "" means
 * success.
 */
#include "mirror_folder.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vordamirror {
namespace {

namespace fs = std::filesystem;

// Lies inside the mirror's root so that incoming files are normally on the same file system as
// their targets; only there does a rename replace a file in one step.
constexpr char kOwnFolder[] = ".vordamirror";
constexpr char kPlacedFile[] = "placed.txt";

std::string Message(const std::string& what, const fs::path& path, const std::error_code& ec) {
  return what + " " + path.string() + ": " + ec.message();
}

// Replaces the whole file at `path`. A failure can leave a partial file behind, so callers give a
// temporary path, not a served one.
std::string WriteWhole(const fs::path& path, const Bytes& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out)
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, so a full disk may show only here; the stream is tested again
  // afterwards for that reason.
  if (out) out.close();
  if (!out) return "cannot write " + path.string();
  return {};
}

// An incoming file's name: flat, so that no folder of the mirror's own is
// needed for it.
std::string Flat(const std::string& name) {
  // "a/b.bin" becomes "a#b.bin.part".
  std::string flat;
  for (char c : name) flat += c == '/' ? '#' : c;
  return flat + ".part";
}

}  // namespace

MirrorFolder::MirrorFolder(std::string root) : m_root(std::move(root)) {}

std::string MirrorFolder::Path(const std::string& name) const {
  return (fs::path(m_root) / fs::path(name)).string();
}

std::string MirrorFolder::Incoming(const std::string& name) const {
  return (fs::path(m_root) / kOwnFolder / "incoming" / Flat(name)).string();
}

// Nothing in the incoming folder outlives this call, so a file staged by an earlier run cannot be
// committed; it has to be staged again.
std::string MirrorFolder::Open() {
  std::error_code ec;
  const fs::path own = fs::path(m_root) / kOwnFolder;
  const fs::path incoming = own / "incoming";
  fs::create_directories(incoming, ec);
  if (ec) return Message("cannot create", incoming, ec);
  for (const fs::directory_entry& entry : fs::directory_iterator(incoming, ec)) {
    // Separate from `ec`, which belongs to the iterator and is tested after the loop. If the
    // folder cannot be opened, the loop runs zero times and that test reports it.
    std::error_code removed;
    fs::remove_all(entry.path(), removed);
    if (removed) return Message("cannot remove", entry.path(), removed);
  }
  if (ec) return Message("cannot read", incoming, ec);
  // A missing record, as on the first run, is no error: the map just stays empty.
  m_placed.clear();
  std::ifstream in(own / kPlacedFile, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Split at the first tab: "0", a tab and "a/b.bin" give the name "a/b.bin" with time 0. Lines
    // without a tab are skipped.
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    m_placed[line.substr(tab + 1)] =
        static_cast<std::uint32_t>(std::strtoul(line.substr(0, tab).c_str(), nullptr, 10));
  }
  return {};
}

bool MirrorFolder::Read(const std::string& name, Bytes* content) const {
  content->clear();
  std::error_code ec;
  // Tested first because opening a folder as a stream can succeed on some systems.
  if (!fs::is_regular_file(Path(name), ec)) return false;
  std::ifstream in(Path(name), std::ios::binary);
  if (!in) return false;
  content->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool MirrorFolder::Exists(const std::string& name) const {
  std::error_code ec;
  return fs::is_regular_file(Path(name), ec);
}

// 0 stands for an empty file as well as for one that is missing or cannot be read; Exists tells
// them apart.
std::uint64_t MirrorFolder::Size(const std::string& name) const {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(Path(name), ec);
  return ec ? 0 : size;
}

// The first half of Place, and all of Stage. On a write error the partial file is removed again.
std::string MirrorFolder::WriteIncoming(const std::string& name, const Bytes& content,
                                        std::uint32_t time) {
  const fs::path incoming = Incoming(name);
  if (std::string wrong = WriteWhole(incoming, content); !wrong.empty()) {
    std::error_code ec;
    fs::remove(incoming, ec);
    return wrong;
  }
  // A time that cannot be set is ignored: the content is right, and the file just keeps the time
  // of writing.
  if (time != 0) {
    std::error_code ec;
    fs::last_write_time(
        incoming,
        std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{time}}),
        ec);
  }
  return {};
}

// The second half of Place, and all of Commit. It needs the file that WriteIncoming left under the
// same name.
std::string MirrorFolder::MoveIn(const std::string& name) {
  const fs::path incoming = Incoming(name), target = Path(name);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return Message("cannot create", target.parent_path(), ec);
  // A server that holds the old file open may refuse the replacement for a
  // moment (Windows): a few tries before the file counts as failed.
  for (int attempt = 0; attempt < 5; ++attempt) {
    fs::rename(incoming, target, ec);
    if (!ec) return {};
    // Waits 200, 400, 800, 1600 and 3200 ms, so a lasting refusal costs 6.2 seconds before it is
    // reported.
    std::this_thread::sleep_for(std::chrono::milliseconds(200 << attempt));
  }
  // The incoming file is given up, so another try must write it again. The own error code keeps
  // the reason of the failed rename for the message.
  std::error_code removed;
  fs::remove(incoming, removed);
  return Message("cannot put the new file in place as", target, ec);
}

std::string MirrorFolder::Place(const std::string& name, const Bytes& content, std::uint32_t time) {
  if (std::string wrong = WriteIncoming(name, content, time); !wrong.empty()) return wrong;
  return MoveIn(name);
}

std::string MirrorFolder::Stage(const std::string& name, const Bytes& content, std::uint32_t time) {
  return WriteIncoming(name, content, time);
}

std::string MirrorFolder::Commit(const std::string& name) { return MoveIn(name); }

std::string MirrorFolder::Remove(const std::string& name) {
  std::error_code ec;
  fs::path path = Path(name);
  // A file that is already gone sets no error and counts as removed.
  fs::remove(path, ec);
  if (ec) return Message("cannot remove", path, ec);
  // Folders of additional files that no longer hold anything go too; the
  // mirror's root stays.
  const fs::path root = fs::path(m_root);
  // For "a/b/c.bin" this looks at "a/b", then at "a", and stops at the first folder that still
  // holds something. A folder that cannot be read or removed does not make the call fail, since
  // the file itself is gone.
  for (path = path.parent_path(); path != root && !path.empty(); path = path.parent_path()) {
    std::error_code empty;
    if (!fs::is_empty(path, empty) || empty) break;
    fs::remove(path, empty);
  }
  return {};
}

// Writes the whole map anew in the form Open reads; the lines with "#" are skipped there.
std::string MirrorFolder::SavePlaced() {
  std::ostringstream text;
  text << "# The files vordamirror placed in this mirror, one a line: since when no\n"
          "# description names the file (seconds since 1970; 0 while one does), a tab,\n"
          "# its name.\n";
  for (const auto& [name, since] : m_placed) text << since << '\t' << name << '\n';
  const std::string content = text.str();
  const fs::path own = fs::path(m_root) / kOwnFolder;
  const fs::path temporary = own / "placed.txt.part";
  if (std::string wrong = WriteWhole(temporary, Bytes(content.begin(), content.end()));
      !wrong.empty())
    return wrong;
  std::error_code ec;
  // The old record stays complete until this rename, so a run killed earlier loses no entries of
  // it.
  fs::rename(temporary, own / kPlacedFile, ec);
  if (ec) return Message("cannot save", own / kPlacedFile, ec);
  return {};
}

}  // namespace vordamirror
