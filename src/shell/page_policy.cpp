#include "shell/page_policy.h"

#include <array>
#include <cctype>

namespace corvane::shell {

std::string page_url(std::string_view path) {
    std::string out(kPageOrigin);
    if (path.empty() || path.front() != '/') out += '/';
    out += path;
    return out;
}

bool is_own_origin(std::string_view url) {
    if (!url.starts_with(kPageOrigin)) return false;
    const auto rest = url.substr(kPageOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string url_scheme(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) return {};
        scheme += char(std::tolower(c));
    }
    return scheme;
}

Navigation decide_navigation(std::string_view url, bool user_initiated) {
    if (is_own_origin(url) || url == "about:blank" || url == "about:srcdoc") return Navigation::Allow;
    static constexpr std::array<std::string_view, 4> kExternal{"http", "https", "mailto", "tel"};
    if (user_initiated) {
        const auto scheme = url_scheme(url);
        for (auto s : kExternal)
            if (scheme == s) return Navigation::OpenExternally;
    }
    return Navigation::Refuse;
}

} // namespace corvane::shell
