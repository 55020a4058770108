#include "commands/phrases.h"
#include "phrase_fixture.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

using corvane::commands::PhraseInput;
using phrase_test::count;
namespace cmd = corvane::commands::library;

class PhraseCommands : public phrase_test::PhraseLibrary {};

PhraseInput input(std::string key, std::vector<std::string> aliases, std::string expansion,
                  std::optional<std::string> title = std::nullopt) {
    return {std::move(key), std::move(aliases), std::move(expansion), std::move(title)};
}

// The refusal of a save, or "saved".
template <class R>
std::string refusal(const R& r) {
    return r ? std::string("saved") : r.error();
}

// The editor's saves take the caps of a pack's phrases: a key of at most 64 characters, spoken
// triggers of at most 120.
TEST_F(PhraseCommands, AddAndUpdateRefuseTriggersLongerThanAPacksMay) {
    const std::string long_key(5000, 'k');
    const std::string long_alias = std::string(121, 'a');
    EXPECT_EQ(refusal(cmd::add_phrase(*manager, input(long_key, {}, "text"))), "phrase:invalid");
    EXPECT_EQ(refusal(cmd::add_phrase(*manager, input("", {long_alias}, "text"))), "phrase:invalid");
    auto a = cmd::add_phrase(*manager, input(std::string(64, 'k'), {std::string(120, 'a')}, "text"));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(refusal(cmd::update_phrase(*manager, a->id, input(long_key, {}, "text"))), "phrase:invalid");
    EXPECT_EQ(refusal(cmd::update_phrase(*manager, a->id, input("k", {long_alias}, "text"))), "phrase:invalid");
    auto listed = *cmd::get_phrases(*manager);
    ASSERT_EQ(listed.size(), 1u) << "nothing of the refused saves is stored";
    EXPECT_EQ(listed[0].key, std::string(64, 'k'));
    EXPECT_EQ(listed[0].aliases, std::vector<std::string>{std::string(120, 'a')});
}

TEST_F(PhraseCommands, AddUpdateStarDelete) {
    auto a = cmd::add_phrase(*manager, input("SIG", {"sign off", "sign off"}, "Regards", "  My\r\nsig  "));
    ASSERT_FALSE(a); // the repeated alias is an error
    EXPECT_EQ(a.error(), "phrase:invalid");

    a = cmd::add_phrase(*manager, input("SIG", {"sign off", "okay"}, "Regards", "  My\r\nsig  "));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(*a, (corvane::PhraseRecord{a->id, "SIG", {"sign off", "okay"}, "Regards", "My  sig", false}));
    EXPECT_EQ(manager->current_index()->keys.at("sig").library_id, a->id); // reloaded
    auto b = cmd::add_phrase(*manager, input("b", {}, "B"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->title, "");
    {
        auto db = raw();
        EXPECT_EQ(count(db, "SELECT sort_order FROM phrases WHERE id = " + std::to_string(b->id)), 1);
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM phrase_meta"), 1); // no row for an absent title
    }
    // Saving unchanged does not collide with itself; an absent title keeps the stored one.
    auto same = cmd::update_phrase(*manager, a->id, input("SIG", {"sign off", "okay"}, "Kind regards"));
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(same->title, "My  sig");
    EXPECT_EQ(cmd::update_phrase(*manager, b->id, input("sig", {}, "B")).error(), "phrase:invalid");
    EXPECT_EQ(cmd::update_phrase(*manager, 999, input("free", {}, "B")).error(), "phrase 999 not found");

    ASSERT_TRUE(cmd::set_phrase_favorite(*manager, b->id, true));
    auto listed = *cmd::get_phrases(*manager);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_TRUE(listed[1].favorite); // the library order stays
    ASSERT_TRUE(cmd::update_phrase(*manager, b->id, input("b", {}, "B", "")));
    EXPECT_TRUE((*cmd::get_phrases(*manager))[1].favorite); // a title write keeps the star

    ASSERT_TRUE(cmd::delete_phrase(*manager, a->id));
    EXPECT_EQ(cmd::set_phrase_favorite(*manager, a->id, true).error(), fmt::format("phrase {} not found", a->id));
    EXPECT_TRUE(cmd::delete_phrase(*manager, 12345)); // nothing to delete is no error
    EXPECT_FALSE(manager->current_index()->keys.contains("sig"));
    auto c = cmd::add_phrase(*manager, input("c", {}, "C"));
    EXPECT_GT(c->id, a->id);
    auto db = raw();
    EXPECT_EQ(count(db, "SELECT sort_order FROM phrases WHERE id = " + std::to_string(c->id)), 2);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM phrase_meta WHERE phrase_id = " + std::to_string(a->id)), 0);
}

// The editor refuses the characters a pack's alias may not hold, with the import's message, in a
// new phrase and in a change of one; nothing is stored.
TEST_F(PhraseCommands, AliasesRefuseInvisibleAndDirectionCharacters) {
    auto kept = cmd::add_phrase(*manager, input("kept", {"zero width"}, "Kept"));
    ASSERT_TRUE(kept) << kept.error();
    const std::pair<std::string, const char*> refused[] = {
        {"zero\u200bwidth", "U+200B"}, {"zero\u200cwidth", "U+200C"}, {"zero\u200dwidth", "U+200D"},
        {"zero\u2060width", "U+2060"}, {"a\u202eb", "U+202E"},           {"a\u2066b", "U+2066"},
        {"a\ufeffb", "U+FEFF"},         {"a\tb", "U+0009"},
    };
    for (const auto& [alias, code] : refused) {
        SCOPED_TRACE(code);
        const std::string message = fmt::format("aliases[1]: contains a disallowed character {}", code);
        auto added = cmd::add_phrase(*manager, input("new", {"other", alias}, "New"));
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error(), message);
        auto changed = cmd::update_phrase(*manager, kept->id, input("kept", {"zero width", alias}, "Kept"));
        ASSERT_FALSE(changed);
        EXPECT_EQ(changed.error(), message);
    }
    auto listed = *cmd::get_phrases(*manager);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].aliases, std::vector<std::string>{"zero width"});
}

