#include "common/base64.h"
#include "phrases/phrase_import.h"
#include "phrase_fixture.h"
#include "platform/file_dialog.h"

#include "support/phrase_packs.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <fstream>

namespace {

using corvane::PackImportCode;
using json = nlohmann::ordered_json;

// Unpadded base64url of a text.
std::string b64url(std::string_view text) {
    auto s = common::base64_encode(text);
    while (!s.empty() && s.back() == '=') s.pop_back();
    for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return s;
}

corvane::LinkImportEnv env() {
    corvane::LinkImportEnv e;
    e.scheme = "vemtra";
    e.fetch.user_agent = "Vemtra";
    return e;
}

std::string error_text(std::string_view link) {
    auto r = corvane::read_pack_link(link, env());
    return r ? "ok" : r.error().to_string();
}

TEST(PhraseLinkChecks, EveryRefusal) {
    const std::string pack = b64url(test_support::pack_text(test_support::valid_pack(1)));
    const std::string good = "vemtra://import?v=1&pack=" + pack;
    const std::string padded = "vemtra://import?v=1&pack=" + b64url("{}") + "=";
    std::string exact = "vemtra://import/?v=1&pack=" + pack + "&";
    exact += std::string(corvane::MAX_LINK_BYTES - exact.size(), '&');
    const std::string api = "https%3A%2F%2Fphrases.vemtra.app%2Fapi%2Fpack";
    struct Case {
        std::string link;
        std::string want;
    };
    const std::vector<Case> cases = {
        {good, "ok"},
        {"VEMTRA://import/?v=1&pack=" + pack, "ok"},
        {exact, "ok"},
        {exact + "&", "import:too_large|link is 16385 bytes (max 16384)"},
        {good + "\n", "import:bad_link|link contains whitespace or control characters"},
        {" " + good, "import:bad_link|link contains whitespace or control characters"},
        {"vemtra://import?v=1\u00a0", "import:bad_link|link contains whitespace or control characters"},
        {"import?v=1", "import:bad_link|not a URL (relative URL without a base)"},
        {"other://import?v=1", "import:bad_link|unexpected scheme `other`"},
        {"vemtra://IMPORT?v=1", "import:bad_link|only vemtra://import is supported"},
        {"vemtra:import?v=1", "import:bad_link|only vemtra://import is supported"},
        {"vemtra://u@import?v=1", "import:bad_link|unexpected userinfo or port"},
        {"vemtra://import:1?v=1", "import:bad_link|unexpected userinfo or port"},
        {"vemtra://import/x?v=1", "import:bad_link|unexpected path `/x`"},
        {"vemtra://import?v=1#", "import:bad_link|unexpected fragment"},
        {"vemtra://import?V=1", "import:bad_link|unknown parameter `V`"},
        {"vemtra://import?v=1&v=1", "import:bad_link|parameter `v` repeated"},
        {"vemtra://import", "import:bad_link|missing `v`"},
        {"vemtra://import?v=2", "import:bad_link|unsupported link version `2`"},
        {"vemtra://import?v=1&pack=&url=x", "import:bad_link|use either `pack` or `url`, not both"},
        {"vemtra://import?v=1", "import:bad_link|missing `pack` or `url`"},
        {"vemtra://import?v=1&pack=", "import:bad_encoding|`pack` is empty"},
        {padded, "import:bad_encoding|`pack` is not base64url (invalid symbol '=' at offset 3)"},
        {"vemtra://import?v=1&pack=a%2Bb", "import:bad_encoding|`pack` is not base64url (invalid symbol '+' at offset 1)"},
        {"vemtra://import?v=1&pack=" + b64url("\xff\xfe"), "import:bad_encoding|`pack` is not UTF-8"},
        {"vemtra://import?v=1&pack=" + b64url("{}"), "import:bad_pack|not a phrase pack (missing field `format` at line 1 column 2)"},
        {"vemtra://import?v=1&url=http%3A%2F%2Fphrases.vemtra.app%2Fapi%2Fpack", "import:host_not_allowed|pack URL must use https"},
        {"vemtra://import?v=1&url=" + std::string(2049, 'a'), "import:host_not_allowed|pack URL is too long"},
        {"vemtra://import?v=1&url=https%3A%2F%2Fx%09y", "import:host_not_allowed|pack URL contains whitespace or control characters"},
        {"vemtra://import?v=1&url=https%3A%2F%2F", "import:host_not_allowed|pack URL is not a valid URL"},
        {"vemtra://import?v=1&url=https%3A%2F%2Fu%40phrases.vemtra.app%2Fapi%2Fpack", "import:host_not_allowed|pack URL must not contain credentials"},
        {"vemtra://import?v=1&url=https%3A%2F%2Fa.phrases.vemtra.app%2Fapi%2Fpack", "import:host_not_allowed|packs can only be fetched from phrases.vemtra.app"},
        {"vemtra://import?v=1&url=https%3A%2F%2Fphrases.vemtra.app.%2Fapi%2Fpack", "import:host_not_allowed|packs can only be fetched from phrases.vemtra.app"},
        {"vemtra://import?v=1&url=https%3A%2F%2F127.0.0.1%2Fapi%2Fpack", "import:host_not_allowed|packs can only be fetched from phrases.vemtra.app"},
        {"vemtra://import?v=1&url=https%3A%2F%2Fphrases.vemtra.app%3A8443%2Fapi%2Fpack", "import:host_not_allowed|pack URL must use the default https port"},
        {"vemtra://import?v=1&url=" + api + "%2F", "import:host_not_allowed|pack URL must point at /api/pack"},
        {"vemtra://import?v=1&url=" + api + "%23", "import:host_not_allowed|pack URL must not have a fragment"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text(c.link), c.want) << c.link.substr(0, 120);
    EXPECT_TRUE(corvane::check_pack_url("https://phrases.vemtra.app:443/api/pack?id=x"));
    EXPECT_EQ(corvane::check_redirect("https://phrases.vemtra.app/api/pack", std::vector<std::string>(3, "x")).error(), "too many redirects");
    EXPECT_EQ(corvane::check_redirect("https://evil.example/api/pack", std::vector<std::string>(1, "x")).error(),
              "redirected away from phrases.vemtra.app");
    EXPECT_TRUE(corvane::check_redirect("https://phrases.vemtra.app/api/pack?b", std::vector<std::string>(2, "x")));
}

TEST(PhraseImportState, TokensAndOneShotErrors) {
    corvane::PhraseImportState state;
    corvane::PhrasePack pack{"p", "1.0.0", {}};
    state.park(pack, corvane::ImportOrigin::Link);
    EXPECT_EQ(state.parked->token, 1u);
    state.record_link_error({PackImportCode::BadLink, "unexpected fragment"});
    EXPECT_TRUE(state.parked); // a pack in review stays
    EXPECT_EQ(state.link_error, "import:bad_link|unexpected fragment");
    state.park(pack, corvane::ImportOrigin::File);
    EXPECT_EQ(state.parked->token, 2u);
    EXPECT_FALSE(state.link_error);
    state.last_token = UINT32_MAX;
    state.park(pack, corvane::ImportOrigin::File);
    EXPECT_EQ(state.parked->token, 1u);
}

class PhraseImport : public phrase_test::PhraseLibrary {
protected:
    corvane::PhraseImportState state;
    std::vector<std::string> events;
    corvane::ApplyEnv apply_env() {
        corvane::ApplyEnv e;
        auto clock = std::make_shared<common::FakeClock>();
        clock->set_system_now(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
        e.clock = clock;
        e.emit = [this](std::string_view event, const common::ojson&) { events.emplace_back(event); };
        return e;
    }
    void add(const std::string& key, const std::string& expansion = "old") {
        auto db = *manager->open();
        ASSERT_TRUE(corvane::insert_phrase_row(*db, key, {}, expansion, 0));
    }
    void write_file(const std::string& name, const std::string& bytes) { std::ofstream(data / name, std::ios::binary) << bytes; }
};

TEST_F(PhraseImport, FileDialogSizesEncodingAndCancel) {
    corvane::platform::FakeFileDialog dialog;
    EXPECT_EQ(corvane::pack_file_extensions({".a.json", ".b.json", ".txt", "."}), (std::vector<std::string>{"json", "txt"}));
    // Cancel: nothing changes.
    auto r = corvane::pick_phrase_import_file(state, *manager, dialog, "Import", "Phrase packs");
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    ASSERT_EQ(dialog.asked_filters.size(), 1u);
    EXPECT_EQ(dialog.asked_filters[0].name, "Phrase packs");
    EXPECT_EQ(dialog.asked_filters[0].extensions, (std::vector<std::string>{"json"}));

    const auto text = test_support::pack_text(test_support::valid_pack(1));
    struct Case {
        std::string name, bytes, want; // want: "ok" or the error text
    };
    const std::vector<Case> cases = {
        {"exact.json", text + std::string(corvane::MAX_PACK_BYTES - text.size(), ' '), "ok"},
        {"over.json", text + std::string(corvane::MAX_PACK_BYTES + 1 - text.size(), ' '),
         "import:too_large|file is 262145 bytes (max 262144)"},
        {"latin1.json", "{\"format\":\"caf\xE9\"}", "import:bad_encoding|file is not UTF-8"},
        {"utf16.json", "\xFF\xFE{\0}\0", "import:bad_encoding|file is not UTF-8"},
        {"bom.json", "\xEF\xBB\xBF" + text, "ok"},
        {"two-boms.json", "\xEF\xBB\xBF\xEF\xBB\xBF" + text, "import:bad_pack|not a phrase pack"},
        {"not-a-pack.json", "{\"a\":1}", "import:bad_pack|not a phrase pack"},
    };
    std::uint32_t last_token = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(c.name, c.bytes);
        dialog.answer = data / c.name;
        auto picked = corvane::pick_phrase_import_file(state, *manager, dialog, "Import", "Phrase packs");
        if (c.want == "ok") {
            ASSERT_TRUE(picked) << picked.error();
            ASSERT_TRUE(*picked);
            EXPECT_EQ((*picked)->origin, corvane::ImportOrigin::File);
            EXPECT_NE((*picked)->token, last_token);
            last_token = (*picked)->token;
        } else {
            ASSERT_FALSE(picked);
            EXPECT_TRUE(picked.error().starts_with(c.want)) << picked.error();
            EXPECT_EQ(state.parked->token, last_token); // the pack in review stays
        }
    }
    dialog.answer = common::err("the chosen file is not a local file");
    EXPECT_EQ(corvane::pick_phrase_import_file(state, *manager, dialog, "Import", "Phrase packs").error(),
              "the chosen file is not a local file");
    dialog.answer = data / "gone.json";
    auto gone = corvane::pick_phrase_import_file(state, *manager, dialog, "Import", "Phrase packs");
    EXPECT_TRUE(gone.error().starts_with("import:bad_pack|could not read the file (")) << gone.error();
}

TEST_F(PhraseImport, PreviewConflictsAndKeepBothKeys) {
    add("ABC");
    add("abc2");
    add("");
    auto pack = test_support::valid_pack(3);
    pack["phrases"][0]["key"] = "abc";
    pack["phrases"][1]["expansion"] = std::string(239, 'x') + "\u00e9";
    pack["phrases"][2]["expansion"] = std::string(240, 'x') + "\u00e9";
    state.park(*corvane::validate_raw_pack(test_support::pack_text(pack)), corvane::ImportOrigin::Link);
    auto pending = corvane::get_pending_phrase_import(state, *manager);
    ASSERT_TRUE(pending);
    ASSERT_TRUE(pending->preview);
    const auto& items = pending->preview->items;
    ASSERT_EQ(items.size(), 3u);
    ASSERT_TRUE(items[0].conflict);
    EXPECT_EQ(items[0].conflict->keep_both_key, "abc3");
    EXPECT_EQ(items[0].conflict->existing_preview, "old");
    EXPECT_FALSE(items[1].conflict);
    EXPECT_EQ(items[1].preview, std::string(239, 'x') + "\u00e9");
    EXPECT_EQ(items[2].preview, std::string(240, 'x') + "\u2026");
    EXPECT_EQ(pending->preview->library_count, 3u);
    EXPECT_EQ(corvane::to_json(*pending)["preview"]["origin"], "link");

    std::unordered_set<std::string> taken{"memo2"};
    const std::string k64(64, 'k');
    EXPECT_EQ(corvane::keep_both_key("Memo", taken), "Memo3");
    EXPECT_EQ(corvane::keep_both_key(k64, {}), std::string(63, 'k') + "2");
    EXPECT_EQ(corvane::find_phrase_by_key({{"Memo", 3}, {"memo", 7}, {"", 8}}, "MEMO"), 3);
    EXPECT_EQ(corvane::find_phrase_by_key({{"", 8}}, ""), std::nullopt);

    corvane::cancel_phrase_import(state, pending->preview->token + 1);
    EXPECT_TRUE(state.parked);
    corvane::cancel_phrase_import(state, pending->preview->token);
    EXPECT_FALSE(state.parked);
    auto empty = corvane::get_pending_phrase_import(state, *manager);
    EXPECT_EQ(common::dump_compact(corvane::to_json(*empty)), R"({"preview":null,"error":null})");
}

TEST_F(PhraseImport, ApplyChoices) {
    add("rosneg");
    add("rosneg2");
    add("memo", "old memo");
    {
        auto db = raw();
        db.exec("INSERT INTO phrase_meta (phrase_id, title, favorite) SELECT id, 'Mine', 1 FROM phrases WHERE key = 'memo'");
    }
    auto pack = test_support::valid_pack(5);
    pack["phrases"][0]["key"] = "rosneg";
    pack["phrases"][1]["key"] = "MEMO";
    pack["phrases"][2]["key"] = "free";
    pack["phrases"][3]["key"] = "memo2x";
    pack["phrases"][4]["key"] = "skipme";
    pack["phrases"][1]["revision"] = UINT64_MAX;
    state.park(*corvane::validate_raw_pack(test_support::pack_text(pack)), corvane::ImportOrigin::Link);
    const auto token = state.parked->token;
    using A = corvane::ImportAction;
    std::vector<corvane::ImportChoice> choices = {{0, A::KeepBoth}, {1, A::Skip}, {1, A::Replace}, {2, A::Replace},
                                                 {4, A::Skip}, {99, A::Replace}};
    auto outcome = corvane::apply_phrase_import(state, *manager, token, choices, apply_env());
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, (corvane::ImportOutcome{3, 1, 1, {{"rosneg", "rosneg3"}}}));
    EXPECT_EQ(events, (std::vector<std::string>{"phrases-changed"}));
    EXPECT_EQ(common::dump_compact(corvane::to_json(*outcome)), R"({"added":3,"replaced":1,"skipped":1,"renamed":[["rosneg","rosneg3"]]})");
    EXPECT_EQ(manager->current_index()->keys.at("rosneg3").expansion, "Text of item 0 with a [field].");
    auto db = raw();
    EXPECT_EQ(db.execAndGet("SELECT expansion FROM phrases WHERE key = 'memo'").getString(), "Text of item 1 with a [field].");
    EXPECT_EQ(db.execAndGet("SELECT title || favorite FROM phrase_meta").getString(), "Mine1");
    EXPECT_EQ(db.execAndGet("SELECT source_revision FROM phrase_provenance WHERE source_phrase_id = 'p1'").getInt64(), -1);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM phrase_provenance WHERE source = 'phrasehub' AND source_slug = 'test-pack' "
                            "AND imported_at = 1700000000").getInt64(), 4);
    EXPECT_EQ(db.execAndGet("SELECT group_concat(key) FROM (SELECT key FROM phrases ORDER BY sort_order, id)").getString(),
              "rosneg,rosneg2,memo,rosneg3,free,memo2x");
    EXPECT_EQ(corvane::apply_phrase_import(state, *manager, token, {}, apply_env()).error(), "import:stale");
}

