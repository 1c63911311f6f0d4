/*
 * Keeps a tree of named keys and their typed values in two SQLite tables, reg_keys and reg_values.
 * A key is addressed by its row id, and functions that return an id use 0 for "no such key" or
 * failure. Names are matched through a folded column beside the spelling first written. A path is
 * split into parts, and each part is found or created below the id the previous one gave. Whole
 * trees are read into a flat parent-first list and written back from one.
 */
#include "os/host/registry_store.h"

#include <cstring>

#include "os/host/database.h"

namespace os::host {

// Leading, doubled and trailing backslashes give empty components: "\A\\B\" yields A and B, and an
// empty path yields no parts and true. After false, parts still holds the components before the
// overlong one.
bool SplitKeyPath(std::string_view path, std::vector<std::string>* parts) {
  parts->clear();
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('\\', pos);
    if (end == std::string_view::npos) end = path.size();
    if (end > pos) {
      if (end - pos > 255) return false;
      parts->emplace_back(path.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  return true;
}

bool KeyExists(sqlite3* db, std::int64_t id) {
  Statement query(db, "SELECT 1 FROM reg_keys WHERE id=?");
  return query.Bind(1, id).Step();
}

std::int64_t FindSubKey(sqlite3* db, std::int64_t parent, std::string_view name) {
  Statement query(db, "SELECT id FROM reg_keys WHERE parent=? AND folded=?");
  query.Bind(1, parent).Bind(2, FoldName(name));
  return query.Step() ? query.Int(0) : 0;
}

// An existing child is returned with its id and spelling untouched.
std::int64_t CreateSubKey(sqlite3* db, std::int64_t parent, std::string_view name, bool* created) {
  if (created) *created = false;
  if (std::int64_t id = FindSubKey(db, parent, name)) return id;
  Statement insert(db, "INSERT INTO reg_keys(parent, name, folded) VALUES(?, ?, ?)");
  if (!insert.Bind(1, parent).Bind(2, name).Bind(3, FoldName(name)).Run()) return 0;
  if (created) *created = true;
  return sqlite3_last_insert_rowid(db);
}

// An empty list returns start itself, without a check that the key exists.
std::int64_t CreateKeyPath(sqlite3* db, std::int64_t start, const std::vector<std::string>& parts) {
  std::int64_t id = start;
  for (const std::string& part : parts) {
    id = CreateSubKey(db, id, part);
    if (!id) return 0;
  }
  return id;
}

// The whole path is split first, so an overlong component fails before any key is created.
std::int64_t CreateKeyPath(sqlite3* db, std::int64_t start, std::string_view path) {
  std::vector<std::string> parts;
  if (!SplitKeyPath(path, &parts)) return 0;
  return CreateKeyPath(db, start, parts);
}

std::int64_t ParentOf(sqlite3* db, std::int64_t id) {
  Statement query(db, "SELECT parent FROM reg_keys WHERE id=?");
  return query.Bind(1, id).Step() ? query.Int(0) : 0;
}

bool HasSubKeys(sqlite3* db, std::int64_t id) {
  Statement query(db, "SELECT 1 FROM reg_keys WHERE parent=? LIMIT 1");
  return query.Bind(1, id).Step();
}

bool PutValue(sqlite3* db, std::int64_t key, std::string_view name, std::uint32_t type,
              const void* data, std::size_t size) {
  // An existing value keeps its name as first written and its place in the
  // enumeration order.
  Statement upsert(db,
                   "INSERT INTO reg_values(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?) "
                   "ON CONFLICT(key, folded) DO UPDATE SET type=excluded.type, data=excluded.data");
  // SQLite accepts the conflict clause only with a unique index on (key, folded).
  upsert.Bind(1, key).Bind(2, name).Bind(3, FoldName(name)).Bind(4, std::int64_t{type});
  upsert.BindBlob(5, data, size);
  return upsert.Run();
}

bool PutString(sqlite3* db, std::int64_t key, std::string_view name, std::string_view text,
               std::uint32_t type) {
  // The terminating zero is part of the stored data: "ab" takes 3 bytes and an empty text takes 1.
  std::string data(text);
  data.push_back('\0');
  return PutValue(db, key, name, type, data.data(), data.size());
}

bool PutDword(sqlite3* db, std::int64_t key, std::string_view name, std::uint32_t value) {
  // Lowest byte first whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
  unsigned char bytes[4] = {
      static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
      static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  return PutValue(db, key, name, 4, bytes, 4);
}

bool DeleteKeyTree(sqlite3* db, std::int64_t id) {
  static const char* const kTree =
      "WITH RECURSIVE tree(id) AS (SELECT ? UNION ALL "
      "SELECT k.id FROM reg_keys k JOIN tree ON k.parent = tree.id) ";
  // Values go first because each statement rebuilds the tree from reg_keys; with the keys gone, it
  // would find just the root id.
  std::string values = std::string(kTree) + "DELETE FROM reg_values WHERE key IN tree";
  std::string keys = std::string(kTree) + "DELETE FROM reg_keys WHERE id IN tree";
  return Statement(db, values.c_str()).Bind(1, id).Run() &&
         Statement(db, keys.c_str()).Bind(1, id).Run();
}

bool ReadTree(sqlite3* db, std::int64_t root, std::vector<TreeKey>* tree) {
  tree->clear();
  std::vector<std::int64_t> ids{root};
  tree->push_back(TreeKey{});
  // The ids list grows inside the loop and serves as the queue, giving breadth-first order. A root
  // with children A and B, and A1 below A, yields parents -1, 0, 0, 1.
  for (std::size_t index = 0; index < ids.size(); ++index) {
    Statement values(db, "SELECT name, type, data FROM reg_values WHERE key=? ORDER BY rowid");
    values.Bind(1, ids[index]);
    while (values.Step())
      (*tree)[index].values.push_back(
          TreeValue{values.Text(0), static_cast<std::uint32_t>(values.Int(1)), values.Text(2)});
    if (values.Failed()) return false;
    Statement children(db, "SELECT id, name FROM reg_keys WHERE parent=? ORDER BY folded, name");
    children.Bind(1, ids[index]);
    while (children.Step()) {
      ids.push_back(children.Int(0));
      tree->push_back(TreeKey{static_cast<int>(index), children.Text(1), {}});
    }
    if (children.Failed()) return false;
  }
  return true;
}

// Merges into what is there: existing keys are reused, values of the same name overwritten, and
// nothing is deleted.
bool WriteTree(sqlite3* db, std::int64_t root, const std::vector<TreeKey>& tree) {
  std::vector<std::int64_t> ids(tree.size(), 0);
  for (std::size_t index = 0; index < tree.size(); ++index) {
    const TreeKey& key = tree[index];
    if (index == 0) {
      ids[0] = root;
    } else {
      // A parent has to come earlier in the list, since its id is looked up in ids.
      if (key.parent < 0 || static_cast<std::size_t>(key.parent) >= index) return false;
      ids[index] = CreateSubKey(db, ids[static_cast<std::size_t>(key.parent)], key.name);
      if (!ids[index]) return false;
    }
    for (const TreeValue& value : key.values)
      if (!PutValue(db, ids[index], value.name, value.type, value.data.data(), value.data.size()))
        return false;
  }
  return true;
}

}  // namespace os::host