TEST_F(PhraseCommands, AFailedTitleWriteStoresNothing) {
    {
        auto db = raw();
        db.exec("CREATE TRIGGER no_titles BEFORE INSERT ON phrase_meta BEGIN SELECT RAISE(ABORT, 'no titles'); END;");
    }
    auto r = cmd::add_phrase(*manager, input("t", {}, "T", "title"));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("no titles"), std::string::npos);
    auto db = raw();
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM phrases"), 0);
    ASSERT_TRUE(cmd::add_phrase(*manager, input("t", {}, "T")));
    auto id = db.execAndGet("SELECT id FROM phrases").getInt64();
    EXPECT_FALSE(cmd::update_phrase(*manager, id, input("t2", {}, "T2", "title")));
    EXPECT_EQ(db.execAndGet("SELECT key FROM phrases").getString(), "t");
}

TEST_F(PhraseCommands, TwoSavesOfOneNewTriggerAtOnce) {
    for (int round = 0; round < 5; ++round) {
        const std::string key = fmt::format("k{}", round);
        std::vector<common::Result<corvane::PhraseRecord>> results(2, common::err("not run"));
        std::thread t1([&] { results[0] = cmd::add_phrase(*manager, input(key, {}, "one")); });
        std::thread t2([&] { results[1] = cmd::add_phrase(*manager, input(key, {}, "two")); });
        t1.join();
        t2.join();
        const int ok = results[0].has_value() + results[1].has_value();
        EXPECT_EQ(ok, 1);
        for (const auto& r : results) {
            if (!r) {
                EXPECT_EQ(r.error(), "phrase:invalid");
            }
        }
    }
    auto db = raw();
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM phrases"), 5);
}

TEST_F(PhraseCommands, FieldCommandsSaveOnlyWithoutErrors) {
    ASSERT_TRUE(cmd::add_phrase(*manager, input("x", {"go on please"}, "X")));
    auto checked = cmd::check_field_commands(*manager, {"onward"}, {"back up"});
    ASSERT_TRUE(checked);
    EXPECT_FALSE(checked->saved);
    EXPECT_EQ(corvane::get_settings().field_next_commands, (std::vector<std::string>{"next field", "next blank"}));

    auto refused = cmd::change_field_commands_setting(*manager, {"go on"}, {});
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->saved);
    EXPECT_EQ(manager->field_commands().next, (std::vector<std::string>{"next field", "next blank"}));

    auto saved = cmd::change_field_commands_setting(*manager, {" Onward! "}, {"Back-Up"});
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->saved);
    EXPECT_EQ(saved->issues.size(), 1u); // the one-word warning does not block
    EXPECT_EQ(corvane::get_settings().field_next_commands, (std::vector<std::string>{"onward"}));
    EXPECT_EQ(corvane::get_settings().field_previous_commands, (std::vector<std::string>{"back up"}));
    EXPECT_EQ(manager->current_index()->spoken_commands.size(), 2u);

    auto reset = cmd::reset_field_commands_setting(*manager);
    ASSERT_TRUE(reset);
    EXPECT_TRUE(reset->saved);
    EXPECT_EQ(manager->field_commands().previous, (std::vector<std::string>{"previous field", "previous blank"}));
}

TEST_F(PhraseCommands, CheckPhraseReadsTheStoredLibrary) {
    ASSERT_TRUE(cmd::add_phrase(*manager, input("cp", {"chest pain"}, "X")));
    auto issues = cmd::check_phrase(*manager, std::nullopt, "CP", {"Chest-Pain"});
    ASSERT_TRUE(issues);
    ASSERT_EQ(issues->size(), 2u);
    EXPECT_EQ((*issues)[0].kind, corvane::PhraseIssueKind::DuplicateKey);
    EXPECT_EQ((*issues)[1].detail, ".cp");
}

} // namespace
