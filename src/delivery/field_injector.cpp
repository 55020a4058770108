#include "delivery/field_injector.h"

#include "delivery/clipboard.h"
#include "delivery/text_delivery.h"
#include "common/clock.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "common/unicode.h"
#include "delivery/field_nav.h"
#include "shell/app.h"

#include <condition_variable>
#include <fmt/core.h>
#include <thread>

namespace corvane {

struct InjectorReply {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<common::Result<LiveTypingEnd>> result; // guarded by mu: how live typing ended

    void answer(common::Result<LiveTypingEnd> r) {
        {
            std::lock_guard l(mu);
            result = std::move(r);
        }
        cv.notify_all();
    }
};

namespace {

constexpr auto kFlushLimit = std::chrono::seconds(15);

// The cell that holds the injector once started.
struct InjectorCell {
    std::mutex mu;
    std::shared_ptr<FieldInjector> injector; // guarded by mu
};

bool stale(std::uint64_t generation, const std::atomic<std::uint64_t>& current) { return generation != current.load(); }

class Injector {
public:
    Injector(std::weak_ptr<shell::App> app, common::Receiver<InjectorMessage> rx,
             std::shared_ptr<std::atomic<std::uint64_t>> generation)
        : app_(std::move(app)), rx_(std::move(rx)), generation_(std::move(generation)) {}

    void run() {
        while (auto message = next()) handle(std::move(*message));
    }

private:
    std::optional<InjectorMessage> next() {
        if (pending_) return std::exchange(pending_, std::nullopt);
        return rx_.recv();
    }

    void handle(InjectorMessage message) {
        std::visit([&](auto& m) { handle(m); }, message.value);
    }

    void handle(InjectorMessage::Navigate& m) {
        if (m.generation && stale(*m.generation, *generation_)) return;
        // The jumps of live text follow it: none into another window.
        if (m.generation && lost_) return;
        auto app = app_.lock();
        if (!app) return;
        if (auto* jump = std::get_if<InjectorMessage::JumpToField>(&m.action)) (void)jump_to_field(*app, jump->direction);
        else (void)clear_remaining_fields(*app);
    }

    // Adjacent Type messages of one generation go out as one text with the first one's delay.
    void handle(InjectorMessage::Type& m) {
        InjectorMessage following{InjectorMessage::Type{}};
        while (rx_.try_recv(following) == common::RecvStatus::Value) {
            auto* more = std::get_if<InjectorMessage::Type>(&following.value);
            if (!more || more->generation != m.generation || more->target != m.target) {
                pending_ = std::move(following);
                break;
            }
            m.text += more->text;
        }
        if (stale(m.generation, *generation_) || kept_back(m.target, m.text)) return;
        auto app = app_.lock();
        if (!app) return;
        std::size_t typed = 0;
        auto r = type(*app, m, typed);
        if (typed > 0) arrived_ = true;
        if (r) return;
        if (platform::focus_left_target(r.error())) lose_target(m.target, m.text.substr(typed));
        else common::log::error(kLogTarget, "Corvane live typing failed: {}", r.error());
    }

    void handle(InjectorMessage::Paste& m) {
        common::Status result;
        if (!stale(m.generation, *generation_) && !m.text.empty() && !kept_back(m.target, m.text)) {
            auto app = app_.lock();
            result = app ? paste_text(m.text, *app, m.target) : common::err("application is gone");
            if (result) arrived_ = true;
            if (!result && platform::focus_left_target(result.error())) {
                lose_target(m.target, m.text);
                result = {};
            } else if (!result) {
                common::log::error(kLogTarget, "Corvane live paste failed: {}", result.error());
            }
        }
        if (!m.reply) return;
        // A flush ends the dictation's live typing.
        LiveTypingEnd end{std::exchange(undelivered_, {}), std::exchange(arrived_, false)};
        lost_.reset();
        if (result) m.reply->answer(std::move(end));
        else m.reply->answer(common::err(result.error()));
    }

    // The text stays back when the dictation's window has lost the focus.
    bool kept_back(platform::WindowId target, const std::string& text) {
        if (!lost_ || *lost_ != target) return false;
        undelivered_ += text;
        return true;
    }

    void lose_target(platform::WindowId target, std::string_view rest) {
        if (!lost_) common::log::info(kLogTarget, "Live typing stopped: the keyboard focus left the window the text is for");
        lost_ = target;
        undelivered_ += rest;
    }

    // Types the message; `typed` gets the bytes that went out.
    common::Status type(shell::App& app, const InjectorMessage::Type& m, std::size_t& typed) {
        auto delivery = try_text_delivery(app);
        if (!delivery) return common::err(std::string(kKeysimNotInitialized));
        SyntheticInput counted(*delivery);
        auto locked = lock_keyboard_simulator(app);
        if (!locked) return common::err(locked.error());
        auto& sim = locked->sim();
        KeysForWindow aimed(sim, m.target);
        if (m.char_delay_ms == 0) {
            auto r = sim.text(m.text);
            typed = sim.text_sent();
            if (!r) {
                delivery->clear_insertion_record();
                return common::err(fmt::format("Type failed: {}", r.error()));
            }
            delivery->record_insertion(m.text);
            return {};
        }
        const auto delay = std::chrono::milliseconds(m.char_delay_ms);
        // One change of the keyboard for the whole text, not one per character.
        (void)sim.prepare(m.text);
        for (std::size_t i = 0; i < m.text.size();) {
            if (stale(m.generation, *generation_)) break;
            const std::size_t start = i;
            (void)common::next_scalar(m.text, i);
            if (auto r = sim.text(std::string_view(m.text).substr(start, i - start)); !r) {
                delivery->clear_insertion_record();
                return common::err(fmt::format("Type failed: {}", r.error()));
            }
            typed = i;
            delivery->clock()->sleep_for(delay);
        }
        delivery->record_insertion(std::string_view(m.text).substr(0, typed));
        return {};
    }

