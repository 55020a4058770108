#pragma once
// A history store in a temporary data folder, with the clock, settings and event log a test drives,
// and direct access to history.db for setting up rows the program would not write itself.
#include "managers/history/history_manager.h"
#include "support/paths.h"
#include "support/recording_emitter.h"
#include "support/transcription_fakes.h"

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace test_support {

class HistoryStore {
public:
    HistoryStore();

    // The data folder (inside the temporary folder; not created until the manager is).
    std::filesystem::path data_dir() const { return dir_ / "data"; }
    std::filesystem::path recordings() const { return data_dir() / "recordings"; }
    std::filesystem::path db_path() const { return data_dir() / "history.db"; }
    // A folder beside the data folder, for files the store must never touch.
    std::filesystem::path outside() const { return dir_.path(); }

    corvane::HistoryEnv env();
    // Creates the manager (the test fails when it cannot be made).
    corvane::HistoryManager& manager();
    common::Result<std::shared_ptr<corvane::HistoryManager>> create() { return corvane::HistoryManager::create(env()); }

    // A connection of the test's own.
    SQLite::Database db() const;
    // Inserts a row as an earlier run would have stored it; its id.
    std::int64_t insert_row(const std::string& file_name, std::int64_t timestamp, const std::string& text = "text",
                            bool saved = false);
    // Writes a recording file of that name into the recordings folder.
    void write_recording(const std::string& file_name) const;

    std::shared_ptr<common::FakeClock> clock = std::make_shared<common::FakeClock>();
    std::shared_ptr<RecordingEmitter> events = std::make_shared<RecordingEmitter>();
    SettingsBox settings;

private:
    TempDir dir_;
    std::shared_ptr<corvane::HistoryManager> manager_;
};

// Adds `rows` entries to a history.db made by the manager, in one transaction (for large stores).
void seed_history(const std::filesystem::path& db_path, int rows);

} // namespace test_support
