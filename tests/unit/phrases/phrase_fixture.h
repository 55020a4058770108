#pragma once
// A phrase library in a temporary data folder, with raw SQL access for setting up and inspecting.
#include "phrases/phrases.h"
#include "settings/settings.h"

#include "support/paths.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <memory>

namespace phrase_test {

inline corvane::FieldCommandLists default_commands() {
    return {{"next field", "next blank"}, {"previous field", "previous blank"}};
}

inline std::int64_t count(SQLite::Database& db, const std::string& sql) { return db.execAndGet(sql).getInt64(); }

class PhraseLibrary : public ::testing::Test {
protected:
    test_support::TempDir data;
    std::shared_ptr<corvane::PhraseManager> manager;

    void SetUp() override {
        corvane::open_settings_store(data.path(), {std::make_shared<common::FakeClock>(), std::chrono::milliseconds(100),
                                                   data / "keys" / "settings.key"});
        start({});
    }
    void TearDown() override { corvane::close_settings_store(); }

    // Starts the library with `starter` as the starter pack (empty: none).
    void start(const std::vector<corvane::Phrase>& starter) {
        auto m = corvane::PhraseManager::create(data.path(), default_commands(), starter);
        ASSERT_TRUE(m) << m.error();
        manager = *m;
    }
    SQLite::Database raw() const {
        return SQLite::Database((data / "phrases.db").string(), SQLite::OPEN_READWRITE);
    }
};

} // namespace phrase_test
