#include "delivery/field_injector.h"

#include "delivery/clipboard.h"
#include "delivery/text_delivery.h"
#include "common/clock.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "common/unicode.h"
#include "delivery/field_nav.h"
#include "delivery/uia.h"
#include "shell/app.h"

#include <condition_variable>
#include <fmt/core.h>
#include <thread>

namespace corvane {

struct InjectorReply {
    std::mutex mu;
    std::condition_variable cv;
    // guarded by mu: why the rest of the dictation did not arrive (None: nothing stopped it)
    std::optional<LiveTypingEnd::Stop> stop;

    void answer(LiveTypingEnd::Stop s) {
        {
            std::lock_guard l(mu);
            stop = s;
        }
        cv.notify_all();
    }
};

namespace {

using Pieces = std::vector<std::shared_ptr<InjectorPiece>>;

// A flush that has waited this long says that text is still being typed, and then again at every
// kStillTypingEvery; it looks at the injector's steps at least every kStepCheck.
constexpr auto kStillTypingAfter = std::chrono::seconds(1);
constexpr auto kStillTypingEvery = std::chrono::seconds(2);
constexpr auto kStepCheck = std::chrono::seconds(1);

// The cell that holds the injector once started.
struct InjectorCell {
    std::mutex mu;
    std::shared_ptr<FieldInjector> injector; // guarded by mu
};

bool stale(std::uint64_t generation, const std::atomic<std::uint64_t>& current) { return generation != current.load(); }

// What of the pieces has not arrived, in order; whether any of them has begun to.
LiveTypingEnd rest_of(const Pieces& pieces) {
    LiveTypingEnd end;
    for (const auto& p : pieces) {
        const auto arrived = std::min(p->arrived.load(), p->text.size());
        end.some_arrived = end.some_arrived || arrived > 0;
        end.undelivered.append(p->text, arrived);
    }
    return end;
}

class Injector {
public:
    Injector(std::weak_ptr<shell::App> app, common::Receiver<InjectorMessage> rx,
             std::shared_ptr<std::atomic<std::uint64_t>> generation, std::shared_ptr<InjectorBook> book)
        : app_(std::move(app)), rx_(std::move(rx)), generation_(std::move(generation)), book_(std::move(book)) {}

    void run() {
        while (auto message = next()) {
            handle(std::move(*message));
            step();
        }
    }

private:
    std::optional<InjectorMessage> next() {
        if (pending_) return std::exchange(pending_, std::nullopt);
        return rx_.recv();
    }

    void handle(InjectorMessage message) {
        std::visit([&](auto& m) { handle(m); }, message.value);
    }

    void step() { book_->steps.fetch_add(1); }

    // The first `bytes` of the pieces' text, one after the other, have arrived.
    void mark_arrived(const Pieces& pieces, std::size_t bytes) {
        for (const auto& p : pieces) {
            const auto n = std::min(bytes, p->text.size());
            p->arrived.store(n);
            bytes -= n;
        }
        step();
    }

    void handle(InjectorMessage::Navigate& m) {
        if (m.generation && stale(*m.generation, *generation_)) return;
        // The jumps of live text follow it: none into another window, none after text that failed.
        if (m.generation && halt_) return;
        auto app = app_.lock();
        if (!app) return;
        if (auto* jump = std::get_if<InjectorMessage::JumpToField>(&m.action)) (void)jump_to_field(*app, jump->direction);
        else (void)clear_remaining_fields(*app);
    }

