// The emulated machine's persistent state: one SQLite database in the machine
// root (<root>/machine.db) that every process of the machine shares: the
// registry, loaded hives, recorded restart requests, the files open in the
// machine's processes, the attributes and security descriptors of files, the
// account rights of the local policy, and the logons the domain saw. WAL
// mode and a busy timeout let setup, updlink, the tests and the tools use it
// at once.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "os/error.h"

namespace os::host {

// One prepared statement; finalized on destruction. Statements of the
// machine's connection are kept prepared for the next use of the same text.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::int64_t value);
  Statement& Bind(int index, std::string_view text);
  Statement& BindBlob(int index, const void* data, std::size_t size);
  Statement& BindNull(int index);
  // Runs one step: true while a row is there. Errors end the statement and
  // are kept in Failed().
  bool Step();
  // Runs the statement to its end; false on an error.
  bool Run();
  bool Failed() const { return m_failed; }

  std::int64_t Int(int column) const;
  std::string Text(int column) const;
  bool IsNull(int column) const;

 private:
  sqlite3_stmt* m_statement = nullptr;
  bool m_failed = false;
  std::string m_kept;  // the text it is kept under, when it is kept
};

class Database {
 public:
  // The database of this process's machine, opened (and on first use created
  // and seeded) when first needed. Null when it cannot be opened.
  static sqlite3* Open();
  // Every use of the connection holds this lock; transactions span calls.
  static std::recursive_mutex& Lock();

  // Closes this process's connection and removes the database files, so
  // that the next use creates a fresh machine (tests that describe a new
  // machine use it).
  static void Reset();

  // Whether a transaction of this process is open (its changes may still
  // be rolled back).
  static bool InTransaction();

  // Runs `work` (returning an Error) in one transaction; BEGIN IMMEDIATE for
  // writers so that concurrent writers of other processes queue on the busy
  // timeout instead of failing half way. A failed commit gives
  // kErrorRegistryIo.
  template <typename Work>
  static Error Transaction(bool write, Work&& work) {
    std::lock_guard lock(Lock());
    sqlite3* db = Open();
    if (!db) return kErrorRegistryIo;
    if (!Begin(db, write)) return kErrorRegistryIo;
    Error result = work(db);
    if (!End(db, result == kOk || !write)) return kErrorRegistryIo;
    return result;
  }

 private:
  static bool Begin(sqlite3* db, bool write);
  static bool End(sqlite3* db, bool commit);
};

// Upper-case folding used for the case-insensitive names of keys and values.
std::string FoldName(std::string_view name);

}  // namespace os::host
