#include "platform/desktop.h"

#include "common/unicode.h"

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <span>

namespace corvane::platform {

bool focus_left_target(std::string_view error) { return error.ends_with(kFocusLeftTarget); }

std::optional<std::string> untypable_text_error(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::string("Text contains a NUL character");
    return std::nullopt;
}

namespace {

// How a text target's bytes encode the text: UTF-8, Latin-1 (COMPOUND_TEXT is Latin-1 for as long
// as it switches to no other character set) or ASCII. `exact`: an owner's answer is known to be in
// that encoding (an owner may answer TEXT and COMPOUND_TEXT in any of several, and text/plain in
// its locale's); we answer TEXT in UTF-8.
struct TextTarget {
    std::string_view name;
    char32_t highest; // the highest character the encoding holds
    bool exact;
};
constexpr char32_t kUtf8 = 0x10FFFF, kLatin1 = 0xFF, kAscii = 0x7F;
// The encodings of a text, the preferred first.
constexpr std::array<TextTarget, 7> kTextTargets = {{{"UTF8_STRING", kUtf8, true},
                                                     {"text/plain;charset=utf-8", kUtf8, true},
                                                     {"text/plain;charset=UTF-8", kUtf8, true},
                                                     {"STRING", kLatin1, true},
                                                     {"TEXT", kUtf8, false},
                                                     {"text/plain", kAscii, false},
                                                     {"COMPOUND_TEXT", kLatin1, false}}};
// Targets that describe the selection instead of holding its contents.
constexpr std::array<std::string_view, 8> kMetaTargets = {"TARGETS",     "MULTIPLE",        "TIMESTAMP",        "DELETE",
                                                          "SAVE_TARGETS", "INSERT_PROPERTY", "INSERT_SELECTION", "SAVE"};

const TextTarget* text_target(std::string_view name) {
    for (const auto& t : kTextTargets)
        if (t.name == name) return &t;
    return nullptr;
}

// An owner's answer for a text target as UTF-8 (the same buffer when it is UTF-8 already); none
// when its encoding is not known for certain.
std::optional<ClipboardBytes> decode_text(const TextTarget& target, const ClipboardBytes& bytes) {
    if (!target.exact) return std::nullopt;
    if (target.highest == kUtf8) return bytes;
    std::string text;
    text.reserve(bytes.size());
    for (unsigned char c : bytes.str()) common::append_utf8(text, c);
    return text;
}

bool is_ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The UTF-8 text in the encoding of a target (the same buffer for an ASCII text); none when a
// character does not fit in it, or the text is not valid UTF-8 (which only the UTF-8 targets carry
// as it is). Byte by byte: a text of megabytes takes milliseconds.
std::optional<ClipboardBytes> encode_text(char32_t highest, const ClipboardBytes& text, bool ascii) {
    if (highest == kUtf8 || ascii) return text;
    if (highest == kAscii) return std::nullopt;
    // Latin-1: the characters above U+007F it holds are C2 or C3 and one continuation byte in UTF-8.
    const std::string& in = text;
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            out += char(c);
            continue;
        }
        const bool pair = (c == 0xC2 || c == 0xC3) && i + 1 < in.size() && (static_cast<unsigned char>(in[i + 1]) & 0xC0) == 0x80;
        if (!pair) return std::nullopt;
        out += char(((c & 0x03) << 6) | (static_cast<unsigned char>(in[++i]) & 0x3F));
    }
    return out;
}

// The owner's text from the first of its text targets that answers (by preference), with that
// target; none when it answers for none or the text is too large to keep.
std::optional<std::pair<const TextTarget*, ClipboardBytes>> read_text_once(const std::vector<const TextTarget*>& offered,
                                                                           const ClipboardTargetReader& read) {
    for (const auto* target : offered) {
        auto bytes = read(std::string(target->name), kClipboardSaveLimit);
        if (bytes) return std::pair{target, ClipboardBytes(std::move(*bytes))};
        if (bytes.error() == ClipboardReadFailure::TooLarge) return std::nullopt;
    }
    return std::nullopt;
}

