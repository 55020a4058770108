#include "delivery/uia.h"

#include "delivery/text_delivery.h"
#include "common/channel.h"
#include "common/clock.h"
#include "common/debug_fmt.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "phrases/placeholder.h"

#include <condition_variable>
#include <future>
#include <fmt/core.h>
#include <thread>

namespace corvane::field_nav {
namespace {

constexpr auto kAnswerLimit = std::chrono::milliseconds(1500);
// How long an abandoning requester waits for a selection under way to end.
constexpr auto kActLimit = std::chrono::milliseconds(5000);
constexpr std::size_t kTextLimit = 200000;

// One answer, or the worker's word that it will not answer.
struct ReplyBox {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<UiaResult> result; // guarded by mu
    bool dropped = false;            // guarded by mu
    bool abandoned = false;          // guarded by mu: the requester no longer waits; no act follows
    bool acting = false;             // guarded by mu: a selection is under way
    bool acted = false;              // guarded by mu: a selection was asked of the control
};

struct UiaMessage {
    UiaRequest request;
    std::shared_ptr<ReplyBox> reply;
};

// Answers the box when it goes out of scope unanswered (a request the worker dropped).
struct ReplyGuard {
    std::shared_ptr<ReplyBox> box;
    void answer(UiaResult r) {
        {
            std::lock_guard l(box->mu);
            box->result = std::move(r);
        }
        box->cv.notify_all();
        box.reset();
    }
    ~ReplyGuard() {
        if (!box) return;
        {
            std::lock_guard l(box->mu);
            box->dropped = true;
        }
        box->cv.notify_all();
    }
};

UiaFailure from_automation(const platform::AutomationFailure& f) {
    if (f.kind == platform::AutomationFailure::Kind::Unsupported) return {UiaFailure::Kind::Unsupported, {}};
    return {UiaFailure::Kind::Failed, f.text};
}

UiaFailure failed(std::string text) { return {UiaFailure::Kind::Failed, std::move(text)}; }

UiaResult outcome(std::optional<std::uint64_t> selected) { return UiaReply{UiaOutcome{selected}}; }

// The blanks of the control's characters [start, end), in document offsets.
std::expected<std::vector<BlankSpan>, UiaFailure> spans_in(platform::AutomationText& text, std::size_t start,
                                                           std::size_t end) {
    auto t = text.text(start, end);
    if (!t) return std::unexpected(from_automation(t.error()));
    auto spans = find_field_spans(to_code_points(*t));
    for (auto& s : spans) {
        s.start += start;
        s.end += start;
    }
    return spans;
}

// Selects the blank unless the requester has given up; a selection the control did not take
// answers where the control's caret or selection is now.
UiaResult select_span(platform::AutomationText& text, const BlankSpan& span, ReplyBox& box) {
    {
        std::lock_guard l(box.mu);
        if (box.abandoned) return std::unexpected(failed("abandoned"));
        box.acting = true;
    }
    auto selected = text.select(span.start, span.end);
    {
        std::lock_guard l(box.mu);
        box.acting = false;
        box.acted = true;
    }
    box.cv.notify_all();
    if (selected) return outcome(span.end - span.start);
    auto failure = from_automation(selected.error());
    failure.touched = true;
    failure.wanted = std::pair{span.start, span.end};
    if (auto blank = text.text(span.start, span.end)) failure.wanted_text = to_code_points(*blank);
    if (auto shown = text.selection(); shown && *shown) failure.shown = **shown;
    return std::unexpected(std::move(failure));
}

std::expected<std::pair<std::size_t, std::size_t>, UiaFailure> caret_range(platform::AutomationText& text) {
    auto sel = text.selection();
    if (!sel || !*sel) return std::unexpected(failed("no caret or selection"));
    return **sel;
}

// Reads before or after the caret (or the selection), and only around the whole document when
// that read held no blank.
UiaResult serve_jump(platform::AutomationText& text, bool previous, ReplyBox& box) {
    auto range = caret_range(text);
    if (!range) return std::unexpected(range.error());
    const auto [m, M] = *range;
    auto near = previous ? spans_in(text, 0, std::min(m, kTextLimit)) : spans_in(text, M, M + kTextLimit);
    if (!near) return std::unexpected(near.error());
    if (!near->empty()) return select_span(text, previous ? near->back() : near->front(), box);
    auto whole = spans_in(text, 0, kTextLimit);
    if (!whole) return std::unexpected(whole.error());
    if (whole->empty()) return outcome(std::nullopt);
    return select_span(text, previous ? whole->back() : whole->front(), box);
}

UiaResult serve_first_of_insert(platform::AutomationText& text, std::uint64_t count, ReplyBox& box) {
    auto range = caret_range(text);
    if (!range) return std::unexpected(range.error());
    auto before = spans_in(text, 0, std::min(range->first, kTextLimit));
    if (!before) return std::unexpected(before.error());
    if (count == 0 || before->size() < count) return outcome(std::nullopt);
    return select_span(text, (*before)[before->size() - count], box);
}

UiaResult serve_shows_before_caret(platform::AutomationText& text, const std::u32string& expected) {
    auto range = caret_range(text);
    if (!range) return std::unexpected(range.error());
    const auto caret = range->first;
    if (caret < expected.size()) return UiaReply{false};
    auto before = text.text(caret - expected.size(), caret);
    if (!before) return std::unexpected(from_automation(before.error()));
    return UiaReply{to_code_points(*before) == expected};
}

UiaResult serve_shows_selected(platform::AutomationText& text, const std::u32string& expected) {
    auto range = caret_range(text);
    if (!range) return std::unexpected(range.error());
    if (range->second - range->first != expected.size()) return UiaReply{false};
    auto selected = text.text(range->first, range->second);
    if (!selected) return std::unexpected(from_automation(selected.error()));
    return UiaReply{to_code_points(*selected) == expected};
}

UiaResult serve(platform::AutomationConnection* connection, const UiaRequest& request, ReplyBox& box) {
    if (!connection) return std::unexpected(UiaFailure{UiaFailure::Kind::Unsupported, {}});
    if (std::holds_alternative<UiaTakesText>(request)) {
        auto editable = connection->focused_editable();
        if (!editable) return std::unexpected(from_automation(editable.error()));
        return UiaReply{*editable};
    }
    auto focused = connection->focused_text();
    if (!focused) return std::unexpected(from_automation(focused.error()));
    auto& text = **focused;
    if (auto* shows = std::get_if<UiaShowsBeforeCaret>(&request)) return serve_shows_before_caret(text, shows->text);
    if (auto* shows = std::get_if<UiaShowsSelected>(&request)) return serve_shows_selected(text, shows->text);
    if (auto* jump = std::get_if<UiaJump>(&request)) return serve_jump(text, jump->previous, box);
    if (auto* first = std::get_if<UiaFirstOfInsert>(&request)) return serve_first_of_insert(text, first->count, box);
    auto whole = spans_in(text, 0, kTextLimit);
    if (!whole) return std::unexpected(whole.error());
    if (std::holds_alternative<UiaCountFields>(request)) return UiaReply{std::uint64_t(whole->size())};
    if (whole->empty()) return outcome(std::nullopt);
    return select_span(text, whole->front(), box);
}

void run_uia_worker(std::shared_ptr<platform::TextAutomation> automation, common::Receiver<UiaMessage> requests) {
    try {
        std::unique_ptr<platform::AutomationConnection> connection;
        if (automation) connection = automation->connect();
        if (!connection)
            common::log::warn(kLogTarget, "UI Automation is unavailable; field jumps use the keystroke fallback only");
        while (auto message = requests.recv()) {
            ReplyGuard guard{message->reply};
            guard.answer(serve(connection.get(), message->request, *message->reply));
        }
    } catch (const std::exception& e) {
        common::log::error(kLogTarget, "The accessibility worker failed: {}", e.what());
    }
}

} // namespace

class UiaWorkers {
public:
    std::mutex mu;
    std::optional<common::Sender<UiaMessage>> sender; // guarded by mu
};

std::string debug_text(const UiaReply& r) {
    if (auto* count = std::get_if<std::uint64_t>(&r.value)) return fmt::format("Count({})", *count);
    if (auto* shows = std::get_if<bool>(&r.value)) return fmt::format("Shows({})", *shows);
    const auto& o = std::get<UiaOutcome>(r.value);
    if (!o.selected_chars) return "Outcome(NoField)";
    return fmt::format("Outcome(Selected {{ field_chars: {} }})", *o.selected_chars);
}

std::string debug_text(const UiaFailure& f) {
    switch (f.kind) {
    case UiaFailure::Kind::Unsupported: return "Unsupported";
    case UiaFailure::Kind::Timeout: return "Timeout";
    case UiaFailure::Kind::Failed: return fmt::format("Failed({})", common::debug_str(f.text));
    }
    return "Failed";
}

UiaResult uia_request(TextDelivery& delivery, UiaRequest request) {
    auto workers = delivery.part<UiaWorkers>([] { return std::make_shared<UiaWorkers>(); });
    std::optional<common::Sender<UiaMessage>> sender;
    {
        std::lock_guard l(workers->mu);
        if (!workers->sender) {
            auto [tx, rx] = common::channel<UiaMessage>();
            try {
                common::spawn_named("corvane-uia", kLogTarget,
                                    [automation = delivery.desktop().automation, rx = std::move(rx)]() mutable {
                                        run_uia_worker(std::move(automation), std::move(rx));
                                    })
                    .detach();
            } catch (const std::exception&) {
                return std::unexpected(UiaFailure{UiaFailure::Kind::Unsupported, {}});
            }
            workers->sender = std::move(tx);
        }
        sender = workers->sender;
    }
    auto drop_worker = [&] {
        std::lock_guard l(workers->mu);
        workers->sender.reset();
    };
    auto box = std::make_shared<ReplyBox>();
    if (!sender->send(UiaMessage{std::move(request), box})) {
        drop_worker();
        return std::unexpected(failed("UIA worker gone"));
    }
    sender.reset();
    std::unique_lock l(box->mu);
    const auto& clock = *delivery.clock();
    clock.wait_for(box->cv, l, kAnswerLimit, [&] { return box->result.has_value() || box->dropped; });
    if (box->result) return std::move(*box->result);
    // From here the worker makes no act for this request; one under way ends first.
    box->abandoned = true;
    clock.wait_for(box->cv, l, kActLimit, [&] { return !box->acting; });
    if (box->result) return std::move(*box->result);
    const bool touched = box->acted || box->acting;
    l.unlock();
    common::log::warn(kLogTarget, "UI Automation did not answer within {}; abandoning the worker{}",
                      common::debug_duration(kAnswerLimit), touched ? " (it had asked for a selection)" : "");
    drop_worker();
    return std::unexpected(UiaFailure{UiaFailure::Kind::Timeout, {}, touched});
}

namespace {

// The accessibility layer's focused control is that of the window in front: an answer about
// another window is none.
bool answered_takes_no_text(TextDelivery& delivery, platform::WindowId window) {
    if (window != 0 && delivery.focused_window() != window) return false;
    const auto asked = std::chrono::steady_clock::now();
    auto answer = uia_request(delivery, UiaTakesText{});
    common::log::debug(kLogTarget, "Whether the focused control takes text: {} (asked in {})",
                       answer ? debug_text(*answer) : debug_text(answer.error()),
                       common::debug_duration(std::chrono::steady_clock::now() - asked));
    const bool* takes = answer ? std::get_if<bool>(&answer->value) : nullptr;
    const bool refuses = takes && !*takes;
    if (refuses) common::log::info(kLogTarget, "The focused control is not editable: it takes no text");
    return refuses;
}

} // namespace

// The answer asked beforehand for a dictation's window.
class AskedTakesText {
public:
    std::mutex mu;
    struct Asked {
        platform::WindowId window = 0;
        std::shared_future<bool> takes_no_text;
    };
    std::optional<Asked> asked; // guarded by mu
};

namespace {

std::optional<AskedTakesText::Asked> take_asked(TextDelivery& delivery) {
    auto cell = delivery.part<AskedTakesText>([] { return std::make_shared<AskedTakesText>(); });
    std::lock_guard l(cell->mu);
    return std::exchange(cell->asked, std::nullopt);
}

} // namespace

bool takes_no_text(TextDelivery& delivery, platform::WindowId window) { return answered_takes_no_text(delivery, window); }

void ask_whether_it_takes_text(TextDelivery& delivery, platform::WindowId window) {
    std::shared_future<bool> answer;
    try {
        answer = common::blocking_pool()
                     .spawn([weak = delivery.weak_from_this(), window] {
                         auto d = weak.lock();
                         return d && answered_takes_no_text(*d, window);
                     })
                     .share();
    } catch (const std::exception& e) {
        common::log::warn(kLogTarget, "Whether the focused control takes text is not asked beforehand: {}", e.what());
        return;
    }
    auto cell = delivery.part<AskedTakesText>([] { return std::make_shared<AskedTakesText>(); });
    std::lock_guard l(cell->mu);
    cell->asked = AskedTakesText::Asked{window, std::move(answer)};
}

void forget_whether_it_takes_text(TextDelivery& delivery) { (void)take_asked(delivery); }

bool dictation_takes_no_text(TextDelivery& delivery, platform::WindowId window) {
    auto asked = take_asked(delivery);
    if (!asked || asked->window != window) return takes_no_text(delivery, window);
    try {
        return asked->takes_no_text.get();
    } catch (const std::exception&) {
        return takes_no_text(delivery, window);
    }
}

} // namespace corvane::field_nav
