#pragma once
// Log records: a level and a target, the module path of the source file that logs: its folders under
// its source tree and its name, for example "corvane::settings::store" for
// src/settings/store.cpp. No file writes its target: kLogTarget (below) is the target of the file
// being compiled, made from its path, and a file logs with
//   common::log::info(kLogTarget, "loaded {} entries", n);
// Until the application installs its sink (console + files with the target filter), records at info
// level and above go to standard error.
#include <fmt/core.h>

#include <cstddef>
#include <string_view>
#include <utility>

namespace common::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level); // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

using EnabledFn = bool (*)(Level, std::string_view target);
using SinkFn = void (*)(Level, std::string_view target, std::string_view message);

// Installs the filter and sink used by every later record (process-wide; not thread-safe against
// concurrent installs, install once at start-up).
void install(EnabledFn enabled, SinkFn sink);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

// The native speech library's records and those of the bridge to it (kestrune/native/) come under
// this target; the file log keeps their details only while content logging is on.
inline constexpr std::string_view kNativeLibraryTarget = "kestrune_native";

// The source trees whose files log, and the first part of their files' targets. A folder with a
// prefix of its own is one more entry: the innermost folder that holds a file gives its prefix.
struct SourceTree {
    std::string_view folder; // from the repository's root
    std::string_view prefix;
};
inline constexpr SourceTree kSourceTrees[] = {
    {"src", "corvane"},
    {"kestrune", "kestrune"},
    {"kestrune/native", kNativeLibraryTarget},
};

// A target's text, made while compiling.
struct TargetText {
    static constexpr std::size_t kCapacity = 96;
    char chars[kCapacity]{};
    std::size_t size = 0;
    constexpr std::string_view view() const { return {chars, size}; }
    constexpr void append(std::string_view piece) {
        if (piece.size() > kCapacity - size) throw "log target longer than TargetText::kCapacity";
        for (char c : piece) chars[size++] = c;
    }
};

namespace detail {

// Where the last `/folder/` (or a leading `folder/`) of `path` ends; npos when there is none.
constexpr std::size_t end_of_last_folder(std::string_view path, std::string_view folder) {
    for (std::size_t at = path.size(); at-- > 0;) {
        if (path.substr(at, folder.size()) != folder) continue;
        const std::size_t end = at + folder.size();
        if ((at == 0 || path[at - 1] == '/') && end < path.size() && path[end] == '/') return end + 1;
    }
    return std::string_view::npos;
}

} // namespace detail

// The target of the source file at `path`, absolute or relative as the compiler was given it: the
// prefix of the tree that holds it, then its folders below the tree and its name without the
// extension, joined by "::". A file named as its folder stands for the folder:
// src/shortcut/shortcut.cpp is "corvane::shortcut". A file in none of the trees (a test, a
// benchmark) has its name alone.
constexpr TargetText target_for_path(std::string_view path) {
    const SourceTree* tree = nullptr;
    std::size_t rest_at = 0;
    for (const SourceTree& t : kSourceTrees) {
        const std::size_t end = detail::end_of_last_folder(path, t.folder);
        if (end != std::string_view::npos && (!tree || end > rest_at)) tree = &t, rest_at = end;
    }
    if (!tree) rest_at = path.rfind('/') + 1; // npos + 1 is 0
    const std::string_view rest = path.substr(rest_at);
    const std::size_t name_at = rest.rfind('/') + 1;
    std::string_view folders = rest.substr(0, name_at); // each one ends in '/'
    std::string_view stem = rest.substr(name_at);
    stem = stem.substr(0, stem.find('.'));

    TargetText out;
    if (tree) out.append(tree->prefix);
    std::string_view last_folder;
    while (!folders.empty()) {
        const std::size_t slash = folders.find('/');
        const std::string_view folder = folders.substr(0, slash);
        folders.remove_prefix(slash + 1);
        if (folder.empty() || folder == ".") continue;
        out.append("::");
        out.append(folder);
        last_folder = folder;
    }
    if (stem != last_folder) {
        if (out.size > 0) out.append("::");
        out.append(stem);
    }
    return out;
}

template <class... A>
void record(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
    if (enabled(level, target)) write(level, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void error(std::string_view t, fmt::format_string<A...> f, A&&... a) { record(Level::Error, t, f, std::forward<A>(a)...); }
template <class... A>
void warn(std::string_view t, fmt::format_string<A...> f, A&&... a) { record(Level::Warn, t, f, std::forward<A>(a)...); }
template <class... A>
void info(std::string_view t, fmt::format_string<A...> f, A&&... a) { record(Level::Info, t, f, std::forward<A>(a)...); }
template <class... A>
void debug(std::string_view t, fmt::format_string<A...> f, A&&... a) { record(Level::Debug, t, f, std::forward<A>(a)...); }
template <class... A>
void trace(std::string_view t, fmt::format_string<A...> f, A&&... a) { record(Level::Trace, t, f, std::forward<A>(a)...); }

} // namespace common::log

// The target of the file being compiled. __BASE_FILE__ names the file the compiler was asked to
// compile, so a header's code logs under the target of the file that includes it.
static constexpr common::log::TargetText kLogTargetText = common::log::target_for_path(__BASE_FILE__);
static constexpr std::string_view kLogTarget = kLogTargetText.view();
