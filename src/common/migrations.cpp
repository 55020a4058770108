#include "common/migrations.h"

#include <SQLiteCpp/Database.h>
#include <fmt/core.h>

#include <exception>
#include <string>

namespace common {

Result<std::int64_t> read_user_version(SQLite::Database& db) {
    try {
        return db.execAndGet("PRAGMA user_version").getInt64();
    } catch (const std::exception& e) {
        return err(fmt::format("reading the database version failed: {}", e.what()));
    }
}

namespace {

// Runs the batches from `from` (0-based) to the end and sets the version; the caller's transaction
// makes it all or nothing.
void run_pending(SQLite::Database& db, std::span<const std::string_view> migrations, std::size_t from) {
    for (std::size_t i = from; i < migrations.size(); ++i) {
        try {
            db.exec(std::string(migrations[i]));
        } catch (const std::exception& e) {
            throw std::runtime_error(fmt::format("migration {} failed: {}", i + 1, e.what()));
        }
    }
    db.exec(fmt::format("PRAGMA user_version = {}", migrations.size()));
}

} // namespace

Status apply_migrations(SQLite::Database& db, std::span<const std::string_view> migrations) {
    if (migrations.empty()) return err("no migrations to apply");
    auto version = read_user_version(db);
    if (!version) return std::unexpected(version.error());
    const auto n = static_cast<std::int64_t>(migrations.size());
    if (*version < 0) return err(fmt::format("database version {} is not valid", *version));
    if (*version > n)
        return err(fmt::format("database version {} is newer than this build supports ({})", *version, n));
    if (*version == n) return {};
    try {
        db.exec("BEGIN");
    } catch (const std::exception& e) {
        return err(fmt::format("starting the migration transaction failed: {}", e.what()));
    }
    try {
        run_pending(db, migrations, static_cast<std::size_t>(*version));
        db.exec("COMMIT");
    } catch (const std::exception& e) {
        try {
            db.exec("ROLLBACK");
        } catch (const std::exception&) {
            // A failed COMMIT may already have ended the transaction; the database keeps its version.
        }
        return err(e.what());
    }
    return {};
}

} // namespace common
