#include "shell/context.h"

#include <fmt/core.h>

#include <charconv>

namespace corvane::shell {
namespace {

// A number without leading zeros (except "0" itself).
bool parse_number(std::string_view s, std::uint64_t& out) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

} // namespace

common::Result<SemVer> SemVer::parse(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(core.substr(dash + 1));
        core = core.substr(0, dash);
    }
    const auto d1 = core.find('.');
    const auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
    if (d2 == std::string_view::npos || !parse_number(core.substr(0, d1), v.major) ||
        !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) || !parse_number(core.substr(d2 + 1), v.patch))
        return common::err(fmt::format("invalid version `{}`", text));
    return v;
}

std::string SemVer::to_string() const {
    std::string s = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre.empty()) s += "-" + pre;
    if (!build.empty()) s += "+" + build;
    return s;
}

std::vector<std::string> AppConfig::deep_link_schemes() const {
    std::vector<std::string> out;
    const auto link = plugins.find("deep-link");
    if (link == plugins.end() || !link->is_object()) return out;
    const auto desktop = link->find("desktop");
    if (desktop == link->end() || !desktop->is_object()) return out;
    const auto schemes = desktop->find("schemes");
    if (schemes == desktop->end() || !schemes->is_array()) return out;
    for (const auto& s : *schemes)
        if (s.is_string()) out.push_back(s.get<std::string>());
    return out;
}

} // namespace corvane::shell