bool listed(std::span<const std::string_view> list, std::string_view target) {
    return std::find(list.begin(), list.end(), target) != list.end();
}

} // namespace

bool is_clipboard_text_target(std::string_view target) { return text_target(target) != nullptr; }

std::optional<std::string> text_in(const ClipboardContents& contents) {
    for (const auto& t : kTextTargets)
        for (const auto& [name, bytes] : contents.targets)
            if (name == t.name)
                if (auto text = decode_text(t, bytes)) return text->str();
    return std::nullopt;
}

ClipboardContents text_offer(std::string_view text, bool secret) {
    ClipboardContents c;
    const ClipboardBytes bytes{std::string(text)};
    for (const char* t : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT"}) c.targets.push_back({t, bytes});
    if (secret) c.targets.push_back({"x-kde-passwordManagerHint", "secret"});
    return c;
}

ClipboardContents keep_clipboard_targets(const std::vector<std::string>& offered, const ClipboardTargetReader& read) {
    const auto is_offered = [&](std::string_view t) { return std::find(offered.begin(), offered.end(), t) != offered.end(); };
    std::vector<const TextTarget*> text_targets;
    for (const auto& t : kTextTargets)
        if (is_offered(t.name)) text_targets.push_back(&t);
    ClipboardContents kept;
    std::size_t used = 0;
    // A buffer counts once, however many targets share it.
    const auto keep = [&](std::string_view target, const ClipboardBytes& bytes) {
        const bool counted = std::any_of(kept.targets.begin(), kept.targets.end(),
                                         [&](const auto& t) { return t.second.shares(bytes); });
        if (!counted) {
            if (bytes.size() > kClipboardSaveLimit - used) return;
            used += bytes.size();
        }
        kept.targets.emplace_back(std::string(target), bytes);
    };
    // The text is read once, in one encoding, and offered again in each of the owner's others it
    // fits in, each encoding made once: an owner such as GTK converts it anew for every target,
    // which takes seconds for megabytes.
    if (auto read_once = read_text_once(text_targets, read)) {
        const auto& [source, bytes] = *read_once;
        if (auto text = decode_text(*source, bytes)) {
            const bool ascii = is_ascii(*text);
            std::map<char32_t, std::optional<ClipboardBytes>> encodings{{source->highest, bytes}, {kUtf8, *text}};
            for (const auto* target : text_targets) {
                auto it = encodings.find(target->highest);
                if (it == encodings.end()) it = encodings.emplace(target->highest, encode_text(target->highest, *text, ascii)).first;
                if (it->second) keep(target->name, *it->second);
            }
        } else {
            keep(source->name, bytes);
        }
    }
    std::vector<std::string> others;
    for (const auto& target : offered)
        if (!is_clipboard_text_target(target) && !listed(kMetaTargets, target) &&
            std::find(others.begin(), others.end(), target) == others.end())
            others.push_back(target);
    for (const auto& target : others)
        if (auto bytes = read(target, kClipboardSaveLimit - used)) keep(target, std::move(*bytes));
    return kept;
}

WindowTraits traits_of_window(Focus* focus, WindowId window) {
    if (!focus || window == 0) return window_traits(std::nullopt);
    return window_traits(focus->window_class(window));
}

common::Result<ClipboardContents> Clipboard::swap_text(std::string_view text, WindowId, Selection selection) {
    auto saved = save(selection);
    if (auto w = write_text(text, true, selection); !w) return std::unexpected(w.error());
    return saved;
}

AutomationFailure automation_unsupported() { return {AutomationFailure::Kind::Unsupported, {}}; }

AutomationFailure automation_call_failed(std::string_view call, std::uint32_t code) {
    return {AutomationFailure::Kind::Failed, fmt::format("{}: 0x{:08x}", call, code)};
}

AutomationFailure automation_failed(std::string text) { return {AutomationFailure::Kind::Failed, std::move(text)}; }

} // namespace corvane::platform
