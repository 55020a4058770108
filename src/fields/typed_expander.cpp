#include "fields/typed_expander.h"

#include "delivery/clipboard.h"
#include "delivery/text_delivery.h"
#include "common/clock.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "common/unicode.h"
#include "phrases/placeholder.h"
#include "fields/session.h"
#include "delivery/field_nav.h"
#include "audio_feedback/audio_feedback.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/usage/usage_counter.h"
#include "managers/usage/usage_dates.h"
#include "phrases/phrases.h"
#include "settings/settings.h"
#include "shell/app.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <unistd.h>

namespace corvane {
namespace {

constexpr auto kReportLimit = std::chrono::seconds(5);
constexpr auto kStopLimit = std::chrono::seconds(5);
constexpr auto kQuietAfterExpansion = std::chrono::milliseconds(300);
// How long the mark of a hold's start may take to come through raw input.
constexpr auto kHoldMarkLimit = std::chrono::seconds(1);

namespace vk = platform::vk;

enum class KeyClass { Pop, Clear, Ignore, Character };

KeyClass classify(std::uint16_t k) {
    switch (k) {
    case vk::Backspace: return KeyClass::Pop;
    case vk::Tab: case vk::Return: case vk::Escape: case vk::PageUp: case vk::PageDown: case vk::End: case vk::Home:
    case vk::Left: case vk::Up: case vk::Right: case vk::Down: case vk::Insert: case vk::Delete: return KeyClass::Clear;
    case vk::Shift: case vk::Control: case vk::Alt: case vk::CapsLock: case vk::LWin: case vk::RWin: case vk::NumLock:
    case vk::ScrollLock: return KeyClass::Ignore;
    default: break;
    }
    if ((k >= vk::F1 && k <= vk::F24) || (k >= vk::LShift && k <= vk::RMenu)) return KeyClass::Ignore;
    return KeyClass::Character;
}

// The generic code of a left or right Shift, Control or Alt key (0 for other keys).
std::uint16_t generic_of(std::uint16_t k) {
    switch (k) {
    case vk::LShift: case vk::RShift: return vk::Shift;
    case vk::LControl: case vk::RControl: return vk::Control;
    case vk::LMenu: case vk::RMenu: return vk::Alt;
    default: return 0;
    }
}

bool down(const platform::KeyStates& s, std::uint16_t k) { return s[k] & 0x80; }

// The lower-case form of each character of the buffer, with where each one's form ends.
struct LoweredBuffer {
    std::string text;
    std::vector<std::size_t> ends; // byte end of each buffer character's form in `text`
};

LoweredBuffer lower_by_character(std::u32string_view buffer) {
    LoweredBuffer out;
    for (char32_t c : buffer) {
        std::string one;
        common::append_utf8(one, c);
        out.text += common::to_lower(one);
        out.ends.push_back(out.text.size());
    }
    return out;
}

} // namespace

std::optional<char32_t> key_to_char(platform::KeyTranslator& translator, std::uint16_t k, std::uint16_t keycode,
                                    const platform::KeyStates& states) {
    auto c = translator.translate(k, keycode, states);
    if (!c) return std::nullopt;
    if ((*c >= 0xD800 && *c <= 0xDFFF) || *c < 32 || (*c >= 127 && *c <= 159) || *c > 0x10FFFF) return std::nullopt;
    return c;
}

void push_typed_char(std::u32string& buffer, char32_t c) {
    buffer.push_back(c);
    if (buffer.size() > kTypedBufferChars) buffer.erase(0, buffer.size() - kTypedBufferChars);
}

std::optional<TypedTriggerMatch> find_typed_trigger(const std::unordered_map<std::string, KeyTarget>& keys,
                                                    std::u32string_view buffer) {
    const auto lowered = lower_by_character(buffer);
    const KeyTarget* best = nullptr;
    std::size_t best_chars = 0, best_start = 0;
    for (const auto& [key, target] : keys) {
        if (key.empty()) continue;
        const std::string trigger = "." + key;
        if (!lowered.text.ends_with(trigger)) continue;
        const auto chars = common::char_count(trigger);
        if (best && chars <= best_chars) continue;
        best = &target;
        best_chars = chars;
        best_start = lowered.text.size() - trigger.size();
    }
    if (!best) return std::nullopt;
    // Count the typed characters whose lower-case form lies (partly) in the trigger: a character
    // whose form is longer than itself (İ) never makes the erase reach one that was not typed.
    std::size_t typed = 0;
    for (auto end : lowered.ends)
        if (end > best_start) ++typed;
    return TypedTriggerMatch{best->expansion, typed, best->library_id};
}

// ---- the thread ----------------------------------------------------------------------------------

namespace {
// The confirmation of an expansion: the expander's sound of the sound theme, on the recorder's
// output and from its resources; nothing while no recorder runs.
void play_expand_sound(shell::App& app) {
    auto recorder = app.try_state<AudioRecordingManager>();
    if (!recorder) return;
    const AudioEnv& audio = recorder->env();
    auto path = audio_feedback::resolve_feedback_sound_path(audio, get_settings().sound_theme,
                                                            audio_feedback::SoundType::ExpanderDing);
    if (!path) {
        common::log::warn(kLogTarget, "typed-expander ding: could not resolve resources/expand.wav");
        return;
    }
    audio_feedback::spawn_feedback_sound_thread(audio, std::move(*path));
}

// Counts one insertion of the phrase in the usage counts, when they are kept.
void count_phrase_insert(shell::App& app, std::int64_t phrase_id) {
    if (auto counter = try_usage_counter(app)) counter->record(LocalDateTime::now(counter->clock()), 0, {phrase_id});
}

// A raw record as the subscription saw it: whether the program's own input was in flight is
// decided then, not when the thread gets to the record (typing may have ended by then).
struct CapturedRecord {
    platform::RawRecord record;
    bool during_own_input = false;
};
} // namespace

struct TypedExpanderController::Thread {
    std::shared_ptr<TextDelivery> delivery;
    std::thread thread;
    int wake[2] = {-1, -1};
    std::atomic<bool> stop{false};

    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::uint32_t> report; // guarded by mu
    bool ended = false;                  // guarded by mu

