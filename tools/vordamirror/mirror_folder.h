// The local folder a static HTTP server serves: the files of the mirror, and
// below ".vordamirror" what the tool keeps for itself (the files it placed
// there, and since when no description names one of them; the files on
// their way in). Every file reaches its name in one rename, so a client
// never reads one half written.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "transfer_bytes.h"

namespace vordamirror {

class MirrorFolder {
 public:
  explicit MirrorFolder(std::string root);

  // Creates the folders and empties the incoming one (what a killed run left
  // there); reads the record of placed files. "" or what is wrong.
  std::string Open();

  // The file at `name` ("/" between folders), or false when there is none.
  bool Read(const std::string& name, Bytes* content) const;
  bool Exists(const std::string& name) const;
  std::uint64_t Size(const std::string& name) const;

  // Writes `content` under a temporary name in the incoming folder, then
  // renames it to `name` (replacing what is there), with `time` (seconds
  // since 1970, 0: now) as its modification time. "" or what is wrong.
  std::string Place(const std::string& name, const Bytes& content, std::uint32_t time);
  // The same in two steps: the file waits in the incoming folder, and
  // Commit moves it to its name.
  std::string Stage(const std::string& name, const Bytes& content, std::uint32_t time);
  std::string Commit(const std::string& name);
  // Removes a file and then the folders above it that are left empty.
  std::string Remove(const std::string& name);

  // The files the tool placed: name → the time since which no description
  // names it (0: named now). Saved atomically.
  std::map<std::string, std::uint32_t>& Placed() { return m_placed; }
  std::string SavePlaced();

  const std::string& Root() const { return m_root; }

 private:
  std::string Incoming(const std::string& name) const;
  std::string Path(const std::string& name) const;
  std::string WriteIncoming(const std::string& name, const Bytes& content, std::uint32_t time);
  std::string MoveIn(const std::string& name);

  std::string m_root;
  std::map<std::string, std::uint32_t> m_placed;
};

}  // namespace vordamirror
