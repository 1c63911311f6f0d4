// Files the maker's tool must never write over: a key file is made new, and
// a private key is readable by its owner only from the moment it exists.
#pragma once

#include <string>

#include "bytes.h"

namespace vpumake {

// Creates `path` (it must not exist) and writes `content` into it. With
// `ownerOnly` nobody but the file's owner can open it: mode 0600 on the
// host, a protected access list with the owner alone on Windows, set before
// any byte is written. False with a message in `*error`; a file this call
// created and could not complete is removed again.
bool WriteNewFile(const std::string& path, const Bytes& content, bool ownerOnly,
                  std::string* error);

// Whether anything is at `path`, a link that leads nowhere included.
bool PathExists(const std::string& path);

// Whether two paths name the same file (existing or not): the same file on
// disk, or the same absolute path (ignoring case on Windows).
bool SamePath(const std::string& a, const std::string& b);

}  // namespace vpumake
