#include "platform/key_chord.h"

#include "common/unicode.h"

#include <fmt/core.h>

#include <array>
#include <charconv>

namespace corvane::platform {
namespace {

struct NamedKey {
    std::uint16_t vk;
    std::string_view shown; // the name key_name gives
    std::array<std::string_view, 3> other;
};

// Names matched exactly after lower-casing, trimming and removing a side suffix.
constexpr NamedKey kNamedKeys[] = {
    {0x08, "backspace", {}},
    {0x09, "tab", {}},
    {0x0D, "return", {"enter"}},
    {0x13, "pause", {}},
    {0x1B, "escape", {"esc"}},
    {0x20, "space", {}},
    {0x21, "pageup", {"page up"}},
    {0x22, "pagedown", {"page down"}},
    {0x23, "end", {}},
    {0x24, "home", {}},
    {0x25, "leftarrow", {"left", "arrowleft"}},
    {0x26, "uparrow", {"up", "arrowup"}},
    {0x27, "rightarrow", {"right", "arrowright"}},
    {0x28, "downarrow", {"down", "arrowdown"}},
    {0x2C, "printscreen", {"print screen"}},
    {0x2D, "insert", {"ins"}},
    {0x2E, "forwarddelete", {"del", "delete"}},
    {0x5D, "contextmenu", {"menu"}},
    {0x6A, "keypadmultiply", {"keypad*", "numpad *"}},
    {0x6B, "keypadplus", {}},
    {0x6D, "keypadminus", {"keypad-", "numpad -"}},
    {0x6E, "keypaddecimal", {"keypad.", "numpad ."}},
    {0x6F, "keypaddivide", {"keypad/", "numpad /"}},
    {0xBA, "semicolon", {}},
    {0xBB, "equal", {"equals"}},
    {0xBC, "comma", {}},
    {0xBD, "minus", {}},
    {0xBE, "period", {}},
    {0xBF, "slash", {}},
    {0xC0, "grave", {"backtick", "backquote"}},
    {0xDB, "bracketleft", {"leftbracket"}},
    {0xDC, "backslash", {}},
    {0xDD, "bracketright", {"rightbracket"}},
    {0xDE, "quote", {}},
};

constexpr std::string_view kPunctuation = ";=,-./`[\\]'";
constexpr std::uint16_t kPunctuationKeys[] = {0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xDB, 0xDC, 0xDD, 0xDE};

enum class Modifier { None, Ctrl, Shift, Alt, Meta };

Modifier modifier_of(std::string_view piece) {
    if (piece == "ctrl" || piece == "control") return Modifier::Ctrl;
    if (piece == "shift") return Modifier::Shift;
    if (piece == "alt" || piece == "option") return Modifier::Alt;
    if (piece == "meta" || piece == "super" || piece == "win" || piece == "windows" || piece == "cmd" ||
        piece == "command")
        return Modifier::Meta;
    return Modifier::None;
}

// A decimal number that fits 16 bits, digits only.
std::optional<std::uint16_t> decimal(std::string_view text) {
    std::uint16_t value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint16_t> digit_after(std::string_view piece, std::string_view prefix) {
    if (!piece.starts_with(prefix)) return std::nullopt;
    auto n = decimal(piece.substr(prefix.size()));
    if (!n || *n > 9) return std::nullopt;
    return n;
}

std::string piece_key(std::string_view raw) {
    std::string piece = common::to_lower(common::trim_ws(raw));
    for (std::string_view suffix : {"_left", "_right"})
        if (piece.ends_with(suffix)) {
            piece.resize(piece.size() - suffix.size());
            break;
        }
    return piece;
}

} // namespace

std::optional<std::uint16_t> key_for_name(std::string_view piece) {
    if (piece.size() == 1) {
        const char c = piece[0];
        if (c >= 'a' && c <= 'z') return static_cast<std::uint16_t>(0x41 + (c - 'a'));
        if (c >= '0' && c <= '9') return static_cast<std::uint16_t>(0x30 + (c - '0'));
        if (auto at = kPunctuation.find(c); at != std::string_view::npos) return kPunctuationKeys[at];
        return std::nullopt;
    }
    if (piece.starts_with('f'))
        if (auto n = decimal(piece.substr(1)); n && *n >= 1 && *n <= 24) return static_cast<std::uint16_t>(0x6F + *n);
    for (std::string_view prefix : {"numpad ", "numpad", "keypad"})
        if (auto n = digit_after(piece, prefix)) return static_cast<std::uint16_t>(0x60 + *n);
    if (auto n = digit_after(piece, "num")) return static_cast<std::uint16_t>(0x30 + *n);
    for (const auto& k : kNamedKeys) {
        if (piece == k.shown) return k.vk;
        for (auto name : k.other)
            if (!name.empty() && piece == name) return k.vk;
    }
    return std::nullopt;
}

common::Result<KeyChord> parse_key_chord(std::string_view text) {
    if (common::trim_ws(text).empty()) return common::err("Hotkey cannot be empty (must have at least a key or modifiers)");
    KeyChord chord;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        const std::string_view raw = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
        const bool last = plus == std::string_view::npos;
        const std::string piece = piece_key(raw);
        if (piece.empty()) return common::err(fmt::format("Invalid hotkey format: {}", text));
        switch (modifier_of(piece)) {
        case Modifier::Ctrl: chord.ctrl = true; break;
        case Modifier::Shift: chord.shift = true; break;
        case Modifier::Alt: chord.alt = true; break;
        case Modifier::Meta: chord.meta = true; break;
        case Modifier::None:
            if (auto key = key_for_name(piece)) {
                if (chord.key) return common::err(fmt::format("Invalid hotkey format: {}", text));
                chord.key = key;
            } else {
                const std::string_view shown = common::trim_ws(raw);
                return common::err(last ? fmt::format("Unknown key: {}", shown) : fmt::format("Unknown modifier: {}", shown));
            }
        }
        if (last) break;
        start = plus + 1;
    }
    return chord;
}

std::optional<std::string> key_name(std::uint16_t vk) {
    if (vk >= 0x41 && vk <= 0x5A) return std::string(1, static_cast<char>('a' + (vk - 0x41)));
    if (vk >= 0x30 && vk <= 0x39) return std::string(1, static_cast<char>('0' + (vk - 0x30)));
    if (vk >= 0x60 && vk <= 0x69) return fmt::format("keypad{}", vk - 0x60);
    if (vk >= 0x70 && vk <= 0x87) return fmt::format("f{}", vk - 0x6F);
    for (const auto& k : kNamedKeys)
        if (k.vk == vk) return std::string(k.shown);
    return std::nullopt;
}

const std::vector<std::uint16_t>& named_keys() {
    static const std::vector<std::uint16_t> all = [] {
        std::vector<std::uint16_t> v;
        for (unsigned vk = 1; vk <= 0xFE; ++vk)
            if (key_name(static_cast<std::uint16_t>(vk))) v.push_back(static_cast<std::uint16_t>(vk));
        return v;
    }();
    return all;
}

std::string chord_text(const KeyChord& chord) {
    std::string out;
    auto add = [&out](std::string_view part) {
        if (!out.empty()) out += '+';
        out += part;
    };
    if (chord.ctrl) add("ctrl");
    if (chord.alt) add("alt");
    if (chord.shift) add("shift");
    if (chord.meta) add("super");
    if (chord.key) add(key_name(*chord.key).value_or(fmt::format("vk{:#04x}", *chord.key)));
    return out;
}

} // namespace corvane::platform
