// The keys and values a fresh machine database starts with: what a Windows
// of machine.ini's version has and the product reads.
#pragma once

#include <sqlite3.h>

#include "os/error.h"

namespace os::host {

// Called inside the transaction that creates the database.
Error SeedMachine(sqlite3* db);

}  // namespace os::host