    std::mutex queue_mu;
    std::condition_variable queue_cv;
    std::deque<CapturedRecord> queue; // guarded by queue_mu
    std::atomic<std::uint64_t> handled{0};

    ~Thread() {
        for (int fd : wake)
            if (fd >= 0) ::close(fd);
    }
    void poke() {
        const char b = 1;
        (void)!::write(wake[1], &b, 1);
    }
    void send_report(std::uint32_t value) {
        {
            std::lock_guard l(mu);
            if (!report) report = value;
        }
        cv.notify_all();
    }
    void mark_ended() {
        {
            std::lock_guard l(mu);
            ended = true;
            if (!report) report = 0;
        }
        cv.notify_all();
    }
    // Waits on the delivery clock until pred holds (mu held by the caller's lock).
    bool wait(std::chrono::seconds limit, const std::function<bool()>& pred) {
        std::unique_lock l(mu);
        return delivery->clock()->wait_for(cv, l, limit, pred);
    }
};

namespace {

// The records that came after the one being handled, up to the mark of a hold's start: those
// reached the window before the hold. Nothing when the mark does not come within the limit.
std::optional<std::vector<CapturedRecord>> records_before_mark(TypedExpanderController::Thread& t, std::uint64_t hold);

class Expander {
public:
    Expander(std::weak_ptr<shell::App> app, std::shared_ptr<TextDelivery> delivery, TypedExpanderController::Thread& thread)
        : app_(std::move(app)), d_(std::move(delivery)), thread_(thread) {}

