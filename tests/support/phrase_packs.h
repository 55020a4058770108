#pragma once
// Valid phrase packs made by tests, to be changed one member at a time.
#include <nlohmann/json.hpp>

#include <string>

namespace test_support {

// A pack "test-pack" 1.0.0 with `phrases` phrases (keys k0, k1, ...), every optional member present.
nlohmann::ordered_json valid_pack(int phrases = 2);
std::string pack_text(const nlohmann::ordered_json& pack);

} // namespace test_support
