#include "support/history_store.h"

#include <SQLiteCpp/Statement.h>

#include <fstream>
#include <stdexcept>

namespace test_support {

HistoryStore::HistoryStore() {
    settings.change([](corvane::AppSettings& s) { s.recording_retention_period = corvane::RecordingRetentionPeriod::Never; });
}

corvane::HistoryEnv HistoryStore::env() {
    corvane::HistoryEnv env;
    env.data_dir = data_dir();
    env.events = events;
    env.settings = settings.reader();
    env.clock = clock;
    return env;
}

corvane::HistoryManager& HistoryStore::manager() {
    if (!manager_) {
        auto made = create();
        if (!made) throw std::runtime_error("history manager: " + made.error());
        manager_ = *made;
    }
    return *manager_;
}

SQLite::Database HistoryStore::db() const { return SQLite::Database(db_path(), SQLite::OPEN_READWRITE); }

std::int64_t HistoryStore::insert_row(const std::string& file_name, std::int64_t timestamp, const std::string& text,
                                      bool saved) {
    auto conn = db();
    SQLite::Statement insert(conn,
                             "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text) "
                             "VALUES (?1, ?2, ?3, 'title', ?4)");
    insert.bind(1, file_name);
    insert.bind(2, timestamp);
    insert.bind(3, saved ? 1 : 0);
    insert.bind(4, text);
    insert.exec();
    return conn.getLastInsertRowid();
}

void HistoryStore::write_recording(const std::string& file_name) const {
    std::ofstream(recordings() / file_name) << "RIFF";
}

void seed_history(const std::filesystem::path& db_path, int rows) {
    SQLite::Database db(db_path, SQLite::OPEN_READWRITE);
    db.exec("BEGIN");
    SQLite::Statement insert(db,
                             "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) "
                             "VALUES (?1, ?2, 'March  7, 2025 -  9:05AM', ?3)");
    for (int i = 0; i < rows; ++i) {
        insert.reset();
        insert.bind(1, "corvane-" + std::to_string(1'700'000'000 + i) + ".wav");
        insert.bind(2, static_cast<std::int64_t>(1'700'000'000 + i));
        insert.bind(3, "a dictated sentence of ordinary length, number " + std::to_string(i));
        insert.exec();
    }
    db.exec("COMMIT");
}

} // namespace test_support
