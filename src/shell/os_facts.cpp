#include "shell/os_facts.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>

namespace corvane::shell {

std::optional<std::string> bcp47_from_posix_locale(std::string_view posix) {
    const auto end = posix.find_first_of(".@");
    const std::string_view name = posix.substr(0, end);
    if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
    std::string tag;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '_' || c == '-') tag += '-';
        else if (std::isalnum(u)) tag += c;
        else return std::nullopt;  // not a locale name
    }
    if (tag.front() == '-' || tag.back() == '-') return std::nullopt;
    return tag;
}

OsFacts current_os_facts() {
    OsFacts facts;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value && *value) {
            facts.locale = bcp47_from_posix_locale(value);
            break;
        }
    }
    return facts;
}

std::string os_facts_json(const OsFacts& facts) {
    nlohmann::ordered_json j;
    j["platform"] = facts.platform;
    j["type"] = facts.os_type;
    j["locale"] = facts.locale ? nlohmann::ordered_json(*facts.locale) : nlohmann::ordered_json(nullptr);
    return j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

} // namespace corvane::shell
