#pragma once
// Where the program's pages come from and what they may do: the pages are served from a custom
// secure scheme under one origin; only pages of that origin, in the main frame of the program's own
// windows, reach the IPC bridge; navigation to any other place is refused, and web and mail links
// open in the user's own programs.
#include <string>
#include <string_view>

namespace corvane::shell {

inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageOrigin = "app://localhost";

// The content-security policy sent with every page.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; media-src 'self' blob: asset://localhost; connect-src 'self' asset://localhost; object-src 'none'; frame-src 'none'; "
    "base-uri 'self'; form-action 'none'";

// "app://localhost" + path ("/" when empty).
std::string page_url(std::string_view path);
// True when the URL is a page of the program's own origin.
bool is_own_origin(std::string_view url);

enum class Navigation { Allow, Refuse, OpenExternally };
// Own pages (and blank frames) load; anything else is refused; a link the user followed to a web,
// mail or telephone address opens in the user's own program.
Navigation decide_navigation(std::string_view url, bool user_initiated);

// The lower-cased scheme of a URL ("" when it has none).
std::string url_scheme(std::string_view url);

} // namespace corvane::shell
