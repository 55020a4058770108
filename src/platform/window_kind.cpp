#include "platform/window_kind.h"

#include "common/unicode.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace corvane::platform {
namespace {

struct KnownClass {
    std::string_view name; // an instance or class name, lower case
    WindowTraits traits;
};

constexpr WindowTraits kCopyingTerminal{.kind = WindowKind::Terminal, .copy = CopyChord::CtrlShiftC,
                                        .paste = PasteChord::ShiftInsert, .arrows_select = false, .line_break_runs = true};
// Control+Shift+C reaches the program there as Control+C: an interrupt.
constexpr WindowTraits kPlainTerminal{.kind = WindowKind::Terminal, .copy = CopyChord::None, .paste = PasteChord::ShiftInsert,
                                      .arrows_select = false, .line_break_runs = true};
constexpr WindowTraits kVim{.kind = WindowKind::Vim, .copy = CopyChord::None, .paste = PasteChord::None,
                            .arrows_select = false, .paste_replaces_selection = false};
// Shift+Insert yanks the clipboard; the region is PRIMARY (select-active-regions).
constexpr WindowTraits kEmacs{.kind = WindowKind::Emacs, .copy = CopyChord::None, .paste = PasteChord::ShiftInsert,
                              .arrows_select = false, .paste_replaces_selection = false};
constexpr WindowTraits kBrowser{.kind = WindowKind::Browser, .copy = CopyChord::CtrlC, .paste = PasteChord::CtrlV};

constexpr std::array kKnown = std::to_array<KnownClass>({
    {"lxterminal", kCopyingTerminal},       {"gnome-terminal", kCopyingTerminal},
    {"gnome-terminal-server", kCopyingTerminal}, {"xfce4-terminal", kCopyingTerminal},
    {"mate-terminal", kCopyingTerminal},    {"terminator", kCopyingTerminal},
    {"tilix", kCopyingTerminal},            {"konsole", kCopyingTerminal},
    {"kitty", kCopyingTerminal},            {"alacritty", kCopyingTerminal},
    {"qterminal", kCopyingTerminal},        {"terminology", kCopyingTerminal},
    {"sakura", kCopyingTerminal},           {"guake", kCopyingTerminal},
    {"tilda", kCopyingTerminal},            {"kgx", kCopyingTerminal},
    {"org.gnome.console", kCopyingTerminal}, {"org.wezfurlong.wezterm", kCopyingTerminal},
    {"st-256color", kCopyingTerminal},      {"xterm", kPlainTerminal},
    {"uxterm", kPlainTerminal},             {"rxvt", kPlainTerminal},
    {"urxvt", kPlainTerminal},              {"rxvt-unicode", kPlainTerminal},
    {"aterm", kPlainTerminal},              {"eterm", kPlainTerminal},
    {"gvim", kVim},                         {"emacs", kEmacs},
    {"emacs-gtk", kEmacs},                  {"emacs-lucid", kEmacs},
    {"chromium", kBrowser},                 {"chromium-browser", kBrowser},
    {"google-chrome", kBrowser},            {"brave-browser", kBrowser},
    {"microsoft-edge", kBrowser},           {"vivaldi-stable", kBrowser},
    {"firefox", kBrowser},                  {"firefox-esr", kBrowser},
    {"librewolf", kBrowser},
});

const WindowTraits* known(const std::string& name) {
    const auto lower = common::to_lower(name);
    for (const auto& k : kKnown)
        if (k.name == lower) return &k.traits;
    return nullptr;
}

} // namespace

WindowTraits window_traits(const std::optional<WindowClass>& window_class) {
    if (!window_class) return {};
    // The class names the program (a Chromium app window's instance is its page: "tmp_page.html").
    if (const auto* t = known(window_class->name)) return *t;
    if (const auto* t = known(window_class->instance)) return *t;
    return {};
}

const char* window_kind_name(WindowKind kind) {
    switch (kind) {
    case WindowKind::Terminal: return "terminal";
    case WindowKind::Vim: return "vim";
    case WindowKind::Emacs: return "emacs";
    case WindowKind::Browser: return "browser";
    case WindowKind::Other: break;
    }
    return "other";
}

std::string text_for_window(const WindowTraits& traits, std::string_view text) {
    std::string out(text);
    if (traits.line_break_runs)
        std::replace_if(out.begin(), out.end(), [](char c) { return kLineBreaks.find(c) != std::string_view::npos; }, ' ');
    return out;
}

} // namespace corvane::platform
