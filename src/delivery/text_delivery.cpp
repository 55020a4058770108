#include "delivery/text_delivery.h"

#include "common/clock.h"
#include "common/unicode.h"
#include "phrases/phrase_index.h"
#include "shell/app.h"

namespace corvane {

TextDelivery::TextDelivery(DeliveryEnv env) : env_(std::move(env)) {
    clock_ = env_.desktop.clock ? env_.desktop.clock : common::real_clock();
    epoch_ = clock_->now();
}

void TextDelivery::show_overlay_hint(std::string_view key, std::optional<std::uint64_t> count, std::uint64_t ms) const {
    if (env_.show_overlay_hint) env_.show_overlay_hint(key, count, ms);
}

std::uint64_t TextDelivery::process_clock_ms() const {
    const auto now = clock_->now();
    if (now < epoch_) return 0;
    return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - epoch_).count());
}

void TextDelivery::begin_synthetic_input() { in_flight_.fetch_add(1); }

void TextDelivery::end_synthetic_input() {
    if (in_flight_.fetch_sub(1) == 1) last_end_ms_.store(process_clock_ms());
}

std::pair<platform::WindowId, std::optional<platform::WindowId>> TextDelivery::read_windows() {
    auto& focus = env_.desktop.focus;
    if (!focus) return {0, std::nullopt};
    const auto foreground = focus->foreground_window();
    if (foreground == 0) return {0, std::nullopt};
    return {foreground, focus->focus_window()};
}

platform::WindowId TextDelivery::focused_window() {
    auto& focus = env_.desktop.focus;
    return focus ? focus->foreground_window() : 0;
}

bool TextDelivery::target_focused(platform::WindowId target) {
    auto& focus = env_.desktop.focus;
    if (target == 0 || !focus) return true;
    return focus->is_window(target) && focus->foreground_window() == target;
}

platform::WindowTraits TextDelivery::window_traits(platform::WindowId window) {
    return platform::traits_of_window(env_.desktop.focus.get(), window != 0 ? window : focused_window());
}

std::string TextDelivery::text_for(platform::WindowId window, std::string_view text,
                                   const std::optional<platform::WindowTraits>& traits) {
    if (text.find_first_of(platform::kLineBreaks) == std::string_view::npos) return std::string(text);
    return platform::text_for_window(traits ? *traits : window_traits(window), text);
}

bool TextDelivery::typing_converted() {
    const auto& input_method = env_.desktop.input_method;
    return input_method && input_method->converts_typing();
}

void TextDelivery::record_insertion(std::string_view text) {
    if (text.empty()) return;
    const bool tracking = expander_flags_.running.load() && expander_flags_.mouse_raw_input.load();
    const auto [foreground, focus] = read_windows();
    std::lock_guard l(record_.mu);
    const auto now = process_clock_ms();
    auto& record = record_.record;
    if (!tracking || foreground == 0) {
        record.reset();
        return;
    }
    if (record && record->foreground_window == foreground && record->focus_window == focus) {
        splice_at_caret(*record, to_record_code_points(text));
        record->updated_ms = now;
        if (record->text.size() > kMaxRecordChars) record.reset();
        return;
    }
    record.reset();
    auto chars = to_record_code_points(text);
    if (find_field_spans(chars).empty()) return;
    if (common::char_count(text) > kMaxRecordChars) return;
    InsertionRecord fresh;
    fresh.anchor = fresh.caret = chars.size();
    fresh.text = std::move(chars);
    fresh.foreground_window = foreground;
    fresh.focus_window = focus;
    fresh.updated_ms = now;
    record = std::move(fresh);
}

void TextDelivery::clear_insertion_record() {
    std::lock_guard l(record_.mu);
    record_.record.reset();
}

std::shared_ptr<TextDelivery> try_text_delivery(shell::App& app) { return app.try_state<TextDelivery>(); }

} // namespace corvane
