// The phrase library, phrase-pack import and review-card commands through the command table of a
// headless application over a temporary data folder (a real phrases.db): what the pages send and
// receive, and what stays unchanged when a call is refused.
#include "actions/review_session.h"
#include "common/json_out.h"
#include "phrases/phrase_import.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "support/command_app.h"
#include "support/phrase_packs.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace corvane;
using common::ojson;

std::string dump(const ojson& j) { return common::dump_compact(j); }

ojson phrase_args(std::string key, std::vector<std::string> aliases, std::string expansion, ojson title) {
    return {{"key", std::move(key)}, {"aliases", std::move(aliases)}, {"expansion", std::move(expansion)}, {"title", title}};
}

std::size_t count_events(test_support::CommandApp& app, std::string_view name) {
    auto events = app.main_events();
    return std::size_t(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.event == name; }));
}

TEST(ipc_phrase_commands, EditingTheLibrary) {
    test_support::CommandApp app;
    const auto added = app.call("add_phrase", phrase_args("zqsig", {"zq sign off"}, "Regards", nullptr));
    ASSERT_EQ(added["status"], "ok") << added.dump();
    const auto id = added["data"]["id"].get<std::int64_t>();
    EXPECT_EQ(dump(added["data"]), fmt::format(R"({{"id":{},"key":"zqsig","aliases":["zq sign off"],"expansion":"Regards",)"
                                               R"("title":"","favorite":false}})",
                                               id));
    // An empty title is no title; a null title keeps the stored one on update.
    EXPECT_EQ(app.call("add_phrase", phrase_args("zqb", {}, "B", ""))["data"]["title"], "");
    const auto titled = app.call("add_phrase", phrase_args("zqc", {}, "C", "Mine"))["data"];
    EXPECT_EQ(app.call("update_phrase", [&] {
                     auto a = phrase_args("zqc", {}, "C2", nullptr);
                     a["id"] = titled["id"];
                     return a;
                 }())["data"]["title"],
              "Mine");

    EXPECT_EQ(app.error_of("add_phrase", phrase_args("ZQSIG", {}, "again", nullptr)), "phrase:invalid");
    EXPECT_EQ(dump(app.call("check_phrase", {{"id", nullptr}, {"key", "zqsig"}, {"aliases", ojson::array()}})["data"]),
              R"([{"severity":"error","kind":"duplicate_key","trigger":"zqsig","detail":".zqsig"}])");
    EXPECT_EQ(dump(app.call("check_phrase", {{"id", id}, {"key", "zqsig"}, {"aliases", ojson::array()}})["data"]), "[]")
        << "the phrase being edited is left out";

    EXPECT_EQ(dump(app.call("set_phrase_favorite", {{"id", id}, {"favorite", true}})), R"({"status":"ok","data":null})");
    const auto listed = app.call("get_phrases")["data"];
    auto it = std::find_if(listed.begin(), listed.end(), [&](const ojson& p) { return p["id"] == id; });
    ASSERT_NE(it, listed.end());
    EXPECT_TRUE((*it)["favorite"].get<bool>());

    EXPECT_EQ(dump(app.call("delete_phrase", {{"id", id}})), R"({"status":"ok","data":null})");
    const auto after = app.call("get_phrases")["data"];
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [&](const ojson& p) { return p["id"] == id; }), 0);
    EXPECT_EQ(after.size(), listed.size() - 1);
}

TEST(ipc_phrase_commands, FieldCommandsAreStoredOnlyWithoutErrors) {
    test_support::CommandApp app;
    const auto before = get_settings();
    const ojson bad = {{"next", {"next field", "next field"}}, {"previous", {"previous field"}}};
    for (const auto* command : {"check_field_commands", "change_field_commands_setting"}) {
        const auto check = app.call(command, bad)["data"];
        EXPECT_FALSE(check["saved"].get<bool>()) << command;
        ASSERT_EQ(check["issues"].size(), 1u) << command;
        EXPECT_EQ(dump(check["issues"][0]),
                  R"({"severity":"error","kind":"duplicate","direction":"next","command":"next field","detail":"next"})");
    }
    EXPECT_EQ(get_settings(), before);

    const auto good = app.call("change_field_commands_setting", {{"next", {"Go  Onward"}}, {"previous", {"go back"}}})["data"];
    EXPECT_TRUE(good["saved"].get<bool>()) << good.dump();
    EXPECT_EQ(get_settings().field_next_commands, std::vector<std::string>{"go onward"});
    const auto reset = app.call("reset_field_commands_setting")["data"];
    EXPECT_TRUE(reset["saved"].get<bool>());
    EXPECT_EQ(get_settings().field_next_commands, before.field_next_commands);
}

