#pragma once
// Schema migrations of the program's SQLite files. A database counts the migrations already applied
// in its header's user version ("PRAGMA user_version"); opening code runs the list once per open.
#include "common/result.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace SQLite {
class Database;
}

namespace common {

// Reads "PRAGMA user_version".
Result<std::int64_t> read_user_version(SQLite::Database& db);

// Brings the database up to the end of `migrations` (an ordered list of SQL batches). All pending
// batches and the new user version go into one deferred transaction: a failure rolls back to the
// version the database had. A database newer than the list (user version above its length) is
// refused and left untouched; a negative version and an empty list are errors.
Status apply_migrations(SQLite::Database& db, std::span<const std::string_view> migrations);

} // namespace common