    void handle(const CapturedRecord& captured) {
        if (auto* key = std::get_if<platform::RawKeyRecord>(&captured.record))
            return handle_key(*key, captured.during_own_input);
        if (std::holds_alternative<platform::RawHoldMark>(captured.record)) return;
        const auto& button = std::get<platform::RawButtonRecord>(captured.record);
        // Presses of the five buttons (wheel steps are buttons 4 to 7 on X11 and do not count).
        if (!button.pressed || (button.button >= 4 && button.button <= 7)) return;
        track_field_session_click(*d_);
        buffer_.clear();
    }

private:
    // The program's own keys (`own`: its typing and pasting, whenever they are handled) never
    // enter the typed buffer; the user's keys while the program's input was in flight do not
    // either. Keys another program sends for the user (injected, not own) are the user's.
    void handle_key(const platform::RawKeyRecord& r, bool during_own_input) {
        if (r.vk > 254) return;
        const auto generic = generic_of(r.vk);
        if (!r.pressed) {
            states_[r.vk] &= 0x7F;
            if (generic) states_[generic] &= 0x7F;
            return;
        }
        states_[r.vk] |= 0x80;
        if (r.vk == vk::CapsLock || r.vk == vk::NumLock || r.vk == vk::ScrollLock) states_[r.vk] ^= 0x01;
        if (generic) states_[generic] |= 0x80;
        forget_on_foreground_change();

        const bool synthetic = during_own_input || r.own;
        const auto cls = classify(r.vk);
        std::optional<char32_t> c;
        if (cls == KeyClass::Character && !synthetic && d_->desktop().key_translator)
            c = key_to_char(*d_->desktop().key_translator, r.vk, r.keycode, states_);
        FieldSessionKey key{r.vk, c, r.injected, synthetic, down(states_, vk::Control), down(states_, vk::Alt),
                            down(states_, vk::Shift), down(states_, vk::LWin) || down(states_, vk::RWin), quiet_until_};
        track_field_session_key(*d_, key);
        if (synthetic) return;
        if (quiet_until_ && d_->clock()->now() < *quiet_until_) return;
        switch (cls) {
        case KeyClass::Pop:
            if (!buffer_.empty()) buffer_.pop_back();
            return;
        case KeyClass::Clear: buffer_.clear(); return;
        case KeyClass::Ignore: return;
        case KeyClass::Character: break;
        }
        if (!c) return;
        push_typed_char(buffer_, *c);
        auto app = app_.lock();
        if (!app) return;
        const auto index = current_phrase_index(*app);
        if (auto match = find_typed_trigger(index->keys, buffer_)) expand(*match);
    }

    // A trigger begun in one window and finished in another would be erased at the new caret.
    void forget_on_foreground_change() {
        const auto& focus = d_->desktop().focus;
        if (!focus) return;
        const auto now = focus->foreground_window();
        if (now != foreground_) buffer_.clear();
        foreground_ = now;
    }

    // The Backspaces go out as runs of keys (one for any trigger of ordinary length): nothing the
    // user types lands between them, to be erased in place of the trigger.
    common::Status erase_trigger(shell::App& app, std::size_t n) {
        SyntheticInput counted(*d_);
        const auto delay = std::chrono::milliseconds(get_settings().field_stream_char_delay_ms);
        auto sim = lock_keyboard_simulator(app);
        if (!sim) return common::err(sim.error());
        for (std::size_t erased = 0; erased < n;) {
            const std::vector<platform::KeyStroke> backspaces(std::min(n - erased, keys_per_run(delay)),
                                                              {vk::Backspace, platform::KeyDirection::Click, delay});
            if (auto sent = send_keys(sim->sim(), backspaces); !sent) {
                d_->clear_insertion_record();
                return common::err(fmt::format("Backspace failed: {}", sent.error().error));
            }
            erased += backspaces.size();
        }
        erase_back_in_record(*d_, n);
        return {};
    }