    // Adjacent Type messages of one generation go out as one text with the first one's delay.
    void handle(InjectorMessage::Type& m) {
        Pieces pieces{m.piece};
        std::string text = m.piece->text;
        InjectorMessage following{InjectorMessage::Type{}};
        while (rx_.try_recv(following) == common::RecvStatus::Value) {
            auto* more = std::get_if<InjectorMessage::Type>(&following.value);
            if (!more || more->generation != m.generation || more->target != m.target) {
                pending_ = std::move(following);
                break;
            }
            pieces.push_back(more->piece);
            text += more->piece->text;
        }
        if (stale(m.generation, *generation_) || held_back(m.target) || refused(m.target)) return;
        auto app = app_.lock();
        if (!app) return;
        // Text whose typed keys an input method would turn into other text goes as a paste.
        if (auto delivery = try_text_delivery(*app); delivery && delivery->typing_converted()) {
            common::log::info(kLogTarget, "An input method would turn the typed keys into other text; live text is pasted");
            if (auto r = paste_text(text, *app, m.target)) mark_arrived(pieces, text.size());
            else halt(m.target, r.error());
            return;
        }
        if (auto r = type(*app, m, text, pieces); !r) halt(m.target, r.error());
    }

    void handle(InjectorMessage::Paste& m) {
        if (stale(m.generation, *generation_) || held_back(m.target) || refused(m.target)) return;
        auto app = app_.lock();
        auto result = app ? paste_text(m.piece->text, *app, m.target) : common::err("application is gone");
        if (result) mark_arrived({m.piece}, m.piece->text.size());
        else halt(m.target, result.error());
    }

    // Ends the dictation's live typing.
    void handle(InjectorMessage::Flush& m) {
        const auto stop = halt_ ? halt_->why : LiveTypingEnd::Stop::None;
        halt_.reset();
        asked_ = false;
        // An answer asked for this dictation that its text did not use is none of the next one's.
        if (auto app = app_.lock())
            if (auto delivery = try_text_delivery(*app)) field_nav::forget_whether_it_takes_text(*delivery);
        if (m.reply) m.reply->answer(stop);
    }

    // The dictation's first text asks whether its window's focused control takes text at all;
    // where it takes none, nothing of the dictation goes out.
    bool refused(platform::WindowId target) {
        if (asked_) return false;
        asked_ = true;
        auto app = app_.lock();
        auto delivery = app ? try_text_delivery(*app) : nullptr;
        if (!delivery || !field_nav::dictation_takes_no_text(*delivery, target)) return false;
        halt_ = Halt{target, LiveTypingEnd::Stop::ReadOnly};
        return true;
    }

    // The text stays back when the dictation's live typing has stopped in its window.
    bool held_back(platform::WindowId target) const { return halt_ && halt_->target == target; }

    // Nothing more of the dictation goes out: the focus left its window, or its keys or paste failed.
    void halt(platform::WindowId target, const std::string& error) {
        const bool left = platform::focus_left_target(error);
        if (left) common::log::info(kLogTarget, "Live typing stopped: the keyboard focus left the window the text is for");
        else common::log::error(kLogTarget, "Corvane live typing failed: {}", error);
        halt_ = Halt{target, left ? LiveTypingEnd::Stop::FocusLeft : LiveTypingEnd::Stop::Failed};
    }