// A pack's triggers meet the phrase editor's checks: the preview says which phrases fail and why,
// and those are not imported whatever the choice; a warning is shown and does not block.
TEST_F(PhraseImport, PackTriggersMeetTheEditorsChecks) {
    {
        auto db = *manager->open();
        ASSERT_TRUE(corvane::insert_phrase_row(*db, "cp", {"chest-pain"}, "mine", 0));
    }
    auto pack = test_support::valid_pack(8);
    const std::vector<std::vector<std::string>> aliases = {
        {"comma"}, {"the"}, {"full"}, {"next field"}, {"insert item 4"}, {"Insert-Item 4"}, {"chest pain"}, {"full stop now"}};
    for (std::size_t i = 0; i < aliases.size(); ++i) pack["phrases"][i]["aliases"] = aliases[i];
    state.park(*corvane::validate_raw_pack(test_support::pack_text(pack)), corvane::ImportOrigin::File);
    auto pending = corvane::get_pending_phrase_import(state, *manager);
    ASSERT_TRUE(pending && pending->preview);
    using K = corvane::PhraseIssueKind;
    using S = corvane::PhraseIssueSeverity;
    const std::vector<std::vector<corvane::PhraseIssue>> want = {
        {{S::Error, K::Punctuation, "comma", "comma"}},
        {{S::Warning, K::CommonWord, "the", std::nullopt}},
        {{S::Error, K::Punctuation, "full", "full stop"}},
        {{S::Error, K::FieldCommand, "next field", "next field"}},
        {},
        {{S::Error, K::DuplicateAlias, "insert item 4", ".k4"}}, // the pack's own phrase before it
        {{S::Error, K::DuplicateAlias, "chest pain", ".cp"}},
        {},
    };
    const auto& items = pending->preview->items;
    ASSERT_EQ(items.size(), want.size());
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].issues, want[i]) << i;
    EXPECT_EQ(common::dump_compact(corvane::to_json(*pending)["preview"]["items"][0]["issues"]),
              R"([{"severity":"error","kind":"punctuation","trigger":"comma","detail":"comma"}])");

    std::vector<corvane::ImportChoice> choices;
    for (std::uint32_t i = 0; i < items.size(); ++i) choices.push_back({i, corvane::ImportAction::Import});
    auto outcome = corvane::apply_phrase_import(state, *manager, pending->preview->token, choices, apply_env());
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, (corvane::ImportOutcome{3, 0, 5, {}}));
    auto db = raw();
    EXPECT_EQ(db.execAndGet("SELECT group_concat(key) FROM (SELECT key FROM phrases ORDER BY id)").getString(), "cp,k1,k4,k7");
}

TEST_F(PhraseImport, ApplyUnderAForeignWriteLockKeepsThePack) {
    {
        auto db = raw();
        db.exec("PRAGMA busy_timeout = 1");
    }
    state.park(*corvane::validate_raw_pack(test_support::pack_text(test_support::valid_pack(2))), corvane::ImportOrigin::File);
    const auto token = state.parked->token;
    {
        SQLite::Database holder((data / "phrases.db").string(), SQLite::OPEN_READWRITE);
        holder.exec("BEGIN IMMEDIATE");
        manager = std::make_shared<corvane::PhraseManager>(data / "phrases.db", phrase_test::default_commands());
        manager->set_busy_timeout(std::chrono::milliseconds(1));
        auto failed = corvane::apply_phrase_import(state, *manager, token, {}, apply_env());
        ASSERT_FALSE(failed);
        EXPECT_NE(failed.error().find("locked"), std::string::npos) << failed.error();
        EXPECT_EQ(state.parked->token, token);
        EXPECT_TRUE(events.empty());
        holder.exec("ROLLBACK");
    }
    auto db = raw();
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM phrases").getInt64(), 0);
    auto ok = corvane::apply_phrase_import(state, *manager, token, {}, apply_env());
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->added, 2u);
}

} // namespace
