/*
 * Keeps one SQLite connection per process for the machine's shared state and hands out prepared
 * statements on it. Database::Open creates the tables and seeds them in one transaction before the
 * connection appears in g_db; Database::Transaction then brackets work with Begin and End, which
 * count nesting so that inner transactions join the outer one. A Statement on g_db borrows its
 * compiled form from the Idle map and gives it back when destroyed. Connection, map and depth are
 * shared by the threads under one recursive lock, which callers have to hold while they use the
 * connection.
 */
#include "os/host/database.h"

#include <unistd.h>

#include <unordered_map>

#include "os/clock.h"
#include "os/host/folder_listing.h"
#include "os/host/machine.h"
#include "os/host/seed.h"
#include "os/text.h"

namespace os::host {
namespace {

// Set only once the tables are ready, so statements made while seeding are not kept but finalized
// when destroyed.
sqlite3* g_db = nullptr;
int g_depth = 0;  // nesting of Transaction calls on this connection

// Prepared statements of g_db that no Statement uses now, by their text.
std::unordered_map<std::string, sqlite3_stmt*>& Idle() {
  static std::unordered_map<std::string, sqlite3_stmt*> idle;
  return idle;
}

// Has to run before the connection closes, or the kept statements would hold it open.
void FinalizeIdle() {
  for (auto& [text, statement] : Idle()) sqlite3_finalize(statement);
  Idle().clear();
}

// Runs on each opening. IF NOT EXISTS leaves present tables as they are, so a column changed here
// does not reach a database made before. In the registry tables uniqueness rests on the `folded`
// names, which makes it case-insensitive.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS reg_keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  UNIQUE(parent, folded));
CREATE TABLE IF NOT EXISTS reg_values(
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key, folded));
CREATE TABLE IF NOT EXISTS reg_hives(
  file TEXT PRIMARY KEY,
  path TEXT NOT NULL,
  key INTEGER NOT NULL UNIQUE,
  system INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS restart_requests(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  time INTEGER NOT NULL,
  pid INTEGER NOT NULL,
  program TEXT NOT NULL,
  function TEXT NOT NULL,
  machine TEXT NOT NULL,
  message TEXT NOT NULL,
  timeout INTEGER NOT NULL,
  force INTEGER NOT NULL,
  reboot INTEGER NOT NULL,
  flags INTEGER NOT NULL,
  reason INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS file_state(
  path TEXT PRIMARY KEY,
  attributes INTEGER,
  creation INTEGER,
  owner TEXT,
  dacl BLOB,
  protected INTEGER NOT NULL DEFAULT 0,
  short_name TEXT);
CREATE TABLE IF NOT EXISTS open_files(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  path TEXT NOT NULL,
  pid INTEGER NOT NULL,
  started INTEGER NOT NULL,
  access INTEGER NOT NULL,
  share INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS open_files_by_path ON open_files(path);
CREATE TABLE IF NOT EXISTS message_boxes(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  pid INTEGER NOT NULL,
  program TEXT NOT NULL,
  caption TEXT NOT NULL,
  text TEXT NOT NULL,
  type INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS folder_browsers(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  pid INTEGER NOT NULL,
  caption TEXT NOT NULL,
  title TEXT NOT NULL,
  initial TEXT NOT NULL,
  network INTEGER NOT NULL,
  chosen TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS domain_logons(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  pid INTEGER NOT NULL,
  account TEXT NOT NULL,
  folded TEXT NOT NULL,
  result INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS dialogs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  pid INTEGER NOT NULL,
  template INTEGER NOT NULL,
  language INTEGER NOT NULL,
  title TEXT NOT NULL,
  result INTEGER NOT NULL,
  note TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS dialog_controls(
  dialog INTEGER NOT NULL,
  position INTEGER NOT NULL,
  control INTEGER NOT NULL,
  kind TEXT NOT NULL,
  text TEXT NOT NULL,
  checked INTEGER NOT NULL,
  enabled INTEGER NOT NULL,
  shown INTEGER NOT NULL,
  items TEXT NOT NULL,
  selection INTEGER NOT NULL,
  PRIMARY KEY(dialog, position));
CREATE TABLE IF NOT EXISTS progress_events(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  pid INTEGER NOT NULL,
  event INTEGER NOT NULL,
  value INTEGER NOT NULL,
  text TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS tray_icons(
  pid INTEGER PRIMARY KEY,
  tip TEXT NOT NULL,
  shown INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS clipboard(
  id INTEGER PRIMARY KEY,
  text TEXT NOT NULL,
  rtf TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS account_rights(
  sid TEXT NOT NULL,
  name TEXT NOT NULL,
  PRIMARY KEY(sid, name));
)sql";

// The first pragma of a fresh database may meet another process creating it.
bool ExecWithRetry(sqlite3* db, const char* sql) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return true;
    // SQLITE_LOCKED is retried here because the busy timeout does not cover it; other errors end
    // the attempts at once.
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) return false;
    os::Sleep(50);
  }
  return false;
}

// BEGIN IMMEDIATE takes the write lock before the 'seeded' row is looked for, so of two processes
// starting together one seeds while the other waits and then finds the row. Tables, seed and mark
// are committed together or not at all.
bool Prepare(sqlite3* db) {
  if (!ExecWithRetry(db, "PRAGMA journal_mode=WAL") ||
      !ExecWithRetry(db, "PRAGMA synchronous=NORMAL") || !ExecWithRetry(db, "BEGIN IMMEDIATE"))
    return false;
  bool ok = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
  if (ok) {
    Statement seeded(db, "SELECT value FROM meta WHERE name='seeded'");
    if (!seeded.Step()) {
      // No row can also mean an error, so Failed() is asked before seeding.
      ok = !seeded.Failed() && SeedMachine(db) == kOk &&
           Statement(db, "INSERT INTO meta(name, value) VALUES('seeded', '1')").Run();
    }
  }
  // A rollback that works still gives false, since `ok` was false before it.
  ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  return ok;
}

std::string DatabasePath() { return Machine::Get().Root() + "/machine.db"; }

}  // namespace

Statement::Statement(sqlite3* db, const char* sql) {
  if (db && db == g_db) {
    std::lock_guard lock(Database::Lock());
    m_kept = sql;
    // Taking the statement out of the map gives it a single user: a second Statement with the same
    // text, alive at the same time, compiles its own.
    if (auto it = Idle().find(m_kept); it != Idle().end()) {
      m_statement = it->second;
      Idle().erase(it);
      return;
    }
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_statement, nullptr) !=
        SQLITE_OK) {
      m_failed = true;
      m_kept.clear();
    }
    return;
  }
  if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) m_failed = true;
}

Statement::~Statement() {
  if (m_statement && !m_kept.empty()) {
    std::lock_guard lock(Database::Lock());
    // The connection may have been closed meanwhile (Database::Reset).
    if (sqlite3_db_handle(m_statement) == g_db) {
      // Reset ends a read left half way, and clearing turns the old bindings to NULL for the next
      // user.
      sqlite3_reset(m_statement);
      sqlite3_clear_bindings(m_statement);
      // The map takes one statement per text; a second one falls through and is finalized.
      if (Idle().emplace(std::move(m_kept), m_statement).second) return;
    }
  }
  sqlite3_finalize(m_statement);
}

// Parameters count from 1, the columns of Int, Text and IsNull from 0.
Statement& Statement::Bind(int index, std::int64_t value) {
  if (m_statement) sqlite3_bind_int64(m_statement, index, value);
  return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
  if (m_statement)
    // An empty view may have no data: it is an empty text, never NULL.
    sqlite3_bind_text(m_statement, index, text.data() ? text.data() : "",
                      static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

// Size 0 binds an empty blob through kEmpty; a null pointer would bind NULL, which a NOT NULL
// column refuses.
Statement& Statement::BindBlob(int index, const void* data, std::size_t size) {
  static const char kEmpty = 0;
  if (m_statement)
    sqlite3_bind_blob(m_statement, index, size ? data : &kEmpty, static_cast<int>(size),
                      SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindNull(int index) {
  if (m_statement) sqlite3_bind_null(m_statement, index);
  return *this;
}

// False means the end or an error, so a loop over rows has to ask Failed() afterwards. After an
// error no further step runs.
bool Statement::Step() {
  if (!m_statement || m_failed) return false;
  int rc = sqlite3_step(m_statement);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) m_failed = true;
  return false;
}

bool Statement::Run() {
  while (Step()) {
  }
  return !m_failed;
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(m_statement, column); }

// The length comes from SQLite, so zero bytes inside the text stay. NULL and empty both give an
// empty string; IsNull tells them apart.
std::string Statement::Text(int column) const {
  const void* data = sqlite3_column_blob(m_statement, column);
  int size = sqlite3_column_bytes(m_statement, column);
  return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
              : std::string();
}

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

// Recursive because Transaction holds it while Open, Begin and Statement take it again.
std::recursive_mutex& Database::Lock() {
  static std::recursive_mutex mutex;
  return mutex;
}

sqlite3* Database::Open() {
  std::lock_guard lock(Lock());
  if (g_db) return g_db;
  // Seeding a new database touches the machine's files, whose helpers may
  // ask for the database again: they go without it meanwhile.
  static bool opening = false;
  if (opening) return nullptr;
  opening = true;
  struct Done {
    ~Done() { opening = false; }
  } done;
  sqlite3* db = nullptr;
  // SQLite's own connection mutex is off; Lock() is what keeps threads apart.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(DatabasePath().c_str(), &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 30000);
  if (!Prepare(db)) {
    sqlite3_close(db);
    return nullptr;
  }
  g_db = db;
  // The connection closes with the module that holds it: at the end of the
  // program, and when a library that carries its own platform layer is
  // unloaded (its statements first; made after them, it goes before them).
  (void)Idle();
  static struct CloseAtUnload {
    ~CloseAtUnload() {
      std::lock_guard lock(Database::Lock());
      FinalizeIdle();
      if (g_db) sqlite3_close_v2(g_db);
      g_db = nullptr;
    }
  } closer;
  return g_db;
}

void Database::Reset() {
  std::lock_guard lock(Lock());
  // The 8.3 names kept with the listings came from this database.
  ForgetFolderListings();
  FinalizeIdle();
  // A Statement still alive keeps the closed connection in being until it is destroyed; its handle
  // then no longer matches g_db, so it is finalized instead of kept.
  if (g_db) sqlite3_close_v2(g_db);
  g_db = nullptr;
  g_depth = 0;
  std::string path = DatabasePath();
  // The log and shared-memory files go too, as a leftover log does not belong to a new database.
  for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
}

bool Database::InTransaction() {
  std::lock_guard lock(Lock());
  return g_depth > 0;
}

// Only the outermost call sends SQL: depth 0 to 1 begins, 1 to 2 just counts. A writer inside a
// reading transaction therefore gets no BEGIN IMMEDIATE. A failed begin takes its count back.
bool Database::Begin(sqlite3* db, bool write) {
  if (g_depth++ > 0) return true;
  if (Statement(db, write ? "BEGIN IMMEDIATE" : "BEGIN").Run()) return true;
  --g_depth;
  return false;
}

// The failure of an inner call undoes nothing here; the outer work has to return the error for the
// rollback to happen. A wanted rollback gives true, while a failed commit rolls back and gives
// false.
bool Database::End(sqlite3* db, bool commit) {
  if (--g_depth > 0) return true;
  if (commit && Statement(db, "COMMIT").Run()) return true;
  Statement(db, "ROLLBACK").Run();
  return !commit;
}

std::string FoldName(std::string_view name) { return ToUpper(name); }

}  // namespace os::host