    // Types the text of the pieces as it may go into the window (TextDelivery::text_for: in a
    // terminal a line break is a space), marking what arrived as it goes.
    common::Status type(shell::App& app, const InjectorMessage::Type& m, const std::string& pieces_text, const Pieces& pieces) {
        auto delivery = try_text_delivery(app);
        if (!delivery) return common::err(std::string(kKeysimNotInitialized));
        SyntheticInput counted(*delivery);
        auto locked = lock_keyboard_simulator(app);
        if (!locked) return common::err(locked.error());
        // Made stale while it waited for the keyboard (a cancel, a flush that gave up on it).
        if (stale(m.generation, *generation_)) return {};
        auto& sim = locked->sim();
        KeysForWindow aimed(sim, m.target);
        const auto text = delivery->text_for(m.target, pieces_text);
        if (m.char_delay_ms == 0) {
            auto r = sim.text(text);
            mark_arrived(pieces, r ? text.size() : sim.text_sent());
            if (!r) {
                delivery->clear_insertion_record();
                return common::err(fmt::format("Type failed: {}", r.error()));
            }
            delivery->record_insertion(text);
            return {};
        }
        const auto delay = std::chrono::milliseconds(m.char_delay_ms);
        // One change of the keyboard for the whole text, not one per character.
        (void)sim.prepare(text);
        std::size_t typed = 0;
        // The characters go out one per delay: a character's own sending is part of its pause, and
        // one that took longer than the delay is followed by the next at once.
        auto& clock = *delivery->clock();
        auto next = clock.now();
        for (std::size_t i = 0; i < text.size();) {
            if (stale(m.generation, *generation_)) break;
            const std::size_t start = i;
            (void)common::next_scalar(text, i);
            if (auto r = sim.text(std::string_view(text).substr(start, i - start)); !r) {
                delivery->clear_insertion_record();
                return common::err(fmt::format("Type failed: {}", r.error()));
            }
            typed = i;
            mark_arrived(pieces, typed);
            next += delay;
            const auto now = clock.now();
            if (next > now) clock.sleep_for(next - now);
            else next = now;
        }
        delivery->record_insertion(std::string_view(text).substr(0, typed));
        return {};
    }

    struct Halt {
        platform::WindowId target = 0;
        LiveTypingEnd::Stop why = LiveTypingEnd::Stop::None;
    };

