#include "shortcut/chords.h"

#include "common/log.h"
#include "common/unicode.h"
#include "platform/key_chord.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace corvane {
namespace {
struct ChordList {
    std::shared_mutex mu;
    std::vector<BindingChord> chords;
};

ChordList& chord_list() {
    static ChordList list;
    return list;
}

} // namespace

std::optional<BindingChord> parse_binding_chord(std::string_view text) {
    auto chord = platform::parse_key_chord(text);
    if (!chord || !chord->key) return std::nullopt;
    return BindingChord{chord->ctrl, chord->alt, chord->shift, chord->meta, *chord->key};
}

void refresh_binding_chords() {
    std::vector<BindingChord> fresh;
    for (const auto& [id, binding] : get_bindings())
        if (auto chord = parse_binding_chord(binding.current_binding)) fresh.push_back(*chord);
    auto& list = chord_list();
    std::unique_lock lock(list.mu);
    list.chords = std::move(fresh);
}

std::vector<BindingChord> binding_chords() {
    auto& list = chord_list();
    std::shared_lock lock(list.mu);
    return list.chords;
}

bool is_binding_chord(const BindingChord& press) {
    auto& list = chord_list();
    std::shared_lock lock(list.mu);
    return std::find(list.chords.begin(), list.chords.end(), press) != list.chords.end();
}

BindingsMap get_bindings() { return get_settings().bindings; }

BindingsMap bindings_with_defaults(const AppSettings& settings) {
    BindingsMap all = settings.bindings;
    for (const auto& [id, fallback] : default_app_settings().bindings) all.emplace(id, fallback);
    return all;
}

std::optional<ShortcutBinding> binding_with_chord(const BindingsMap& bindings, std::string_view shortcut,
                                                  std::string_view except_id) {
    auto wanted = platform::parse_key_chord(shortcut);
    if (!wanted) return std::nullopt;
    for (const auto& [id, binding] : bindings) {
        if (id == except_id || common::trim_ws(binding.current_binding).empty()) continue;
        if (auto chord = platform::parse_key_chord(binding.current_binding); chord && *chord == *wanted) return binding;
    }
    return std::nullopt;
}

std::vector<ShortcutBinding> startup_bindings(const AppSettings& loaded) {
    std::vector<ShortcutBinding> wanted;
    for (const auto& [id, fallback] : default_app_settings().bindings) {
        if (id == "cancel" || id == "transcribe_with_post_process") continue;
        if (id == "review_selection" && !loaded.selection_review_enabled) continue;
        auto stored = loaded.bindings.find(id);
        const ShortcutBinding& binding = stored != loaded.bindings.end() ? stored->second : fallback;
        if (common::trim_ws(binding.current_binding).empty()) continue;
        wanted.push_back(binding);
    }
    std::stable_partition(wanted.begin(), wanted.end(), [](const ShortcutBinding& b) { return b.id == "transcribe"; });
    std::vector<ShortcutBinding> out;
    BindingsMap taken;
    for (auto& binding : wanted) {
        if (auto holder = binding_with_chord(taken, binding.current_binding, binding.id)) {
            common::log::warn(kLogTarget, "Binding '{}' is not registered: its shortcut '{}' is already used by binding '{}'",
                              binding.id, binding.current_binding, holder->id);
            continue;
        }
        taken.emplace(binding.id, binding);
        out.push_back(std::move(binding));
    }
    return out;
}

} // namespace corvane
