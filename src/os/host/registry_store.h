// The registry tree in the machine database: keys are rows with a parent,
// names kept as written and compared folded to upper case; values are typed
// blobs. All functions run inside a Database transaction.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"

namespace os::host {

// The two real roots; every other key hangs below one of them.
inline constexpr std::int64_t kMachineKeyId = 1;  // HKEY_LOCAL_MACHINE
inline constexpr std::int64_t kUsersKeyId = 2;    // HKEY_USERS

// Splits a key path at backslashes; empty components are dropped. False for
// a component longer than the system allows (255 characters).
bool SplitKeyPath(std::string_view path, std::vector<std::string>* parts);

bool KeyExists(sqlite3* db, std::int64_t id);
// The child of `parent` with that name (ignoring case), or 0.
std::int64_t FindSubKey(sqlite3* db, std::int64_t parent, std::string_view name);
// Creates the child when missing; 0 on a database failure.
std::int64_t CreateSubKey(sqlite3* db, std::int64_t parent, std::string_view name,
                          bool* created = nullptr);
// Walks or creates a path of components below `start`.
std::int64_t CreateKeyPath(sqlite3* db, std::int64_t start, const std::vector<std::string>& parts);
std::int64_t CreateKeyPath(sqlite3* db, std::int64_t start, std::string_view path);
std::int64_t ParentOf(sqlite3* db, std::int64_t id);
bool HasSubKeys(sqlite3* db, std::int64_t id);

bool PutValue(sqlite3* db, std::int64_t key, std::string_view name, std::uint32_t type,
              const void* data, std::size_t size);
bool PutString(sqlite3* db, std::int64_t key, std::string_view name, std::string_view text,
               std::uint32_t type = 1);
bool PutDword(sqlite3* db, std::int64_t key, std::string_view name, std::uint32_t value);

// Removes a key with everything below it.
bool DeleteKeyTree(sqlite3* db, std::int64_t id);

// One key of a tree in parent-first order, for copying trees to and from
// hive files. `parent` indexes an earlier entry (-1 for the tree's root).
struct TreeValue {
  std::string name;
  std::uint32_t type = 0;
  std::string data;
};
struct TreeKey {
  int parent = -1;
  std::string name;
  std::vector<TreeValue> values;
};
bool ReadTree(sqlite3* db, std::int64_t root, std::vector<TreeKey>* tree);
// Writes the tree's keys and values below `root` (the tree's first entry
// becomes `root` itself).
bool WriteTree(sqlite3* db, std::int64_t root, const std::vector<TreeKey>& tree);

}  // namespace os::host