    std::weak_ptr<shell::App> app_;
    common::Receiver<InjectorMessage> rx_;
    std::shared_ptr<std::atomic<std::uint64_t>> generation_;
    std::shared_ptr<InjectorBook> book_;
    std::optional<InjectorMessage> pending_;
    // Where and why the dictation's live typing stopped; reset by the next flush.
    std::optional<Halt> halt_;
    // Whether the dictation's window was asked if it takes text; reset by the next flush.
    bool asked_ = false;
};

std::shared_ptr<FieldInjector> start_injector(shell::App& app) {
    auto handle = std::make_shared<FieldInjector>();
    auto [tx, rx] = common::channel<InjectorMessage>();
    handle->sender = std::move(tx);
    try {
        auto body = [app = app.weak_from_this(), rx = std::move(rx), generation = handle->generation,
                     book = handle->book]() mutable {
            try {
                Injector(std::move(app), std::move(rx), std::move(generation), std::move(book)).run();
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

// Queues a text as a piece of the dictation's, in `generation` (else the current one).
void send_piece(const FieldInjector& injector, std::string text, std::optional<std::uint64_t> generation,
                const std::function<InjectorMessage(std::shared_ptr<InjectorPiece>)>& make) {
    std::lock_guard l(injector.book->mu);
    auto piece = std::make_shared<InjectorPiece>(std::move(text), generation.value_or(injector.current_generation()));
    if (injector.sender.send(make(piece))) injector.book->unflushed.push_back(std::move(piece));
}

void send_type(const FieldInjector& injector, std::string text, std::uint64_t char_delay_ms, platform::WindowId target,
               std::optional<std::uint64_t> generation) {
    if (text.empty()) return;
    send_piece(injector, std::move(text), generation, [&](std::shared_ptr<InjectorPiece> piece) {
        const auto g = piece->generation;
        return InjectorMessage{InjectorMessage::Type{std::move(piece), char_delay_ms, g, target}};
    });
}

void send_paste(const FieldInjector& injector, std::string text, platform::WindowId target,
                std::optional<std::uint64_t> generation) {
    if (text.empty()) return;
    send_piece(injector, std::move(text), generation, [&](std::shared_ptr<InjectorPiece> piece) {
        const auto g = piece->generation;
        return InjectorMessage{InjectorMessage::Paste{std::move(piece), g, target}};
    });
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
    send_type(injector, std::move(text), char_delay_ms, target, std::nullopt);
}

void queue_injector_paste(const FieldInjector& injector, std::string text, platform::WindowId target) {
    send_paste(injector, std::move(text), target, std::nullopt);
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
                           std::uint64_t char_delay_ms, platform::WindowId target, std::optional<std::uint64_t> generation) {
    for (const auto& s : segments) {
        if (!s.is_text())
            send(injector, {InjectorMessage::Navigate{generation.value_or(injector.current_generation()),
                                                      InjectorMessage::JumpToField{s.jump}}});
        else if (s.inserted) send_paste(injector, s.text, target, generation);
        else send_type(injector, s.text, char_delay_ms, target, generation);
    }
}

void discard_injector_queue(const FieldInjector& injector) {
    std::lock_guard l(injector.book->mu);
    const auto ended = injector.generation->fetch_add(1);
    // The pieces of the generation just ended stay for the flush of its dictation, if one comes.
    std::erase_if(injector.book->unflushed, [&](const auto& p) { return p->generation < ended; });
}

namespace {

// Why the rest of the pieces did not arrive, once the flush is over.
LiveTypingEnd::Stop why_not(std::optional<LiveTypingEnd::Stop> answer, bool gave_up, bool cancelled) {
    if (gave_up) return LiveTypingEnd::Stop::GaveUp;
    if (answer && *answer != LiveTypingEnd::Stop::None) return *answer;
    return cancelled ? LiveTypingEnd::Stop::Cancelled : LiveTypingEnd::Stop::Failed;
}

} // namespace

common::Result<LiveTypingEnd> flush_field_injector(shell::App& app, const FieldInjector& injector, const StillTyping& still_typing,
                                                   std::optional<std::uint64_t> since) {
    auto reply = std::make_shared<InjectorReply>();
    Pieces pieces;
    std::uint64_t generation = 0;
    {
        std::lock_guard l(injector.book->mu);
        generation = since.value_or(injector.current_generation());
        if (!injector.sender.send({InjectorMessage::Flush{reply}})) return common::err("field injector stopped");
        pieces = std::exchange(injector.book->unflushed, {});
        // Pieces of a generation before the dictation's are no text of it (a dictation cancelled
        // without a flush).
        std::erase_if(pieces, [&](const auto& p) { return p->generation < generation; });
    }
    auto delivery = try_text_delivery(app);
    auto clock = delivery ? delivery->clock() : common::real_clock();
    auto steps = injector.book->steps.load();
    auto moved_at = clock->now();
    auto tell_at = moved_at + kStillTypingAfter;
    bool gave_up = false;
    std::unique_lock l(reply->mu);
    while (true) {
        const auto before = clock->now();
        auto until = std::min<common::Clock::Instant>(moved_at + kLiveTypingStallLimit, before + kStepCheck);
        if (still_typing) until = std::min(until, tell_at);
        clock->wait_for(reply->cv, l, std::max<common::Clock::Duration>(until - before, std::chrono::milliseconds(1)),
                        [&] { return reply->stop.has_value(); });
        if (reply->stop) break;
        // Stuck only when no step was taken since the last look, for the whole limit.
        const auto now = clock->now();
        if (const auto seen = injector.book->steps.load(); seen != steps) {
            steps = seen;
            moved_at = now;
        } else if (now - moved_at >= kLiveTypingStallLimit) {
            gave_up = true;
            break;
        }
        if (still_typing && now >= tell_at) {
            l.unlock();
            still_typing(common::char_count(rest_of(pieces).undelivered));
            l.lock();
            tell_at = clock->now() + kStillTypingEvery;
        }
    }
    const auto answer = reply->stop;
    l.unlock();
    // Nothing more of the dictation goes out once the flush has given up on it.
    if (gave_up) discard_injector_queue(injector);
    auto end = rest_of(pieces);
    if (!end.undelivered.empty()) end.stop = why_not(answer, gave_up, injector.current_generation() != generation);
    return end;
}

} // namespace corvane