    std::weak_ptr<shell::App> app_;
    common::Receiver<InjectorMessage> rx_;
    std::shared_ptr<std::atomic<std::uint64_t>> generation_;
    std::optional<InjectorMessage> pending_;
    // The target whose focus the dictation's live typing lost, and the text held back since (for
    // the next flush); reset by it.
    std::optional<platform::WindowId> lost_;
    std::string undelivered_;
    bool arrived_ = false; // some of the dictation's text arrived (since the last flush)
};

std::shared_ptr<FieldInjector> start_injector(shell::App& app) {
    auto handle = std::make_shared<FieldInjector>();
    auto [tx, rx] = common::channel<InjectorMessage>();
    handle->sender = std::move(tx);
    try {
        auto body = [app = app.weak_from_this(), rx = std::move(rx), generation = handle->generation]() mutable {
            try {
                Injector(std::move(app), std::move(rx), std::move(generation)).run();
            } catch (const std::exception& e) {
                // The receiving end goes with the thread: later sends fail and flushes say so.
                common::log::error(kLogTarget, "The field injector failed: {}", e.what());
            }
        };
        common::spawn_named("corvane-field-injector", kLogTarget, std::move(body)).detach();
    } catch (const std::exception& e) {
        // Kept all the same: its receiving end is gone, so every send fails.
        common::log::error(kLogTarget, "Failed to start the field injector: {}", e.what());
    }
    return handle;
}

void send(const FieldInjector& injector, InjectorMessage message) { (void)injector.sender.send(std::move(message)); }

} // namespace

std::shared_ptr<FieldInjector> ensure_field_injector(shell::App& app) {
    auto delivery = try_text_delivery(app);
    if (!delivery) return nullptr;
    auto cell = delivery->part<InjectorCell>([] { return std::make_shared<InjectorCell>(); });
    std::lock_guard l(cell->mu);
    if (!cell->injector) cell->injector = start_injector(app);
    return cell->injector;
}

std::shared_ptr<FieldInjector> started_field_injector(shell::App& app) {
    auto delivery = try_text_delivery(app);
    if (!delivery) return nullptr;
    auto cell = delivery->part<InjectorCell>([] { return std::make_shared<InjectorCell>(); });
    std::lock_guard l(cell->mu);
    return cell->injector;
}

void queue_injector_type(const FieldInjector& injector, std::string text, std::uint64_t char_delay_ms,
                         platform::WindowId target) {
    if (text.empty()) return;
    send(injector, {InjectorMessage::Type{std::move(text), char_delay_ms, injector.current_generation(), target}});
}

void queue_injector_paste(const FieldInjector& injector, std::string text, platform::WindowId target) {
    if (text.empty()) return;
    send(injector, {InjectorMessage::Paste{nullptr, std::move(text), injector.current_generation(), target}});
}

void queue_injector_field_jump(const FieldInjector& injector, FieldJumpDirection direction) {
    send(injector, {InjectorMessage::Navigate{injector.current_generation(), InjectorMessage::JumpToField{direction}}});
}

void queue_injector_hotkey_jump(const FieldInjector& injector, FieldJumpDirection direction) {
    send(injector, {InjectorMessage::Navigate{std::nullopt, InjectorMessage::JumpToField{direction}}});
}

void queue_injector_hotkey_clear(const FieldInjector& injector) {
    send(injector, {InjectorMessage::Navigate{std::nullopt, InjectorMessage::ClearRemainingFields{}}});
}

void queue_stream_segments(const FieldInjector& injector, const std::vector<ExpansionSegment>& segments,
                           std::uint64_t char_delay_ms, platform::WindowId target) {
    for (const auto& s : segments) {
        if (!s.is_text()) queue_injector_field_jump(injector, s.jump);
        else if (s.inserted) queue_injector_paste(injector, s.text, target);
        else queue_injector_type(injector, s.text, char_delay_ms, target);
    }
}

void discard_injector_queue(const FieldInjector& injector) { injector.generation->fetch_add(1); }

common::Result<LiveTypingEnd> flush_field_injector(shell::App& app, const FieldInjector& injector) {
    auto reply = std::make_shared<InjectorReply>();
    if (!injector.sender.send({InjectorMessage::Paste{reply, {}, injector.current_generation()}}))
        return common::err("field injector stopped");
    auto delivery = try_text_delivery(app);
    auto clock = delivery ? delivery->clock() : common::real_clock();
    std::unique_lock l(reply->mu);
    clock->wait_for(reply->cv, l, kFlushLimit, [&] { return reply->result.has_value(); });
    if (!reply->result) return common::err("timed out waiting for live typing to finish");
    return std::move(*reply->result);
}

} // namespace corvane
