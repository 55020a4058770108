#include "fields/session.h"

#include "delivery/text_delivery.h"

#include <algorithm>

namespace corvane {
namespace {

namespace vk = platform::vk;

constexpr std::uint64_t kOwnInputEchoMs = 300;

bool is_modifier_or_lock(std::uint16_t k) {
    return k == vk::Shift || k == vk::Control || k == vk::Alt || k == vk::CapsLock || k == vk::LWin || k == vk::RWin ||
           k == vk::NumLock || k == vk::ScrollLock || (k >= vk::LShift && k <= vk::RMenu);
}

bool is_c1_control(char32_t c) { return c >= 127 && c <= 159; }

// Keys that reach the record from outside while the program's own keys may still be arriving.
bool ignored_injected_key(TextDelivery& d, const FieldSessionKey& key) {
    if (key.synthetic) return true;
    if (key.quiet_until && d.clock()->now() < *key.quiet_until) return true;
    const auto now = d.process_clock_ms(), end = d.last_synthetic_input_end_ms();
    return (now > end ? now - end : 0) < kOwnInputEchoMs;
}

// Applies one edit under the record's lock; false when the record went.
void apply(std::optional<InsertionRecord>& record, FieldSessionEdit edit, std::optional<char32_t> ch,
           std::uint64_t now) {
    if (!record || edit == FieldSessionEdit::NoChange) return;
    auto& r = *record;
    const auto m = std::min(r.anchor, r.caret), M = std::max(r.anchor, r.caret);
    switch (edit) {
    case FieldSessionEdit::InsertChar: splice_at_caret(r, std::u32string(1, *ch)); break;
    case FieldSessionEdit::EraseBack:
    case FieldSessionEdit::EraseForward:
        if (m < M) {
            r.text.erase(m, M - m);
            r.anchor = r.caret = m;
        } else if (edit == FieldSessionEdit::EraseBack) {
            if (m == 0) return record.reset();
            r.text.erase(m - 1, 1);
            r.anchor = r.caret = m - 1;
        } else {
            if (m >= r.text.size()) return record.reset();
            r.text.erase(m, 1);
        }
        break;
    case FieldSessionEdit::EndSession: return record.reset();
    case FieldSessionEdit::NoChange: return;
    }
    r.updated_ms = now;
    if (r.text.size() > kMaxRecordChars) record.reset();
}

} // namespace

FieldSessionEdit classify_field_session_key(const FieldSessionKey& key, bool is_binding) {
    using E = FieldSessionEdit;
    const auto k = key.vk;
    if (is_modifier_or_lock(k)) return E::NoChange;
    if (is_binding) return E::NoChange;
    if (k >= 173 && k <= 183) return E::NoChange; // media and volume keys
    if (key.ctrl) {
        // Control with Alt and no Windows key is AltGr: its character is typed like any other.
        if (key.ch && key.alt && !key.win && !is_c1_control(*key.ch)) return E::InsertChar;
        return E::EndSession;
    }
    if (key.alt || key.win) return E::EndSession;
    switch (k) {
    case vk::Backspace: return E::EraseBack;
    case vk::Tab:
    case vk::Return:
    case vk::Insert: return E::EndSession;
    case vk::Escape: return E::NoChange;
    case vk::Delete: return key.shift ? E::EndSession : E::EraseForward;
    default: break;
    }
    if ((k >= vk::PageUp && k <= vk::Down) || (k >= vk::F1 && k <= vk::F24)) return E::EndSession;
    if (!key.ch || is_c1_control(*key.ch)) return E::EndSession;
    return E::InsertChar;
}

bool field_session_may_be_active(TextDelivery& d) {
    auto& cell = d.insertion_record();
    std::unique_lock l(cell.mu, std::try_to_lock);
    if (!l.owns_lock()) return true;
    return cell.record.has_value();
}

void track_field_session_key(TextDelivery& d, const FieldSessionKey& key) {
    if (!field_session_may_be_active(d)) return;
    if (key.injected && ignored_injected_key(d, key)) return;
    // The binding check copies nothing under the record's lock: it is asked before the lock.
    bool bound = false;
    if (d.env().is_binding_chord) bound = d.env().is_binding_chord({key.vk, key.ctrl, key.alt, key.shift, key.win});
    auto edit = classify_field_session_key(key, bound);
    // A key from the keyboard while the program's own input is in flight: the text can no longer
    // be followed.
    if (key.synthetic && edit != FieldSessionEdit::NoChange) edit = FieldSessionEdit::EndSession;
    const auto now = d.process_clock_ms();
    auto& cell = d.insertion_record();
    std::lock_guard l(cell.mu);
    apply(cell.record, edit, key.ch, now);
}

void track_field_session_click(TextDelivery& d) {
    if (!field_session_may_be_active(d)) return;
    d.clear_insertion_record();
}

void erase_back_in_record(TextDelivery& d, std::size_t n) {
    const auto now = d.process_clock_ms();
    auto& cell = d.insertion_record();
    std::lock_guard l(cell.mu);
    for (std::size_t i = 0; i < n && cell.record; ++i) apply(cell.record, FieldSessionEdit::EraseBack, std::nullopt, now);
    if (cell.record) cell.record->updated_ms = now;
}

} // namespace corvane