TEST(ipc_phrase_import_commands, PendingCancelApplyAndStaleTokens) {
    test_support::CommandApp app;
    EXPECT_EQ(dump(app.call("get_pending_phrase_import")), R"({"status":"ok","data":{"preview":null,"error":null}})");

    auto pack = validate_raw_pack(test_support::pack_text(test_support::valid_pack(2)));
    ASSERT_TRUE(pack) << pack.error().to_string();
    auto state = app.app().state<PhraseImportState>();
    state->park(*pack, ImportOrigin::File);
    const auto pending = app.call("get_pending_phrase_import")["data"];
    const auto token = pending["preview"]["token"].get<std::uint32_t>();
    EXPECT_EQ(pending["preview"]["origin"], "file");
    EXPECT_EQ(pending["preview"]["items"].size(), 2u);

    EXPECT_EQ(dump(app.call("cancel_phrase_import", {{"token", token + 1}})), R"({"status":"ok","data":null})");
    EXPECT_FALSE(app.call("get_pending_phrase_import")["data"]["preview"].is_null()) << "a stale token changes nothing";

    const auto misspelt = app.error_of("apply_phrase_import", {{"token", token}, {"choices", {{{"index", 0}, {"action", "Skip"}}}}});
    EXPECT_NE(misspelt.find("invalid args `choices` for command `apply_phrase_import`"), std::string::npos) << misspelt;
    EXPECT_FALSE(app.call("get_pending_phrase_import")["data"]["preview"].is_null()) << "a refused call takes nothing";

    const auto applied = app.call("apply_phrase_import", {{"token", token}, {"choices", {{{"index", 1}, {"action", "skip"}}}}});
    EXPECT_EQ(dump(applied), R"({"status":"ok","data":{"added":1,"replaced":0,"skipped":1,"renamed":[]}})");
    EXPECT_EQ(count_events(app, "phrases-changed"), 1u);
    EXPECT_EQ(app.error_of("apply_phrase_import", {{"token", token}, {"choices", ojson::array()}}), "import:stale");
    EXPECT_TRUE(app.call("get_pending_phrase_import")["data"]["preview"].is_null());
}

TEST(ipc_review_commands, PendingReviewCancelAndInstantApply) {
    test_support::CommandApp app;
    EXPECT_EQ(dump(app.call("get_pending_review", ojson::object(), "review_overlay")), R"({"status":"ok","data":null})");
    auto state = app.app().state<ReviewSessionState>();
    state->replace(ReviewSession{std::nullopt, "user clip", std::nullopt});
    EXPECT_EQ(dump(app.call("get_pending_review", ojson::object(), "review_overlay")), R"({"status":"ok","data":null})")
        << "a review whose card has no text yet";
    state->replace(ReviewSession{std::nullopt, "user clip", std::pair<std::string, bool>{"Selected", true}});
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(dump(app.call("get_pending_review", ojson::object(), "review_overlay")),
                  R"({"status":"ok","data":["Selected",true]})");

    REVIEW_IN_FLIGHT.store(true);
    EXPECT_EQ(dump(app.call("cancel_review", ojson::object(), "review_overlay")), R"({"status":"ok","data":null})");
    EXPECT_FALSE(REVIEW_IN_FLIGHT.load());
    EXPECT_EQ(state->copy(), std::nullopt);
    EXPECT_EQ(dump(app.call("get_pending_review", ojson::object(), "review_overlay")), R"({"status":"ok","data":null})");

    const auto settings_events = count_events(app, "settings-changed");
    EXPECT_EQ(app.error_of("set_review_instant_apply", {{"enabled", false}}, "review_overlay"),
              "Command set_review_instant_apply not allowed by ACL");
    EXPECT_TRUE(get_settings().review_instant_apply);
    EXPECT_EQ(dump(app.call("set_review_instant_apply", {{"enabled", false}})), R"({"status":"ok","data":null})");
    EXPECT_FALSE(get_settings().review_instant_apply);
    EXPECT_EQ(count_events(app, "settings-changed"), settings_events);
}

} // namespace
