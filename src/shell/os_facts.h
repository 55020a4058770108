#pragma once
// What the pages learn about the operating system with the bridge script: the platform, the OS
// type and the user's locale as a BCP 47 tag. The pages ask no command for them.
#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell {

struct OsFacts {
    std::string platform = "linux";
    std::string os_type = "linux";
    std::optional<std::string> locale;  // "fr-CA"; none for the C locale or when nothing is set
};

// "fr_CA.UTF-8" gives "fr-CA", "de_DE@euro" gives "de-DE"; "C", "POSIX" and "" give none.
std::optional<std::string> bcp47_from_posix_locale(std::string_view posix);

// The facts of this process: the message locale from LC_ALL, else LC_MESSAGES, else LANG.
OsFacts current_os_facts();

// As a JSON object {"platform", "type", "locale" (null when none)}.
std::string os_facts_json(const OsFacts& facts);

} // namespace corvane::shell
