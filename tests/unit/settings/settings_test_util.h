#pragma once
// Helpers shared by the settings tests.
#include "common/strict_json.h"
#include "settings/secret_box.h"
#include "settings/settings_json.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace settings_test {

// The three members without which a stored object does not read.
inline constexpr std::string_view kRequired = R"("bindings":{},"push_to_talk":false,"audio_feedback":false)";

// Parses JSON text written by a test (fails the test when it does not parse).
inline common::json::Node node(std::string_view text) {
    auto n = common::json::parse(text);
    EXPECT_TRUE(n.has_value()) << text << ": " << (n ? "" : n.error().to_string());
    return n ? *n : common::json::Node{};
}

// A stored object holding the required members and the given extra members ("\"a\":1,\"b\":2").
inline std::string object_with(std::string_view extra) {
    std::string s = "{";
    s += kRequired;
    if (!extra.empty()) {
        s += ",";
        s += extra;
    }
    return s + "}";
}

// A secret box on a key file in its own temporary folder.
struct TempSecrets {
    test_support::TempDir dir;
    corvane::SecretBox box{dir / "keys" / "settings.key"};
};

} // namespace settings_test
