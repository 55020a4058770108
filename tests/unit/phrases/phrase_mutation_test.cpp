// A fixed-seed mutation run through the pack reader and the link checks (no network): whatever the
// input, the answer is a pack or one of the known refusals, never a crash or an escaped exception.
#include "common/base64.h"
#include "phrases/phrase_import.h"
#include "phrases/phrase_pack.h"

#include "support/phrase_packs.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

namespace {

std::string b64url(std::string_view text) {
    auto s = common::base64_encode(text);
    while (!s.empty() && s.back() == '=') s.pop_back();
    for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return s;
}

// Every refusal text the reader and the link checks may give.
bool known_refusal(const std::string& text) {
    static const std::vector<std::regex> kPatterns = [] {
        std::vector<std::regex> out;
        for (const char* p : {
                 R"(import:too_large\|(pack|link) is \d+ bytes \(max \d+\))",
                 R"(import:bad_pack\|not a phrase pack \(.+\))",
                 R"(import:bad_pack\|format: must be "corvane\.phrase-pack")",
                 R"(import:bad_pack\|schemaVersion: \d+ is not supported \(expected 1\))",
                 R"(import:bad_pack\|id: must match \^\[a-z0-9\]\[a-z0-9-\]\{0,99\}\$)",
                 R"(import:bad_pack\|version: must look like 1\.2\.3)",
                 R"(import:bad_pack\|(createdAt|phrases\[\d+\]\.provenance\.reviewedAt): not an RFC 3339 date-time)",
                 R"(import:bad_pack\|phrases: \d+ phrases \(must be 1\.\.=500\))",
                 R"(import:bad_pack\|phrases\[\d+\][a-zA-Z.\[\]0-9]*: contains a disallowed character U\+[0-9A-F]{4,6})",
                 R"(import:bad_pack\|phrases\[\d+\][a-zA-Z.\[\]0-9]*: length \d+ is outside \d+\.\.=\d+)",
                 R"(import:bad_pack\|phrases\[\d+\]\.id: duplicate phrase id)",
                 R"(import:bad_pack\|phrases\[\d+\]\.revision: must be >= 1)",
                 R"(import:bad_pack\|phrases\[\d+\]\.key: must match \^\[a-zA-Z0-9_-\]\{1,64\}\$ \(no leading dot\))",
                 R"(import:bad_pack\|phrases\[\d+\]\.key: \..+ appears more than once in this pack)",
                 R"(import:bad_pack\|phrases\[\d+\]\.aliases: (at most 20 aliases|duplicate alias))",
                 R"(import:bad_pack\|phrases\[\d+\]\.aliases\[\d+\]: blank alias)",
                 R"(import:bad_pack\|phrases\[\d+\]\.expansion: blank expansion)",
                 R"(import:bad_pack\|phrases\[\d+\]\.placeholders: at most 100)",
                 R"(import:bad_pack\|phrases\[\d+\]\.placeholders\[\d+\]\.(type: unknown type|options: at most 50))",
                 R"(import:bad_pack\|phrases\[\d+\]\.provenance\.sourceUrl: must be an absolute http\(s\) URL)",
                 R"(import:bad_link\|.+)",
                 R"(import:bad_encoding\|`pack` is (empty|not UTF-8|not base64url \(.+\)))",
                 R"(import:host_not_allowed\|.+)",
             })
            out.emplace_back(p);
        return out;
    }();
    return std::ranges::any_of(kPatterns, [&](const std::regex& r) { return std::regex_match(text, r); });
}

class Mutator {
public:
    explicit Mutator(std::uint32_t seed) : rng_(seed) {}
    std::size_t pick(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    std::string mutate(std::string s) {
        switch (pick(7)) {
        case 0: // byte flips
            for (int k = 0, n = 1 + static_cast<int>(pick(4)); k < n && !s.empty(); ++k) s[pick(s.size())] ^= static_cast<char>(1 << pick(8));
            return s;
        case 1: return s.substr(0, pick(s.size() + 1)); // cut
        case 2: { // a member repeated
            auto at = s.find("\"key\"");
            return at == std::string::npos ? s : s.insert(at, "\"key\":\"x\",");
        }
        case 3: return std::string(pick(400), '[') + s; // deep nesting
        case 4: { // huge numbers
            auto at = s.find("\"revision\":");
            return at == std::string::npos ? s : s.insert(at + 11, "184467440737095516160");
        }
        case 5: { // bad UTF-8
            static const char* kBad[] = {"\xC3\x28", "\xE2\x82", "\xF0\x28\x8C\xBC", "\xED\xA0\x80", "\xC0\xAF"};
            return s.insert(pick(s.size() + 1), kBad[pick(5)]);
        }
        default: { // a control or format character in a string
            static const char* kOdd[] = {"\\u202e", "\\u0000", "\\t", "\\ufeff", "\\u0085", "\\ud800"};
            auto at = s.find("\"expansion\":\"");
            return at == std::string::npos ? s : s.insert(at + 13, kOdd[pick(6)]);
        }
        }
    }

private:
    std::mt19937 rng_;
};

TEST(PhraseMutation, PackReaderAndLinkChecks) {
    const std::vector<std::string> packs = {
        test_support::pack_text(test_support::valid_pack(1)),
        test_support::pack_text(test_support::valid_pack(3)),
        nlohmann::ordered_json::array({"corvane.phrase-pack", 1, "a", "1.2.3", nullptr,
                                       nlohmann::ordered_json::array({nlohmann::ordered_json::array(
                                           {"x", 1, "k", nlohmann::ordered_json::array({"a"}), "T", nullptr,
                                            nlohmann::ordered_json::array({"L", "C", nullptr, "2024-01-01T00:00:00Z"})})})})
            .dump(),
    };
    corvane::LinkImportEnv env;
    env.scheme = "vemtra";
    Mutator m(20240501);
    int valid = 0, refused = 0;
    for (int round = 0; round < 6000; ++round) {
        const auto& base = packs[m.pick(packs.size())];
        std::string text = m.mutate(base);
        if (m.pick(3) == 0) text = m.mutate(text);
        std::string answer;
        try {
            if (round % 2 == 0) {
                auto r = corvane::validate_raw_pack(text);
                answer = r ? "ok" : r.error().to_string();
            } else {
                // The same pack carried in a link, and the link itself mutated now and then.
                std::string link = "vemtra://import?v=1&pack=" + b64url(text);
                if (m.pick(4) == 0) link = m.mutate(link);
                auto r = corvane::read_pack_link(link, env);
                if (!r && r.error().code == corvane::PackImportCode::FetchFailed) FAIL() << "fetched: " << link;
                answer = r ? "ok" : r.error().to_string();
            }
        } catch (const std::exception& e) {
            FAIL() << "exception " << e.what() << " for " << text.substr(0, 200);
        }
        if (answer == "ok") {
            ++valid;
        } else {
            ++refused;
            EXPECT_TRUE(known_refusal(answer)) << answer;
        }
    }
    // Pack addresses are checked without a fetch.
    for (int round = 0; round < 1000; ++round) {
        auto text = m.mutate("https://phrases.vemtra.app:443/api/pack?id=a&v=1.2.3");
        auto r = corvane::check_pack_url(text);
        if (!r) {
            EXPECT_EQ(r.error().code, corvane::PackImportCode::HostNotAllowed);
        }
    }
    EXPECT_GT(valid, 0);
    EXPECT_GT(refused, 3000);
}

} // namespace