    // The user's keys that reached the window after the trigger, before the hold began: what the
    // erase must take too (their characters), and the keys to send again after the expansion.
    // Nothing when one of them did more than type a character (a Backspace, an arrow, a shortcut,
    // a click, or keys of the program's own): then the window's text is not known.
    struct Slipped {
        std::size_t chars = 0;
        std::vector<platform::HeldKey> again;
    };
    std::optional<Slipped> slipped_keys(const std::vector<CapturedRecord>& records) const {
        Slipped out;
        auto states = states_;
        std::vector<std::uint16_t> pressed; // keycodes whose presses are sent again
        for (const auto& captured : records) {
            if (std::holds_alternative<platform::RawHoldMark>(captured.record)) continue;
            const auto* r = std::get_if<platform::RawKeyRecord>(&captured.record);
            if (!r) return std::nullopt;
            if (r->own || r->vk > 254) return std::nullopt;
            const auto generic = generic_of(r->vk);
            if (!r->pressed) {
                states[r->vk] &= 0x7F;
                if (generic) states[generic] &= 0x7F;
                if (auto it = std::find(pressed.begin(), pressed.end(), r->keycode); it != pressed.end()) {
                    pressed.erase(it);
                    out.again.push_back({r->keycode, false, r->injected});
                }
                continue;
            }
            states[r->vk] |= 0x80;
            if (generic) states[generic] |= 0x80;
            const auto cls = classify(r->vk);
            if (cls == KeyClass::Pop || cls == KeyClass::Clear) return std::nullopt;
            if (cls == KeyClass::Character) {
                if (down(states, vk::Control) || down(states, vk::Alt) || down(states, vk::LWin) || down(states, vk::RWin))
                    return std::nullopt;
                if (!d_->desktop().key_translator || !key_to_char(*d_->desktop().key_translator, r->vk, r->keycode, states))
                    return std::nullopt;
                ++out.chars;
            }
            pressed.push_back(r->keycode);
            out.again.push_back({r->keycode, true, r->injected});
        }
        return out;
    }

    // The user's keys are held from the trigger until its expansion and jump have landed, and then
    // go to the window after them, in order; keys that reached the window before the hold began
    // are erased with the trigger and sent again too.
    void expand(const TypedTriggerMatch& m) {
        auto app = app_.lock();
        if (!app) return;
        std::unique_ptr<platform::KeyHold> hold;
        Slipped slipped;
        if (d_->desktop().hold_keys) {
            const auto id = ++holds_;
            if (auto held = d_->desktop().hold_keys(id)) hold = std::move(*held);
            else common::log::warn(kLogTarget, "typed-expander: the user's keys are not held: {}", held.error());
            if (hold) {
                auto before = records_before_mark(thread_, id);
                auto keys = before ? slipped_keys(*before) : std::nullopt;
                if (!keys) {
                    common::log::info(kLogTarget, "typed-expander: keys typed right after the trigger changed the window; not expanded");
                    if (auto r = hold->release({}); !r) common::log::warn(kLogTarget, "typed-expander: {}", r.error());
                    buffer_.clear();
                    hand_back(m, HandedBack::NotTyped);
                    return;
                }
                slipped = std::move(*keys);
            }
        }
        bool pasted = false;
        bool erased = false; // the trigger and the keys that slipped past it are gone from the window
        if (d_->typing_converted()) {
            // The window has what the input method made of the trigger's keys, not the trigger.
            common::log::info(kLogTarget, "typed-expander: an input method takes the typed keys; not expanded");
            hand_back(m, HandedBack::NotTyped);
        } else {
            SyntheticInput counted(*d_);
            // The record does not hold the characters typed after the trigger.
            if (slipped.chars > 0) d_->clear_insertion_record();
            const auto erase = m.trigger_chars + slipped.chars;
            auto erase_sent = erase > 0 ? erase_trigger(*app, erase) : common::Status{};
            erased = erase_sent.has_value();
            if (!erased) {
                common::log::warn(kLogTarget, "typed-expander: failed to erase trigger: {}", erase_sent.error());
                hand_back(m, HandedBack::NotTyped);
            } else if (auto r = paste_text(m.expansion, *app); !r) {
                common::log::warn(kLogTarget, "typed-expander: failed to paste expansion: {}", r.error());
                hand_back(m, paste_not_taken(r.error()) ? HandedBack::NotTaken : HandedBack::NotTyped);
            } else {
                pasted = true;
            }
        }
        buffer_.resize(buffer_.size() - std::min(buffer_.size(), m.trigger_chars));
        if (pasted && get_settings().field_auto_jump) {
            const auto fields = find_field_spans(to_code_points(m.expansion)).size();
            if (fields > 0) {
                SyntheticInput counted(*d_);
                (void)jump_to_field(*app, FieldJumpDirection::first_of_insert(std::uint32_t(fields)));
            }
        }
        if (hold) {
            SyntheticInput counted(*d_);
            // The keys that slipped past the trigger are typed again only where they were erased.
            if (!erased) slipped.again.clear();
            if (auto r = hold->release(std::move(slipped.again)); !r) common::log::warn(kLogTarget, "typed-expander: {}", r.error());
        }
        quiet_until_ = d_->clock()->now() + kQuietAfterExpansion;
        if (!pasted) return;
        if (get_settings().typed_expander_sound) play_expand_sound(*app);
        if (m.phrase_id) count_phrase_insert(*app, *m.phrase_id);
    }

