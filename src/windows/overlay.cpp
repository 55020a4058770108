#include "windows/overlay.h"

#include "shell/app_clock.h"
#include "common/debug_fmt.h"
#include "common/json_out.h"
#include "common/log.h"
#include "phrases/phrase_expansion.h"
#include "platform/portable.h"
#include "shell/app.h"
#include "shell/window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

namespace corvane {

std::atomic<bool> OVERLAY_ENABLED{false};
namespace {

// The window of the compact card (216 x 44, or wider): room for a hint's card to grow as wide as
// the live card and four lines high, so that no hint is cut.
constexpr shell::LogicalSize kOverlaySize{368, 104};
constexpr double kBottomMargin = 28;
constexpr double kCardGap = 12;
constexpr auto kHideDelay = std::chrono::milliseconds(300);
constexpr std::string_view kOverlayPage = "/src/overlay/index.html";
constexpr std::string_view kReviewPage = "/src/overlay/review/index.html";

using Stopwatch = std::chrono::steady_clock;

std::string took(Stopwatch::time_point since) { return common::debug_duration(Stopwatch::now() - since); }

bool contains(const shell::Monitor& m, shell::LogicalPosition p) {
    return m.position.x <= p.x && p.x < m.position.x + m.size.width && m.position.y <= p.y &&
           p.y < m.position.y + m.size.height;
}

} // namespace

std::atomic<std::uint64_t> OVERLAY_SHOW_GENERATION{0};
std::atomic<std::uint64_t> OVERLAY_HINT_GENERATION{0};
std::atomic<bool> OVERLAY_HINT_ACTIVE{false};

// ---- geometry -------------------------------------------------------------------------------------

shell::LogicalSize overlay_size_for(std::string_view state) {
    if (state == "error") return {368, 196};
    if (state == "streaming") return {368, 160};
    return kOverlaySize;
}

std::optional<shell::Monitor> monitor_at(const std::vector<shell::Monitor>& monitors,
                                         std::optional<shell::LogicalPosition> point) {
    if (point)
        for (const auto& m : monitors)
            if (contains(m, *point)) return m;
    for (const auto& m : monitors)
        if (m.primary) return m;
    if (!monitors.empty()) return monitors.front();
    return std::nullopt;
}

shell::LogicalPosition overlay_position_on(const shell::Monitor& m, shell::LogicalSize size, OverlayPosition where) {
    const double x = (m.size.width - size.width) * 0.5 + m.position.x;
    const double y = where == OverlayPosition::Top ? m.position.y
                                                    : m.position.y + m.size.height - size.height - kBottomMargin;
    return {x, y};
}

namespace {
// One axis of the card: after the pointer, else before it; then kept within [low, max(low, high - span)].
double card_axis(double pointer, double low, double high, double span) {
    double candidate = pointer + kCardGap;
    if (high < pointer + kCardGap + span) candidate = pointer - kCardGap - span;
    return std::clamp(candidate, low, std::max(low, high - span));
}
} // namespace

shell::LogicalPosition review_card_position(const std::optional<shell::Monitor>& monitor, shell::LogicalPosition cursor,
                                            shell::LogicalSize size) {
    double left = 0, top = 0, right = size.width, bottom = size.height;
    if (monitor) {
        left = monitor->position.x;
        top = monitor->position.y;
        right = left + monitor->size.width;
        bottom = top + monitor->size.height;
    }
    return {card_axis(cursor.x, left, right, size.width), card_axis(cursor.y, top, bottom, size.height)};
}

namespace {
// The review card's last placement by the pointer (one card, placed on the main thread or a flow's
// thread, followed on the main thread).
struct CardPlacement {
    std::mutex mu;
    std::optional<ReviewCardPlace> place; // guarded by mu
    shell::LogicalSize size;              // guarded by mu: the size it was placed for
};
CardPlacement& card_placement() {
    static CardPlacement p;
    return p;
}

// The position within the monitor nearest to `at` for a card of that size.
shell::LogicalPosition kept_on(const std::optional<shell::Monitor>& monitor, shell::LogicalPosition at,
                               shell::LogicalSize size) {
    if (!monitor) return at;
    const auto& m = *monitor;
    return {std::clamp(at.x, m.position.x, std::max(m.position.x, m.position.x + m.size.width - size.width)),
            std::clamp(at.y, m.position.y, std::max(m.position.y, m.position.y + m.size.height - size.height))};
}
} // namespace

ReviewCardPlace place_review_card(shell::App& app, shell::Window& card) {
    ReviewCardPlace place;
    place.monitor = find_monitor_under_cursor(app);
    place.cursor = app.cursor_position().value_or(shell::LogicalPosition{0, 0});
    place.at = review_card_position(place.monitor, place.cursor);
    {
        auto& p = card_placement();
        std::lock_guard l(p.mu);
        p.place = place;
        p.size = kReviewCardSize;
    }
    (void)card.set_size(kReviewCardSize);
    (void)card.set_position(place.at);
    return place;
}

void follow_review_card_size(shell::Window& card, shell::LogicalSize size) {
    auto& p = card_placement();
    std::unique_lock l(p.mu);
    if (!p.place || size == p.size) return;
    p.size = size;
    // Where the card is now: its place, or (when a window manager kept the grown card on the
    // screen) its place kept on the monitor, unless the user has dragged it elsewhere.
    const auto now = card.outer_position();
    const auto near = [](shell::LogicalPosition a, shell::LogicalPosition b) {
        return std::abs(a.x - b.x) < 1 && std::abs(a.y - b.y) < 1;
    };
    const bool moved_by_user =
        now && !near(*now, p.place->at) && !near(*now, kept_on(p.place->monitor, p.place->at, size));
    const auto at = moved_by_user ? kept_on(p.place->monitor, *now, size)
                                  : review_card_position(p.place->monitor, p.place->cursor, size);
    if (moved_by_user && near(at, *now)) return;
    p.place->at = at;
    l.unlock();
    (void)card.set_position(at);
}

// ---- the running application ------------------------------------------------------------------------

std::optional<shell::Monitor> find_monitor_under_cursor(shell::App& app) {
    auto monitors = app.monitors();
    if (!monitors) return std::nullopt;
    auto cursor = app.cursor_position();
    return monitor_at(*monitors, cursor ? std::optional(*cursor) : std::nullopt);
}

std::optional<shell::LogicalPosition> compute_overlay_position(shell::App& app, shell::LogicalSize size) {
    auto monitor = find_monitor_under_cursor(app);
    if (!monitor) return std::nullopt;
    return overlay_position_on(*monitor, size, get_settings().overlay_position);
}

void create_recording_overlay(shell::App& app) {
    if (!compute_overlay_position(app, kOverlaySize)) {
        common::log::debug(kLogTarget, "Failed to determine overlay position, not creating overlay window");
        return;
    }
    shell::WindowConfig c;
    c.label = std::string(kRecordingOverlayLabel);
    c.url = std::string(kOverlayPage);
    c.title = "Recording";
    c.inner_size = kOverlaySize;
    c.resizable = c.minimizable = c.maximizable = c.closable = false;
    c.decorations = false;
    c.transparent = true;
    c.always_on_top = true;
    c.skip_taskbar = true;
    c.visible = false;
    c.focused = false;
    c.focusable = false;
    c.data_directory = webview_data_dir();
    if (auto w = app.create_window(std::move(c)); !w)
        common::log::debug(kLogTarget, "Failed to create recording overlay window: {}", w.error());
    else
        common::log::debug(kLogTarget, "Recording overlay window created successfully (hidden)");
}

void create_review_overlay(shell::App& app) {
    shell::WindowConfig c;
    c.label = std::string(kReviewOverlayLabel);
    c.url = std::string(kReviewPage);
    c.title = "Review";
    c.inner_size = kReviewCardSize;
    c.resizable = c.minimizable = c.maximizable = c.closable = false;
    c.decorations = false;
    c.transparent = true;
    c.always_on_top = false;
    c.skip_taskbar = true;
    c.visible = false;
    c.focused = false;
    c.focusable = true;
    c.data_directory = webview_data_dir();
    if (auto w = app.create_window(std::move(c)); !w)
        common::log::error(kLogTarget, "Failed to create review overlay window: {}", w.error());
    else
        common::log::debug(kLogTarget, "Review overlay window created successfully (hidden)");
}

void show_overlay(shell::App& app, std::string_view state) {
    if (get_settings().overlay_style == OverlayStyle::None) return;
    if (state != "hint") OVERLAY_HINT_ACTIVE.store(false);
    OVERLAY_SHOW_GENERATION.fetch_add(1);
    if (state == "recording" || state == "streaming") PHRASE_CARD_TIME.store(0);
    const auto size = overlay_size_for(state);
    auto window = app.get_window(kRecordingOverlayLabel);
    if (!window) return;

    auto t = Stopwatch::now();
    (void)window->set_size(size);
    const auto set_size = took(t);
    t = Stopwatch::now();
    const auto position = compute_overlay_position(app, size);
    const auto pos_calc = took(t);
    t = Stopwatch::now();
    if (position) (void)window->set_position(*position);
    const auto set_pos = took(t);
    t = Stopwatch::now();
    (void)window->show();
    const auto show = took(t);
    // Above every other window again, without taking the focus from the user's application.
    (void)window->raise();
    app.emit("show-overlay", std::string(state));
    common::log::debug(kLogTarget, "overlay '{}': set_size={} pos_calc={} set_pos={} show={}", state, set_size,
                       pos_calc, set_pos, show);
}

void hide_recording_overlay(shell::App& app) {
    if (!app.get_window(kRecordingOverlayLabel)) return;
    app.emit("hide-overlay", nullptr);
    const auto generation = OVERLAY_SHOW_GENERATION.load();
    run_after(app, kHideDelay, [generation](shell::App& a) {
        // A show since the hide was asked for keeps the window up.
        if (OVERLAY_SHOW_GENERATION.load() != generation) return;
        if (auto window = a.get_window(kRecordingOverlayLabel)) (void)window->hide();
        common::log::debug(kLogTarget, "overlay hidden");
    });
}

void show_overlay_hint(shell::App& app, std::string_view key, std::optional<std::uint64_t> count, std::uint64_t ms,
                       bool over_current, const HintValues& values) {
    auto window = app.get_window(kRecordingOverlayLabel);
    if (!window) return;
    if (get_settings().overlay_style == OverlayStyle::None) return;
    common::ojson payload;
    payload["key"] = std::string(key);
    if (count) payload["count"] = *count;
    payload["ms"] = ms;
    for (const auto& [name, text] : values) payload["values"][name] = text;
    common::log::debug(kLogTarget, "overlay hint '{}'", key);
    const auto generation = OVERLAY_HINT_GENERATION.fetch_add(1) + 1;
    const auto visible = window->is_visible();
    const bool busy = !over_current && visible && *visible && !OVERLAY_HINT_ACTIVE.load();
    if (!busy) {
        OVERLAY_HINT_ACTIVE.store(true);
        show_overlay(app, "hint");
    }
    app.emit("overlay-hint", payload);
    if (busy) return;
    run_after(app, std::chrono::milliseconds(ms), [generation](shell::App& a) {
        if (OVERLAY_HINT_GENERATION.load() != generation) return;
        if (OVERLAY_HINT_ACTIVE.exchange(false)) hide_recording_overlay(a);
    });
}

std::uint64_t show_checking_overlay(shell::App& app) {
    OVERLAY_HINT_GENERATION.fetch_add(1);
    show_overlay(app, "checking");
    OVERLAY_HINT_ACTIVE.store(true);
    return OVERLAY_SHOW_GENERATION.load();
}

void hide_checking_overlay(shell::App& app, std::uint64_t generation) {
    if (OVERLAY_SHOW_GENERATION.load() != generation) return;
    OVERLAY_HINT_ACTIVE.store(false);
    hide_recording_overlay(app);
}

void schedule_overlay_hide(shell::App& app, std::uint64_t generation, std::uint64_t delay_ms) {
    run_after(app, std::chrono::milliseconds(delay_ms), [generation](shell::App& a) {
        if (OVERLAY_SHOW_GENERATION.load() == generation) hide_recording_overlay(a);
    });
}

void reposition_recording_overlay(shell::App& app) {
    auto window = app.get_window(kRecordingOverlayLabel);
    if (!window) return;
    // The shell reports sizes in logical pixels already.
    auto size = window->inner_size();
    const auto logical = size ? *size : kOverlaySize;
    if (auto position = compute_overlay_position(app, logical)) (void)window->set_position(*position);
}

} // namespace corvane
