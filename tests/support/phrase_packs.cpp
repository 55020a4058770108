#include "support/phrase_packs.h"

#include <fmt/core.h>

namespace test_support {

nlohmann::ordered_json valid_pack(int phrases) {
    nlohmann::ordered_json pack;
    pack["format"] = "corvane.phrase-pack";
    pack["schemaVersion"] = 1;
    pack["id"] = "test-pack";
    pack["version"] = "1.0.0";
    pack["createdAt"] = "2024-05-01T12:00:00Z";
    pack["phrases"] = nlohmann::ordered_json::array();
    for (int i = 0; i < phrases; ++i) {
        nlohmann::ordered_json p;
        p["id"] = fmt::format("p{}", i);
        p["revision"] = 1;
        p["key"] = fmt::format("k{}", i);
        p["aliases"] = {fmt::format("insert item {}", i)};
        p["expansion"] = fmt::format("Text of item {} with a [field].", i);
        p["placeholders"] = {{{"name", "field"}, {"type", "choice"}, {"options", {"a", ""}}}};
        p["provenance"] = {{"license", "CC0-1.0"},
                           {"contributor", "Test"},
                           {"sourceUrl", "https://phrases.vemtra.app/p"},
                           {"reviewedAt", "2024-05-01T12:00:00Z"},
                           {"attribution", "By test"}};
        pack["phrases"].push_back(std::move(p));
    }
    return pack;
}

std::string pack_text(const nlohmann::ordered_json& pack) { return pack.dump(); }

} // namespace test_support