    // A trigger whose phrase did not arrive: the phrase goes to the clipboard (the trigger's
    // characters stay, as far as they were not erased), and the overlay says so.
    void hand_back(const TypedTriggerMatch& m, HandedBack why) {
        if (auto kept = leave_on_clipboard(*d_, m.expansion, why); !kept) {
            common::log::warn(kLogTarget, "typed-expander: {}", kept.error());
            return;
        }
        d_->show_overlay_hint(handed_back_hint(false, why), std::nullopt, kHandedBackHintMs);
    }

    std::weak_ptr<shell::App> app_;
    std::shared_ptr<TextDelivery> d_;
    TypedExpanderController::Thread& thread_;
    std::uint64_t holds_ = 0;
    std::u32string buffer_;
    std::optional<common::Clock::Instant> quiet_until_;
    platform::KeyStates states_{};
    platform::WindowId foreground_ = 0;
};

void drain_wake(TypedExpanderController::Thread& t) {
    char sink[256];
    while (::read(t.wake[0], sink, sizeof(sink)) > 0) {
    }
}

// The oldest record not handled yet, taken from the queue.
std::optional<CapturedRecord> next_record(TypedExpanderController::Thread& t) {
    std::lock_guard l(t.queue_mu);
    if (t.queue.empty()) return std::nullopt;
    auto r = std::move(t.queue.front());
    t.queue.pop_front();
    return r;
}

std::optional<std::vector<CapturedRecord>> records_before_mark(TypedExpanderController::Thread& t, std::uint64_t hold) {
    auto marked = [&](const CapturedRecord& c) {
        const auto* m = std::get_if<platform::RawHoldMark>(&c.record);
        return m && m->hold == hold;
    };
    std::unique_lock l(t.queue_mu);
    const bool came = t.delivery->clock()->wait_for(t.queue_cv, l, kHoldMarkLimit, [&] {
        return std::any_of(t.queue.begin(), t.queue.end(), marked);
    });
    if (!came) return std::nullopt;
    std::vector<CapturedRecord> out;
    for (const auto& c : t.queue) {
        if (marked(c)) break;
        out.push_back(c);
    }
    return out;
}

void run_typed_expander_thread(std::shared_ptr<TypedExpanderController::Thread> t, std::weak_ptr<shell::App> app) {
    struct Ended {
        TypedExpanderController::Thread& t;
        ~Ended() { t.mark_ended(); }
    } ended{*t};
    try {
        auto& d = *t->delivery;
        auto& raw = d.desktop().raw_input;
        auto sub = raw ? raw->subscribe([t = t.get()](const platform::RawRecord& r) {
            CapturedRecord captured{r, t->delivery->synthetic_inputs_in_flight() != 0};
            {
                std::lock_guard l(t->queue_mu);
                t->queue.push_back(std::move(captured));
            }
            t->queue_cv.notify_all();
            t->poke();
        })
                       : common::err("no raw input on this desktop");
        if (!sub) {
            common::log::error(kLogTarget, "typed-expander: RegisterRawInputDevices failed");
            return;
        }
        const bool buttons = (*sub)->buttons();
        if (!buttons) common::log::warn(kLogTarget, "typed-expander: mouse raw input unavailable; field sessions can't see clicks");
        d.expander_flags().mouse_raw_input = buttons;
        t->send_report(std::uint32_t(::gettid()));
        Expander expander(std::move(app), t->delivery, *t);
        while (!t->stop.load()) {
            pollfd p{t->wake[0], POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
            drain_wake(*t);
            while (!t->stop.load()) {
                auto r = next_record(*t);
                if (!r) break;
                expander.handle(*r);
                t->handled.fetch_add(1);
            }
        }
    } catch (const std::exception& e) {
        common::log::error(kLogTarget, "typed-expander: the thread failed: {}", e.what());
    }
}

// Waits for the thread to end (at most kStopLimit); a thread that does not end is left running.
void finish(std::shared_ptr<TypedExpanderController::Thread> t) {
    t->stop = true;
    t->poke();
    if (t->wait(kStopLimit, [&] { return t->ended; })) {
        if (t->thread.joinable()) t->thread.join();
    } else if (t->thread.joinable()) {
        common::log::warn(kLogTarget, "typed-expander: the thread did not end within 5s");
        t->thread.detach();
    }
}

// A thread that failed to start: joined when it has ended, else (silent) told to stop and left.
void abandon(const std::shared_ptr<TypedExpanderController::Thread>& t) {
    bool ended;
    {
        std::lock_guard l(t->mu);
        ended = t->ended;
    }
    if (ended) return t->thread.join();
    t->stop = true;
    t->poke();
    t->thread.detach();
}

} // namespace

TypedExpanderController::~TypedExpanderController() { stop(); }

void TypedExpanderController::start(shell::App& app) {
    std::lock_guard l(mu_);
    if (thread_) return;
    auto delivery = try_text_delivery(app);
    if (!delivery) {
        common::log::error(kLogTarget, "Typed-expander monitor failed to start; not running.");
        return;
    }
    auto t = std::make_shared<Thread>();
    t->delivery = delivery;
    if (::pipe2(t->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        common::log::error(kLogTarget, "Failed to spawn typed-expander thread: {}", std::strerror(errno));
        return;
    }
    try {
        t->thread = common::spawn_named("corvane-typed-expander", kLogTarget,
                                        [t, app = app.weak_from_this()] { run_typed_expander_thread(t, app); });
    } catch (const std::exception& e) {
        common::log::error(kLogTarget, "Failed to spawn typed-expander thread: {}", e.what());
        return;
    }
    t->wait(kReportLimit, [&] { return t->report.has_value(); });
    std::uint32_t id = 0;
    {
        std::lock_guard tl(t->mu);
        id = t->report.value_or(0);
    }
    if (id == 0) {
        common::log::error(kLogTarget, "Typed-expander monitor failed to start; not running.");
        abandon(t);
        return;
    }
    common::log::info(kLogTarget, "Typed text expander monitor started (thread {}).", id);
    delivery->expander_flags().running = true;
    thread_ = std::move(t);
}

void TypedExpanderController::stop() {
    std::shared_ptr<Thread> t;
    {
        std::lock_guard l(mu_);
        t = std::move(thread_);
    }
    if (!t) return;
    t->delivery->expander_flags().running = false;
    t->delivery->clear_insertion_record();
    finish(t);
    common::log::info(kLogTarget, "Typed text expander monitor stopped.");
}

bool TypedExpanderController::running() const {
    std::lock_guard l(mu_);
    return bool(thread_);
}

std::uint64_t TypedExpanderController::records_handled() const {
    std::lock_guard l(mu_);
    return thread_ ? thread_->handled.load() : 0;
}

common::Status change_typed_expander_setting(shell::App& app, bool enabled) {
    const SettingsChange change = [enabled](AppSettings& s) { s.experimental_typed_expander = enabled; };
    // Stored before the monitor starts or stops: a switch the file cannot keep changes nothing.
    if (auto saved = save_settings(change); !saved) return saved;
    auto controller = app.try_state<TypedExpanderController>();
    if (!controller) return common::err("Typed-expander controller not initialized");
    if (enabled) controller->start(app);
    else controller->stop();
    return {};
}

} // namespace corvane
