// Pack links end to end: a loopback HTTPS pack site under its real host name, the real client,
// the link task, the preview and the apply step on a real library.
#include "phrases/phrase_import.h"
#include "phrases/phrases.h"

#include "support/https_server.h"
#include "support/paths.h"
#include "support/phrase_packs.h"

#include <SQLiteCpp/Database.h>
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <map>

namespace {

constexpr const char* kSite = "phrases.vemtra.app";
constexpr const char* kOther = "other.example";

std::string encode(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_') out.push_back(static_cast<char>(c));
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string link_to(const std::string& url) { return "vemtra://import?v=1&url=" + encode(url); }
std::string site(const std::string& query) { return fmt::format("https://{}/api/pack?case={}", kSite, query); }

class PhraseLinkImport : public ::testing::Test {
protected:
    test_support::TempDir dir;
    test_support::TestCa ca{dir.path()};
    test_support::HttpsServer pack_site{ca, {kSite}};
    test_support::HttpsServer other{ca, {kOther}};
    std::shared_ptr<common::FakeClock> clock = std::make_shared<common::FakeClock>();
    corvane::PhraseImportState state;
    std::vector<std::string> events;
    int shown = 0;
    std::string pack_text = test_support::pack_text(test_support::valid_pack(2));

    void SetUp() override {
        std::map<std::string, std::function<void(const httplib::Request&, httplib::Response&)>> routes;
        const std::string pack = pack_text;
        auto padded = [pack](std::size_t size) { return pack + std::string(size - pack.size(), ' '); };
        routes["ok"] = [pack](const httplib::Request& q, httplib::Response& r) {
            if (q.get_header_value("User-Agent") != "Vemtra" || q.get_header_value("Accept") != "application/json") {
                r.status = 400;
                return;
            }
            r.set_content(pack, "application/json");
        };
        routes["exact"] = [padded](const httplib::Request&, httplib::Response& r) { r.set_content(padded(corvane::MAX_PACK_BYTES), "application/json"); };
        routes["announced"] = [padded](const httplib::Request&, httplib::Response& r) {
            test_support::drip(r, padded(corvane::MAX_PACK_BYTES + 1), test_support::Drip{});
        };
        routes["chunked"] = [padded](const httplib::Request&, httplib::Response& r) {
            test_support::Drip d;
            d.chunk = 4096;
            d.chunked = true;
            test_support::drip(r, padded(corvane::MAX_PACK_BYTES + 1), d);
        };
        routes["404"] = [](const httplib::Request&, httplib::Response& r) { r.status = 404; };
        routes["500"] = [](const httplib::Request&, httplib::Response& r) { r.status = 500; };
        routes["latin1"] = [](const httplib::Request&, httplib::Response& r) { r.set_content("{\"id\":\"caf\xE9\"}", "application/json"); };
        routes["bom"] = [pack](const httplib::Request&, httplib::Response& r) { r.set_content("\xEF\xBB\xBF" + pack, "application/json"); };
        routes["notpack"] = [](const httplib::Request&, httplib::Response& r) { r.set_content("[1,2]", "application/json"); };
        routes["slow"] = [pack, c = clock](const httplib::Request&, httplib::Response& r) {
            test_support::Drip d;
            d.chunk = 16;
            d.pause = std::chrono::milliseconds(1);
            d.on_write = [c](std::size_t) { c->advance(std::chrono::seconds(1)); };
            test_support::drip(r, pack, d);
        };
        routes["hop1"] = [](const httplib::Request&, httplib::Response& r) { test_support::redirect(r, site("hop2")); };
        routes["hop2"] = [](const httplib::Request&, httplib::Response& r) { test_support::redirect(r, "/api/pack?case=ok", 301); };
        routes["three1"] = [](const httplib::Request&, httplib::Response& r) { test_support::redirect(r, site("three2")); };
        routes["three2"] = [](const httplib::Request&, httplib::Response& r) { test_support::redirect(r, site("three3")); };
        routes["three3"] = [](const httplib::Request&, httplib::Response& r) { test_support::redirect(r, site("ok")); };
        routes["away"] = [](const httplib::Request&, httplib::Response& r) {
            test_support::redirect(r, fmt::format("https://{}/api/pack", kOther));
        };
        pack_site.get("/api/pack", [routes](const httplib::Request& q, httplib::Response& r) {
            auto it = routes.find(q.get_param_value("case"));
            if (it == routes.end()) r.status = 418;
            else it->second(q, r);
        });
        other.get(".*", [pack](const httplib::Request&, httplib::Response& r) { r.set_content(pack, "application/json"); });
    }

    corvane::LinkImportEnv env() const {
        corvane::LinkImportEnv e;
        e.scheme = "vemtra";
        e.fetch.user_agent = "Vemtra";
        e.fetch.ca_file = ca.cert_file();
        e.fetch.connect_to = {pack_site.connect_to(kSite), other.connect_to(kOther), pack_site.connect_to(kSite, 8443)};
        e.fetch.clock = clock;
        return e;
    }
    void handle(const std::string& link) {
        corvane::LinkImportHooks hooks;
        hooks.show_main_window = [this] { ++shown; };
        hooks.emit = [this](std::string_view event, const common::ojson& payload) {
            events.push_back(fmt::format("{} {}", event, payload.dump()));
        };
        corvane::handle_phrase_import_link(state, link, env(), hooks);
    }
    std::string outcome_of(const std::string& link) {
        handle(link);
        std::lock_guard lock(state.mu);
        if (state.link_error) return *std::exchange(state.link_error, std::nullopt);
        return state.parked ? "parked" : "nothing";
    }
};

TEST_F(PhraseLinkImport, FetchRules) {
    struct Case {
        std::string url;
        std::string want;
    };
    const std::vector<Case> cases = {
        {site("ok"), "parked"},
        {site("exact"), "parked"},
        {site("announced"), "import:too_large|pack is larger than 262144 bytes"},
        {site("chunked"), "import:too_large|pack is larger than 262144 bytes"},
        {site("404"), "import:fetch_failed|server answered 404 Not Found"},
        {site("500"), "import:fetch_failed|server answered 500 Internal Server Error"},
        {site("latin1"), "import:bad_encoding|pack is not UTF-8"},
        {site("bom"), "import:bad_pack|not a phrase pack ("},
        {site("notpack"), "import:bad_pack|not a phrase pack ("},
        {site("slow"), "import:fetch_failed|operation timed out"},
        {site("hop1"), "parked"},
        {site("three1"), "import:fetch_failed|redirect to https://phrases.vemtra.app/api/pack?case=ok refused: too many redirects"},
        {site("away"), "import:fetch_failed|redirect to https://other.example/api/pack refused: redirected away from phrases.vemtra.app"},
        {fmt::format("http://{}/api/pack?case=ok", kSite), "import:host_not_allowed|pack URL must use https"},
        {fmt::format("https://{}:8443/api/pack?case=ok", kSite), "import:host_not_allowed|pack URL must use the default https port"},
        {fmt::format("https://{}/api/pack/?case=ok", kSite), "import:host_not_allowed|pack URL must point at /api/pack"},
        {fmt::format("https://{}@{}/api/pack", kSite, kOther), "import:host_not_allowed|pack URL must not contain credentials"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        {
            std::lock_guard lock(state.mu);
            state.parked.reset();
        }
        const auto got = outcome_of(link_to(c.url));
        EXPECT_TRUE(got.starts_with(c.want)) << got;
    }
    EXPECT_EQ(other.request_count(), 0u); // nothing ever reached the other host
    EXPECT_EQ(shown, static_cast<int>(cases.size()));
    EXPECT_EQ(events.size(), cases.size());
    EXPECT_EQ(events.front(), "phrase-import-pending null");
    const auto seen = pack_site.requests();
    EXPECT_TRUE(std::ranges::none_of(seen, [](const auto& r) { return r.path != "/api/pack"; }));
}

TEST_F(PhraseLinkImport, PreviewKeepBothApplyAndEvents) {
    auto created = corvane::PhraseManager::create(dir.path(), {{"next field"}, {"previous field"}}, {});
    ASSERT_TRUE(created) << created.error();
    auto manager = *created;
    {
        auto db = *manager->open();
        ASSERT_TRUE(corvane::insert_phrase_row(*db, "K0", {}, "mine", 0));
    }
    handle(link_to(site("ok")));
    auto pending = corvane::get_pending_phrase_import(state, *manager);
    ASSERT_TRUE(pending && pending->preview);
    EXPECT_FALSE(pending->error);
    EXPECT_EQ(pending->preview->origin, corvane::ImportOrigin::Link);
    ASSERT_TRUE(pending->preview->items[0].conflict);
    EXPECT_EQ(pending->preview->items[0].conflict->keep_both_key, "k02");
    EXPECT_FALSE(pending->preview->items[1].conflict);

    // A failing link while the pack is in review: the error is reported once, the pack stays.
    handle("vemtra://import?v=1#");
    pending = corvane::get_pending_phrase_import(state, *manager);
    EXPECT_EQ(pending->error, "import:bad_link|unexpected fragment");
    ASSERT_TRUE(pending->preview);
    EXPECT_FALSE(corvane::get_pending_phrase_import(state, *manager)->error);

    corvane::ApplyEnv apply;
    apply.clock = clock;
    apply.emit = [this](std::string_view event, const common::ojson& payload) { events.push_back(fmt::format("{} {}", event, payload.dump())); };
    auto outcome = corvane::apply_phrase_import(state, *manager, pending->preview->token,
                                                {{0, corvane::ImportAction::KeepBoth}}, apply);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, (corvane::ImportOutcome{2, 0, 0, {{"k0", "k02"}}}));
    EXPECT_EQ(events.back(), "phrases-changed null");
    EXPECT_TRUE(manager->current_index()->keys.contains("k02"));
    EXPECT_TRUE(manager->current_index()->keys.contains("k1"));
}

} // namespace
