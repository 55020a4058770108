#include "app/delivery_startup.h"

#include "audio_feedback/audio_feedback.h"
#include "delivery/clipboard.h"
#include "delivery/text_delivery.h"
#include "common/log.h"
#include "fields/typed_expander.h"
#include "app/core_init.h"
#include "app/phrase_startup.h"
#include "managers/usage/usage_counter.h"
#include "managers/usage/usage_dates.h"
#include "windows/overlay.h"
#include "platform/audio_host.h"
#include "platform/x11/desktop.h"
#include "shell/app.h"
#include "shortcut/chords.h"

namespace corvane {
namespace {

void play_expand_sound() {
    AudioEnv audio;
    audio.host = platform::default_audio_host();
    audio.settings = [] { return get_settings(); };
    audio.dirs = program_dirs();
    const auto theme = get_settings().sound_theme;
    auto path = audio_feedback::resolve_feedback_sound_path(audio, theme, audio_feedback::SoundType::ExpanderDing);
    if (!path) {
        common::log::warn(kLogTarget, "typed-expander ding: could not resolve resources/expand.wav");
        return;
    }
    audio_feedback::spawn_feedback_sound_thread(std::move(audio), std::move(*path));
}

DeliveryEnv delivery_env(shell::App& app) {
    DeliveryEnv env;
    if (auto desktop = platform::x11::program_desktop()) env.desktop = std::move(*desktop);
    else common::log::warn(kLogTarget, "Text delivery has no desktop: {}", desktop.error());
    env.settings = [] { return get_settings(); };
    std::weak_ptr<shell::App> weak = app.weak_from_this();
    env.phrase_index = [weak]() -> std::shared_ptr<const PhraseIndex> {
        auto app = weak.lock();
        return app ? current_phrase_index(*app) : nullptr;
    };
    env.phrase_inserted = [weak](const std::vector<ExpansionSegment>& segments, const PhraseIndex& index) {
        if (auto app = weak.lock()) emit_phrase_inserted(*app, segments, index);
    };
    env.show_overlay_hint = [weak](std::string_view key, std::optional<std::uint64_t> count, std::uint64_t ms) {
        if (auto app = weak.lock()) show_overlay_hint(*app, key, count, ms);
    };
    // The program's own shortcuts leave the text alone.
    env.is_binding_chord = [](const ChordPress& p) {
        return is_binding_chord(BindingChord{p.ctrl, p.alt, p.shift, p.win, p.vk});
    };
    env.play_expand_sound = play_expand_sound;
    env.count_phrase_insert = [weak](std::int64_t id) {
        auto app = weak.lock();
        auto counter = app ? try_usage_counter(*app) : nullptr;
        if (counter) counter->record(LocalDateTime::now(counter->clock()), 0, {id});
    };
    return env;
}

} // namespace

void start_text_delivery(shell::App& app) {
    auto delivery = std::make_shared<TextDelivery>(delivery_env(app));
    app.manage(delivery);
    // X11 asks no permission: the simulator is there from the start.
    if (auto st = ensure_keyboard_simulator(app); !st) common::log::warn(kLogTarget, "{}", st.error());
    auto controller = std::make_shared<TypedExpanderController>();
    app.manage(controller);
    if (delivery->settings().experimental_typed_expander) controller->start(app);
}

} // namespace corvane
