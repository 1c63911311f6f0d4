/*
 * Keeps a key tree in a small SQLite file and reads it back. A key is known by its position in the
 * vector: the writer stores that position as idx, and both the parent column and the key column of
 * the values refer to it. Writing fills a temporary file and renames it over the target once
 * everything is committed. Reading checks the format mark, then loads the keys, hangs the values
 * on them and last checks the parent links.
 */
#include "os/host/hive_file.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/host/database.h"
#include "os/host/posix.h"

namespace os::host {
namespace {

// Written to the meta table by WriteHiveFile and compared by ReadHiveFile, so a new text here
// makes the reader reject the files written with the old one.
constexpr const char* kFormat = "vorda-hive-1";

// Closes the database at the end of the scope. Declare statements after the connection so that
// they are destroyed first: sqlite3_close refuses a connection that still has unfinalized
// statements. It accepts null, and a failed open may still hand back a handle that needs closing.
struct Connection {
  sqlite3* db = nullptr;
  ~Connection() { sqlite3_close(db); }
};

}  // namespace

// The tree is untouched until the format mark has matched; an error after that leaves it partly
// filled, so its content counts only with kOk.
Error ReadHiveFile(const std::string& hostPath, std::vector<TreeKey>* tree) {
  struct stat st;
  if (::stat(hostPath.c_str(), &st) != 0) return ErrorFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
  Connection file;
  if (sqlite3_open_v2(hostPath.c_str(), &file.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    return kErrorBadRegistryFile;
  // SQLite reads the file at the first query rather than at opening, so a file that is no database
  // usually shows up here.
  Statement format(file.db, "SELECT value FROM meta WHERE name='format'");
  if (!format.Step() || format.Text(0) != kFormat) return kErrorBadRegistryFile;
  tree->clear();
  // idx is used for the order only and not read back: positions match it because the writer
  // numbers the keys from 0 without gaps.
  Statement keys(file.db, "SELECT parent, name FROM keys ORDER BY idx");
  while (keys.Step()) tree->push_back(TreeKey{static_cast<int>(keys.Int(0)), keys.Text(1), {}});
  if (keys.Failed() || tree->empty()) return kErrorBadRegistryFile;
  Statement values(file.db, "SELECT key, name, type, data FROM vals ORDER BY seq");
  while (values.Step()) {
    std::int64_t key = values.Int(0);
    if (key < 0 || static_cast<std::size_t>(key) >= tree->size()) return kErrorBadRegistryFile;
    (*tree)[static_cast<std::size_t>(key)].values.push_back(
        TreeValue{values.Text(1), static_cast<std::uint32_t>(values.Int(2)), values.Text(3)});
  }
  if (values.Failed()) return kErrorBadRegistryFile;
  // Key 0 is the root and its parent is not looked at. Each other key must come after its parent
  // (key 3 may name 0, 1 or 2), which rules out cycles and lets the tree be built in one pass.
  for (std::size_t i = 1; i < tree->size(); ++i)
    if ((*tree)[i].parent < 0 || static_cast<std::size_t>((*tree)[i].parent) >= i)
      return kErrorBadRegistryFile;
  return kOk;
}

Error WriteHiveFile(const std::string& hostPath, const std::vector<TreeKey>& tree, bool replace) {
  struct stat st;
  if (!replace && ::stat(hostPath.c_str(), &st) == 0) return kErrorAlreadyExists;
  // The temporary file lies beside the target because rename works only within one file system;
  // the process id keeps two processes apart. A leftover of that name is removed first, since
  // CREATE TABLE would fail in it.
  std::string temp = hostPath + ".new-" + std::to_string(::getpid());
  ::unlink(temp.c_str());
  Error result = kOk;
  {
    // The inner block closes the database before the rename below, so the file is complete when it
    // takes its final name.
    Connection file;
    if (sqlite3_open_v2(temp.c_str(), &file.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK)
      return ErrorFromErrno(errno ? errno : EACCES);
    // No journal is needed, as a failed write is answered by deleting the temporary file. The
    // single transaction spares a commit for each inserted row.
    bool ok = sqlite3_exec(file.db,
                           "PRAGMA journal_mode=OFF; BEGIN;"
                           "CREATE TABLE meta(name TEXT PRIMARY KEY, value TEXT);"
                           "CREATE TABLE keys(idx INTEGER PRIMARY KEY, parent INTEGER, name TEXT);"
                           "CREATE TABLE vals(seq INTEGER PRIMARY KEY, key INTEGER, name TEXT,"
                           " type INTEGER, data BLOB);",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    ok = ok && Statement(file.db, "INSERT INTO meta VALUES('format', ?)").Bind(1, kFormat).Run();
    for (std::size_t i = 0; ok && i < tree.size(); ++i) {
      ok = Statement(file.db, "INSERT INTO keys(idx, parent, name) VALUES(?, ?, ?)")
               .Bind(1, static_cast<std::int64_t>(i))
               .Bind(2, std::int64_t{tree[i].parent})
               .Bind(3, tree[i].name)
               .Run();
      for (const TreeValue& value : tree[i].values) {
        // seq is left out, so SQLite numbers the rows in insertion order, and the reader gets the
        // values back in that order.
        Statement insert(file.db, "INSERT INTO vals(key, name, type, data) VALUES(?, ?, ?, ?)");
        insert.Bind(1, static_cast<std::int64_t>(i))
            .Bind(2, value.name)
            .Bind(3, std::int64_t{value.type});
        insert.BindBlob(4, value.data.data(), value.data.size());
        ok = ok && insert.Run();
      }
    }
    ok = ok && sqlite3_exec(file.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) result = kErrorRegistryIo;
  }
  if (result == kOk && ::rename(temp.c_str(), hostPath.c_str()) != 0)
    result = ErrorFromErrno(errno);
  if (result != kOk) ::unlink(temp.c_str());
  return result;
}

}  // namespace os::host
