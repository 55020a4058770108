#include "support/fake_desktop.h"

#include "common/clock.h"
#include "phrases/placeholder.h"

#include <algorithm>

namespace test_support {

namespace platform = corvane::platform;
namespace vk = corvane::platform::vk;
using corvane::to_code_points;
using corvane::to_utf8;

namespace {

const char* const kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT"};

bool is_modifier(std::uint16_t k) {
    switch (k) {
    case vk::Shift: case vk::Control: case vk::Alt: case vk::LWin: case vk::RWin: case vk::LShift: case vk::RShift:
    case vk::LControl: case vk::RControl: case vk::LMenu: case vk::RMenu: case vk::CapsLock: case vk::NumLock:
    case vk::ScrollLock: return true;
    default: return false;
    }
}

} // namespace

// ---- faces ---------------------------------------------------------------------------------------

class FakeDesktop::Sim final : public platform::KeySim {
public:
    explicit Sim(std::shared_ptr<FakeDesktop> d) : d_(std::move(d)) {}
    ~Sim() override {
        std::set<std::uint16_t> held;
        {
            std::lock_guard l(d_->mu_);
            held = d_->sim_held_;
        }
        for (auto k : held) (void)d_->sim_key(k, platform::KeyDirection::Release, 0);
    }
    // A release always goes out (as on the real desktop).
    common::Status key(std::uint16_t k, platform::KeyDirection dir) override {
        return d_->sim_key(k, dir, dir == platform::KeyDirection::Release ? 0 : target_);
    }
    // Each stroke counts as a call of its own (a failure on demand stops the run there); the pauses
    // go by on the desktop's clock.
    platform::KeysStatus keys(std::span<const platform::KeyStroke> strokes) override {
        for (std::size_t i = 0; i < strokes.size(); ++i) {
            if (auto r = key(strokes[i].vk, strokes[i].direction); !r) return std::unexpected(platform::KeysFailure{i, r.error()});
            if (strokes[i].pause > std::chrono::milliseconds(0)) d_->clock_->sleep_for(strokes[i].pause);
        }
        return {};
    }
    common::Status text(std::string_view t) override {
        auto r = d_->sim_text(t, target_);
        sent_ = r ? t.size() : 0;
        return r;
    }
    common::Status prepare(std::string_view t) override {
        if (auto e = platform::untypable_text_error(t)) return common::err(*e);
        return {};
    }
    void finish() override {}
    void set_target(WindowId window) override { target_ = window; }
    std::size_t text_sent() const override { return sent_; }
    // The controls act on each key as it comes: they have read it already.
    WindowId receiver() const override { return 0; }
    bool wait_read(std::chrono::milliseconds) override { return true; }

private:
    std::shared_ptr<FakeDesktop> d_;
    WindowId target_ = 0;
    std::size_t sent_ = 0;
};

class FakeDesktop::Clip final : public platform::Clipboard {
public:
    explicit Clip(std::shared_ptr<FakeDesktop> d) : d_(std::move(d)) {}
    common::Result<std::string> read_text(platform::Selection selection) override {
        std::lock_guard l(d_->mu_);
        const auto& held = d_->selection_locked(selection);
        if (held.empty()) return common::err("the clipboard is empty");
        for (const char* t : kTextTargets)
            for (const auto& [name, bytes] : held.targets)
                if (name == t) return bytes;
        return common::err("the clipboard holds no text");
    }
    common::Status write_text(std::string_view text, bool secret, platform::Selection selection) override {
        std::lock_guard l(d_->mu_);
        if (d_->clipboard_write_error_) return common::err(*d_->clipboard_write_error_);
        auto& held = d_->selection_locked(selection);
        held.targets = {{"UTF8_STRING", std::string(text)}, {"text/plain;charset=utf-8", std::string(text)}};
        if (secret) held.targets.push_back({"x-kde-passwordManagerHint", "secret"});
        if (selection == platform::Selection::Primary) d_->primary_owner_ = 0;
        return {};
    }
    platform::ClipboardContents save(platform::Selection selection) override {
        std::lock_guard l(d_->mu_);
        const auto& held = d_->selection_locked(selection);
        std::vector<std::string> offered;
        for (const auto& t : held.targets) offered.push_back(t.first);
        return platform::keep_clipboard_targets(
            offered, [&](const std::string& target, std::size_t room) -> std::expected<std::string, platform::ClipboardReadFailure> {
                for (const auto& [name, bytes] : held.targets)
                    if (name == target) {
                        if (bytes.size() > room) return std::unexpected(platform::ClipboardReadFailure::TooLarge);
                        return bytes;
                    }
                return std::unexpected(platform::ClipboardReadFailure::Unreadable);
            });
    }
    common::Status restore(platform::ClipboardContents contents, platform::Selection selection) override {
        std::lock_guard l(d_->mu_);
        d_->selection_locked(selection) = std::move(contents);
        return {};
    }
    bool owned_by_program_of(WindowId window, platform::Selection selection) override {
        std::lock_guard l(d_->mu_);
        return selection == platform::Selection::Primary && window != 0 && d_->primary_owner_ == window;
    }
    // Fetches are counted: a mark is the count so far.
    platform::FetchMark mark() override {
        std::lock_guard l(d_->mu_);
        return platform::FetchMark(d_->fetches_);
    }
    // Every fetch here is the focused control's.
    platform::ClipboardFetch wait_fetched(platform::WindowId, platform::FetchMark since, std::chrono::milliseconds limit) override {
        {
            std::lock_guard l(d_->mu_);
            if (platform::FetchMark(d_->fetches_) > since) return {true, true};
        }
        d_->clock_->sleep_for(limit);
        std::lock_guard l(d_->mu_);
        const bool fetched = platform::FetchMark(d_->fetches_) > since;
        return {fetched, fetched};
    }
    // The controls fetch once, as they read the chord: the contents come back at once.
    void restore_when_quiet(platform::ClipboardContents contents, platform::Selection selection, WindowId,
                            std::chrono::milliseconds, std::chrono::milliseconds, std::chrono::milliseconds,
                            std::function<bool()>) override {
        (void)restore(std::move(contents), selection);
    }

private:
    std::shared_ptr<FakeDesktop> d_;
};

class FakeDesktop::FocusFace final : public platform::Focus {
public:
    explicit FocusFace(std::shared_ptr<FakeDesktop> d) : d_(std::move(d)) {}
    WindowId foreground_window() override { return d_->foreground(); }
    std::optional<WindowId> focus_window() override {
        std::lock_guard l(d_->mu_);
        if (d_->focus_query_fails_) return std::nullopt;
        return d_->foreground_;
    }
    bool is_window(WindowId w) override {
        std::lock_guard l(d_->mu_);
        auto it = d_->windows_.find(w);
        return it != d_->windows_.end() && it->second.open;
    }
    bool force_foreground_window(WindowId w) override {
        std::lock_guard l(d_->mu_);
        auto it = d_->windows_.find(w);
        if (it == d_->windows_.end() || !it->second.open || d_->refuse_foreground_) return false;
        d_->foreground_ = w;
        return true;
    }
    std::optional<platform::WindowClass> window_class(WindowId w) override {
        std::lock_guard l(d_->mu_);
        auto it = d_->windows_.find(w);
        if (it == d_->windows_.end() || !it->second.open) return std::nullopt;
        ++it->second.class_reads;
        return it->second.wm_class;
    }

private:
    std::shared_ptr<FakeDesktop> d_;
};

class FakeDesktop::Mods final : public platform::Modifiers {
public:
    explicit Mods(std::shared_ptr<FakeDesktop> d) : d_(std::move(d)) {}
    bool is_down(std::uint16_t k) override {
        std::lock_guard l(d_->mu_);
        return d_->down(k);
    }

private:
    std::shared_ptr<FakeDesktop> d_;
};

class FakeDesktop::AutomationTextFace final : public platform::AutomationText {
public:
    AutomationTextFace(std::shared_ptr<FakeDesktop> d, WindowId w) : d_(std::move(d)), w_(w) {}
    platform::AutomationResult<std::string> text(std::size_t start, std::size_t end) override {
        if (auto r = d_->automation_call("GetText"); !r) return std::unexpected(r.error());
        std::lock_guard l(d_->mu_);
        const std::u32string_view t = d_->windows_.at(w_).text;
        if (start >= t.size() || end <= start) return std::string();
        return to_utf8(t.substr(start, end - start));
    }
    platform::AutomationResult<std::optional<std::pair<std::size_t, std::size_t>>> selection() override {
        if (auto r = d_->automation_call("GetSelection"); !r) return std::unexpected(r.error());
        std::lock_guard l(d_->mu_);
        const auto& c = d_->windows_.at(w_);
        return std::pair{std::min(c.anchor, c.caret), std::max(c.anchor, c.caret)};
    }
    platform::AutomationResult<void> select(std::size_t start, std::size_t end) override {
        if (auto r = d_->automation_call("Select"); !r) return r;
        std::lock_guard l(d_->mu_);
        auto& c = d_->windows_.at(w_);
        if (start > end || end > c.text.size()) return std::unexpected(platform::automation_call_failed("Select", 1));
        if (d_->select_moves_caret_only_) {
            c.anchor = c.caret = end;
            return std::unexpected(platform::automation_failed("Select: not selected"));
        }
        c.anchor = start;
        c.caret = end;
        return {};
    }

private:
    std::shared_ptr<FakeDesktop> d_;
    WindowId w_;
};

class FakeDesktop::AutomationConn final : public platform::AutomationConnection {
public:
    explicit AutomationConn(std::shared_ptr<FakeDesktop> d) : d_(std::move(d)) {}
    platform::AutomationResult<std::unique_ptr<platform::AutomationText>> focused_text() override {
        if (auto r = d_->automation_call("GetFocusedElement"); !r) return std::unexpected(r.error());
        WindowId w;
        {
            std::lock_guard l(d_->mu_);
            if (d_->automation_mode_ == AutomationMode::Unsupported) return std::unexpected(platform::automation_unsupported());
            w = d_->foreground_;
            if (w == 0) return std::unexpected(platform::automation_call_failed("GetFocusedElement", 0));
        }
        return std::make_unique<AutomationTextFace>(d_, w);
    }
    platform::AutomationResult<bool> focused_editable() override {
        if (auto r = d_->automation_call("GetState"); !r) return std::unexpected(r.error());
        std::lock_guard l(d_->mu_);
        if (d_->automation_mode_ == AutomationMode::Unsupported) return std::unexpected(platform::automation_unsupported());
        auto* c = d_->focused_control();
        if (!c) return std::unexpected(platform::automation_call_failed("GetFocusedElement", 0));
        return !c->read_only;
    }

private:
    std::shared_ptr<FakeDesktop> d_;
};

class FakeDesktop::Automation final : public platform::TextAutomation {
public:
    explicit Automation(std::shared_ptr<FakeDesktop> d) : d_(std::move(d)) {}
    std::unique_ptr<platform::AutomationConnection> connect() override {
        std::lock_guard l(d_->mu_);
        ++d_->automation_connections_;
        if (d_->automation_mode_ == AutomationMode::Unavailable) return nullptr;
        return std::make_unique<AutomationConn>(d_);
    }

private:
    std::shared_ptr<FakeDesktop> d_;
};

class FakeDesktop::Sub final : public platform::RawSubscription {
public:
    Sub(std::shared_ptr<FakeDesktop> d, int id, bool buttons) : d_(std::move(d)), id_(id), buttons_(buttons) {}
    ~Sub() override {
        std::lock_guard l(d_->subs_mu_);
        d_->subscribers_.erase(id_);
    }
    bool buttons() const override { return buttons_; }

private:
    std::shared_ptr<FakeDesktop> d_;
    int id_;
    bool buttons_;
};

class FakeDesktop::Raw final : public platform::RawInput {
public:
    explicit Raw(std::shared_ptr<FakeDesktop> d) : d_(std::move(d)) {}
    common::Result<std::unique_ptr<platform::RawSubscription>> subscribe(
        std::function<void(const platform::RawRecord&)> fn) override {
        bool buttons;
        {
            std::unique_lock l(d_->mu_);
            d_->cv_.wait(l, [&] { return !d_->hang_subscribe_; });
            if (d_->fail_subscribe_) return common::err("raw input refused");
            buttons = !d_->refuse_buttons_;
        }
        std::lock_guard l(d_->subs_mu_);
        const int id = d_->next_sub_++;
        d_->subscribers_[id] = [fn = std::move(fn), buttons](const platform::RawRecord& r) {
            if (!buttons && std::holds_alternative<platform::RawButtonRecord>(r)) return;
            fn(r);
        };
        return std::make_unique<Sub>(d_, id, buttons);
    }

private:
    std::shared_ptr<FakeDesktop> d_;
};

class FakeDesktop::Translator final : public platform::KeyTranslator {
public:
    explicit Translator(std::shared_ptr<FakeDesktop> d) : d_(std::move(d)) {}
    std::optional<char32_t> translate(std::uint16_t k, std::uint16_t, const platform::KeyStates& s) override {
        std::lock_guard l(d_->mu_);
        return d_->translate_locked(k, s);
    }

private:
    std::shared_ptr<FakeDesktop> d_;
};

// ---- the desktop ---------------------------------------------------------------------------------

std::shared_ptr<FakeDesktop> FakeDesktop::create(std::shared_ptr<common::Clock> clock) {
    return std::shared_ptr<FakeDesktop>(new FakeDesktop(std::move(clock)));
}

FakeDesktop::FakeDesktop(std::shared_ptr<common::Clock> clock) : clock_(clock ? std::move(clock) : common::real_clock()) {
    for (char32_t c = U'a'; c <= U'z'; ++c) keymap_[std::uint16_t(c - U'a' + 'A')] = {c, c - 32};
    const char32_t shifted_digits[] = U")!@#$%^&*(";
    for (char32_t c = U'0'; c <= U'9'; ++c) keymap_[std::uint16_t(c)] = {c, shifted_digits[c - U'0']};
    keymap_[vk::Space] = {U' ', U' '};
    keymap_[vk::OemPeriod] = {U'.', U'>'};
    keymap_[0xBC] = {U',', U'<'};
    keymap_[0xBD] = {U'-', U'_'};
}

FakeDesktop::~FakeDesktop() = default;

namespace {
// A hold started within another: the other one keeps the keys until its end.
class WithinAnotherHold final : public platform::KeyHold {
public:
    common::Status release(std::vector<platform::HeldKey>) override { return {}; }
};
} // namespace

class FakeDesktop::Hold final : public platform::KeyHold {
public:
    explicit Hold(std::shared_ptr<FakeDesktop> d) : d_(std::move(d)) {}
    ~Hold() override {
        if (!released_) (void)release({});
    }
    common::Status release(std::vector<platform::HeldKey> first) override {
        released_ = true;
        std::vector<platform::RawRecord> records;
        {
            std::lock_guard l(d_->mu_);
            d_->holding_ = false;
            first.insert(first.end(), d_->held_keys_.begin(), d_->held_keys_.end());
            d_->held_keys_.clear();
            for (const auto& k : first) {
                const auto key = k.keycode;
                d_->key_log_.push_back({key, k.pressed});
                if (k.pressed) {
                    d_->sim_held_.insert(key);
                    d_->act_on_press(key);
                } else {
                    d_->sim_held_.erase(key);
                }
                records.push_back(platform::RawKeyRecord{key, key, k.pressed, true, true});
            }
        }
        for (const auto& r : records) d_->deliver(r);
        return {};
    }

private:
    std::shared_ptr<FakeDesktop> d_;
    bool released_ = false;
};

class FakeDesktop::Ime final : public platform::InputMethod {
public:
    explicit Ime(std::shared_ptr<FakeDesktop> d) : d_(std::move(d)) {}
    bool converts_typing() override {
        std::lock_guard l(d_->mu_);
        return d_->converts_typing_;
    }

private:
    std::shared_ptr<FakeDesktop> d_;
};

void FakeDesktop::convert_typing(bool on) {
    std::lock_guard l(mu_);
    converts_typing_ = on;
}

platform::Desktop FakeDesktop::desktop() {
    auto self = shared_from_this();
    platform::Desktop d;
    d.make_key_sim = [self]() -> common::Result<std::unique_ptr<platform::KeySim>> {
        return std::unique_ptr<platform::KeySim>(std::make_unique<Sim>(self));
    };
    d.clipboard = std::make_shared<Clip>(self);
    d.focus = std::make_shared<FocusFace>(self);
    d.modifiers = std::make_shared<Mods>(self);
    d.automation = std::make_shared<Automation>(self);
    d.raw_input = std::make_shared<Raw>(self);
    d.key_translator = std::make_shared<Translator>(self);
    d.input_method = std::make_shared<Ime>(self);
    d.hold_keys = [self](std::uint64_t hold) -> common::Result<std::unique_ptr<platform::KeyHold>> {
        std::function<void()> before;
        {
            std::lock_guard l(self->mu_);
            if (self->holding_) return std::unique_ptr<platform::KeyHold>(std::make_unique<WithinAnotherHold>());
            before = self->on_hold_;
            ++self->holds_started_;
        }
        if (before) before();
        {
            std::lock_guard l(self->mu_);
            self->holding_ = true;
        }
        self->deliver(platform::RawHoldMark{hold});
        return std::unique_ptr<platform::KeyHold>(std::make_unique<Hold>(self));
    };
    d.clock = clock_;
    return d;
}

WindowId FakeDesktop::add_window(std::string title) {
    std::lock_guard l(mu_);
    const WindowId id = next_window_;
    next_window_ += 0x10000;
    windows_[id].title = std::move(title);
    return id;
}

void FakeDesktop::focus(WindowId window) {
    std::lock_guard l(mu_);
    foreground_ = window;
}

void FakeDesktop::set_window_class(WindowId window, std::string instance, std::string name) {
    std::lock_guard l(mu_);
    windows_.at(window).wm_class = platform::WindowClass{std::move(instance), std::move(name)};
}

int FakeDesktop::window_class_reads(WindowId window) const {
    std::lock_guard l(mu_);
    return windows_.at(window).class_reads;
}

void FakeDesktop::close_window(WindowId window) {
    std::lock_guard l(mu_);
    windows_.at(window).open = false;
    if (foreground_ == window) foreground_ = 0;
}

WindowId FakeDesktop::foreground() const {
    std::lock_guard l(mu_);
    return foreground_;
}

void FakeDesktop::fail_focus_query(bool fail) {
    std::lock_guard l(mu_);
    focus_query_fails_ = fail;
}

void FakeDesktop::refuse_foreground(bool refuse) {
    std::lock_guard l(mu_);
    refuse_foreground_ = refuse;
}

void FakeDesktop::set_control(WindowId window, std::string text, std::size_t anchor, std::size_t caret) {
    std::lock_guard l(mu_);
    auto& c = windows_.at(window);
    c.text = to_code_points(text);
    c.anchor = std::min(anchor, c.text.size());
    c.caret = std::min(caret, c.text.size());
}

void FakeDesktop::set_control(WindowId window, std::string text) {
    const auto n = to_code_points(text).size();
    set_control(window, std::move(text), n, n);
}

std::string FakeDesktop::text(WindowId window) const {
    std::lock_guard l(mu_);
    return to_utf8(windows_.at(window).text);
}

std::pair<std::size_t, std::size_t> FakeDesktop::selection(WindowId window) const {
    std::lock_guard l(mu_);
    const auto& c = windows_.at(window);
    return {c.anchor, c.caret};
}

std::string FakeDesktop::selected_text(WindowId window) const {
    std::lock_guard l(mu_);
    const auto& c = windows_.at(window);
    const auto m = std::min(c.anchor, c.caret), M = std::max(c.anchor, c.caret);
    return to_utf8(std::u32string_view(c.text).substr(m, M - m));
}

std::vector<KeyEvent> FakeDesktop::key_log() const {
    std::lock_guard l(mu_);
    return key_log_;
}

void FakeDesktop::clear_key_log() {
    std::lock_guard l(mu_);
    key_log_.clear();
    typed_.clear();
}

std::vector<std::string> FakeDesktop::typed() const {
    std::lock_guard l(mu_);
    return typed_;
}

void FakeDesktop::fail_call(std::size_t n, std::string error) {
    std::lock_guard l(mu_);
    failing_calls_[calls_ + n] = std::move(error);
}

void FakeDesktop::fail_all_calls(bool fail, std::string error) {
    std::lock_guard l(mu_);
    fail_all_ = fail ? std::optional<std::string>(std::move(error)) : std::nullopt;
}

void FakeDesktop::on_call(std::function<void()> hook) {
    std::lock_guard l(mu_);
    on_call_ = std::move(hook);
}

std::size_t FakeDesktop::calls() const {
    std::lock_guard l(mu_);
    return calls_;
}

std::set<std::uint16_t> FakeDesktop::held_by_simulator() const {
    std::lock_guard l(mu_);
    return sim_held_;
}

void FakeDesktop::hold_user_key(std::uint16_t k, bool down) {
    std::lock_guard l(mu_);
    if (down) user_held_.insert(k);
    else user_held_.erase(k);
}

bool FakeDesktop::down(std::uint16_t k) const {
    auto held = [&](std::uint16_t x) { return sim_held_.count(x) || user_held_.count(x); };
    switch (k) {
    case vk::Shift: return held(vk::Shift) || held(vk::LShift) || held(vk::RShift);
    case vk::Control: return held(vk::Control) || held(vk::LControl) || held(vk::RControl);
    case vk::Alt: return held(vk::Alt) || held(vk::LMenu) || held(vk::RMenu);
    default: return held(k);
    }
}

common::Status FakeDesktop::sim_call(WindowId target) {
    const std::size_t n = calls_++;
    if (target != 0) {
        auto it = windows_.find(target);
        if (foreground_ != target || it == windows_.end() || !it->second.open) return common::err(std::string(platform::kFocusLeftTarget));
    }
    if (fail_all_) return common::err(*fail_all_);
    if (auto it = failing_calls_.find(n); it != failing_calls_.end()) {
        auto e = it->second;
        failing_calls_.erase(it);
        return common::err(std::move(e));
    }
    return {};
}

void FakeDesktop::after_call() {
    std::function<void()> hook;
    {
        std::lock_guard l(mu_);
        hook = on_call_;
    }
    if (hook) hook();
}

common::Status FakeDesktop::sim_key(std::uint16_t k, platform::KeyDirection dir, WindowId target) {
    std::vector<platform::RawRecord> records;
    {
        std::lock_guard l(mu_);
        if (auto r = sim_call(target); !r) return r;
        const bool press = dir != platform::KeyDirection::Release;
        const bool release = dir != platform::KeyDirection::Press;
        if (press) {
            key_log_.push_back({k, true});
            sim_held_.insert(k);
            records.push_back(platform::RawKeyRecord{k, k, true, true, true});
            act_on_press(k);
        }
        if (release) {
            key_log_.push_back({k, false});
            sim_held_.erase(k);
            records.push_back(platform::RawKeyRecord{k, k, false, true, true});
        }
    }
    for (const auto& r : records) deliver(r);
    after_call();
    return {};
}

common::Status FakeDesktop::sim_text(std::string_view text, WindowId target) {
    if (auto e = platform::untypable_text_error(text)) return common::err(*e);
    std::vector<platform::RawRecord> records;
    {
        std::lock_guard l(mu_);
        if (auto r = sim_call(target); !r) return r;
        typed_.emplace_back(text);
        const auto chars = to_code_points(text);
        insert(converts_typing_ ? to_code_points(kConvertedTyping) : chars);
        for (char32_t c : chars) {
            const auto k = vk_for(c);
            records.push_back(platform::RawKeyRecord{k, k, true, true, true});
            records.push_back(platform::RawKeyRecord{k, k, false, true, true});
        }
    }
    for (const auto& r : records) deliver(r);
    after_call();
    return {};
}

FakeDesktop::Control* FakeDesktop::focused_control() {
    auto it = windows_.find(foreground_);
    return it == windows_.end() || !it->second.open ? nullptr : &it->second;
}

void FakeDesktop::insert(std::u32string_view chars) {
    auto* c = focused_control();
    if (!c || c->read_only) return;
    const auto m = std::min(c->anchor, c->caret), M = std::max(c->anchor, c->caret);
    c->text.replace(m, M - m, chars);
    c->anchor = c->caret = m + chars.size();
}

void FakeDesktop::publish_selection_locked(const Control& c) {
    if (!c.publishes_selection || c.anchor == c.caret) return;
    const auto m = std::min(c.anchor, c.caret), M = std::max(c.anchor, c.caret);
    const auto text = to_utf8(std::u32string_view(c.text).substr(m, M - m));
    primary_.targets = {{"UTF8_STRING", text}, {"text/plain;charset=utf-8", text}};
    primary_owner_ = foreground_;
}

void FakeDesktop::land_due_paste() {
    if (!pending_paste_ || clock_->now() < pending_paste_->first) return;
    const auto chars = std::move(pending_paste_->second);
    pending_paste_.reset();
    insert(chars);
}

void FakeDesktop::lag_pastes(std::optional<std::chrono::milliseconds> lag) {
    std::lock_guard l(mu_);
    paste_lag_ = lag;
}

void FakeDesktop::act_on_press(std::uint16_t k) {
    land_due_paste();
    if (k == vk::CapsLock) caps_ = !caps_;
    auto* c = focused_control();
    if (!c || is_modifier(k)) return;
    const bool shift = down(vk::Shift), ctrl = down(vk::Control);
    const auto m = std::min(c->anchor, c->caret), M = std::max(c->anchor, c->caret);
    const bool selection = m != M;
    // A terminal (by its window's class) takes Control+V as a key of its own, pastes the clipboard
    // with Control+Shift+V (as VTE terminals do) and PRIMARY with Shift+Insert.
    const auto focused = windows_.find(foreground_);
    const bool terminal = focused != windows_.end() &&
                          platform::window_traits(focused->second.wm_class).kind == platform::WindowKind::Terminal;
    auto paste_from = [&](const platform::ClipboardContents& from) {
        for (const char* t : kTextTargets)
            for (const auto& [name, bytes] : from.targets)
                if (name == t) {
                    ++fetches_;
                    if (paste_lag_) pending_paste_ = {clock_->now() + *paste_lag_, to_code_points(bytes.str())};
                    else insert(to_code_points(bytes.str()));
                    return;
                }
    };
    auto paste = [&] { paste_from(clipboard_); };
    switch (k) {
    case vk::Left:
        if (shift) c->caret = c->caret > 0 ? c->caret - 1 : 0;
        else c->anchor = c->caret = selection ? m : (c->caret > 0 ? c->caret - 1 : 0);
        if (shift) publish_selection_locked(*c);
        return;
    case vk::Right:
        if (shift) c->caret = std::min(c->caret + 1, c->text.size());
        else c->anchor = c->caret = selection ? M : std::min(c->caret + 1, c->text.size());
        if (shift) publish_selection_locked(*c);
        return;
    case vk::Home: c->caret = 0; if (!shift) c->anchor = 0; return;
    case vk::End: c->caret = c->text.size(); if (!shift) c->anchor = c->caret; return;
    case vk::Delete:
        if (shift || c->read_only) return; // cut: not modelled
        if (selection) insert(U"");
        else if (c->caret < c->text.size()) c->text.erase(c->caret, 1);
        return;
    case vk::Backspace:
        if (c->read_only) return;
        if (selection) insert(U"");
        else if (c->caret > 0) {
            c->text.erase(c->caret - 1, 1);
            c->anchor = c->caret = c->caret - 1;
        }
        return;
    case vk::Return: insert(U"\n"); return;
    case vk::Tab: insert(U"\t"); return;
    case vk::Insert:
        if (shift && !ctrl) {
            if (!terminal) paste();
            else paste_from(primary_);
        }
        return;
    default: break;
    }
    if (ctrl && !down(vk::Alt)) {
        if (k == vk::V && (!terminal || shift)) paste();
        // A terminal copies an empty text when nothing is selected (LXTerminal does).
        if (k == vk::C && (selection || (terminal && shift))) {
            const auto s = to_utf8(std::u32string_view(c->text).substr(m, M - m));
            clipboard_.targets = {{"UTF8_STRING", s}, {"text/plain;charset=utf-8", s}};
        }
        return;
    }
    platform::KeyStates states{};
    for (std::uint16_t x : {vk::Shift, vk::Control, vk::Alt})
        if (down(x)) states[x] = 0x80;
    if (caps_) states[vk::CapsLock] = 1;
    if (auto ch = translate_locked(k, states)) insert(std::u32string(1, *ch));
}

std::optional<char32_t> FakeDesktop::translate_locked(std::uint16_t k, const platform::KeyStates& s) const {
    auto it = keymap_.find(k);
    if (it == keymap_.end()) return std::nullopt;
    const auto [lower, upper] = it->second;
    const bool shift = (s[vk::Shift] | s[vk::LShift] | s[vk::RShift]) & 0x80;
    const bool caps = s[vk::CapsLock] & 1;
    const bool ctrl = (s[vk::Control] | s[vk::LControl] | s[vk::RControl]) & 0x80;
    const bool alt = (s[vk::Alt] | s[vk::LMenu] | s[vk::RMenu]) & 0x80;
    const bool letter = lower != upper && lower >= U'a' && lower <= U'z';
    char32_t c = (shift != (caps && letter)) ? upper : lower;
    if (ctrl && !alt && letter) c &= 0x1F; // a control character, as the server's translation gives
    return c;
}

std::uint16_t FakeDesktop::vk_for(char32_t c) const {
    for (const auto& [k, pair] : keymap_)
        if (pair.first == c || pair.second == c) return k;
    return 0;
}

void FakeDesktop::set_clipboard_text(std::string text) {
    std::lock_guard l(mu_);
    clipboard_.targets = {{"UTF8_STRING", text}, {"text/plain;charset=utf-8", text}};
}

void FakeDesktop::set_clipboard(platform::ClipboardContents contents) {
    std::lock_guard l(mu_);
    clipboard_ = std::move(contents);
}

platform::ClipboardContents FakeDesktop::clipboard() const {
    std::lock_guard l(mu_);
    return clipboard_;
}

std::optional<std::string> FakeDesktop::clipboard_text() const {
    std::lock_guard l(mu_);
    for (const auto& [name, bytes] : clipboard_.targets)
        if (name == "UTF8_STRING") return bytes;
    return std::nullopt;
}

void FakeDesktop::fail_clipboard_write(std::optional<std::string> error) {
    std::lock_guard l(mu_);
    clipboard_write_error_ = std::move(error);
}

int FakeDesktop::fetches() const {
    std::lock_guard l(mu_);
    return fetches_;
}

void FakeDesktop::set_read_only(WindowId window, bool read_only) {
    std::lock_guard l(mu_);
    windows_.at(window).read_only = read_only;
}

void FakeDesktop::publish_selection(WindowId window, bool publish) {
    std::lock_guard l(mu_);
    windows_.at(window).publishes_selection = publish;
}

void FakeDesktop::set_primary(WindowId owner, std::string text) {
    std::lock_guard l(mu_);
    primary_.targets = {{"UTF8_STRING", text}, {"text/plain;charset=utf-8", text}};
    primary_owner_ = owner;
}

std::optional<std::string> FakeDesktop::primary_text() const {
    std::lock_guard l(mu_);
    for (const auto& [name, bytes] : primary_.targets)
        if (name == "UTF8_STRING") return bytes.str();
    return std::nullopt;
}

platform::ClipboardContents& FakeDesktop::selection_locked(platform::Selection s) {
    return s == platform::Selection::Primary ? primary_ : clipboard_;
}

void FakeDesktop::set_automation_mode(AutomationMode mode) {
    std::lock_guard l(mu_);
    automation_mode_ = mode;
    if (mode == AutomationMode::Hang) hang_released_ = false;
}

void FakeDesktop::fail_automation_call(std::string call, std::uint32_t code) {
    std::lock_guard l(mu_);
    failing_automation_[std::move(call)] = code;
}

void FakeDesktop::clear_automation_failures() {
    std::lock_guard l(mu_);
    failing_automation_.clear();
}

void FakeDesktop::hang_call(std::string call) {
    std::lock_guard l(mu_);
    hang_call_ = std::move(call);
    hang_released_ = false;
}

void FakeDesktop::select_moves_caret_only(bool on) {
    std::lock_guard l(mu_);
    select_moves_caret_only_ = on;
}

void FakeDesktop::release_hang() {
    {
        std::lock_guard l(mu_);
        hang_released_ = true;
        automation_mode_ = AutomationMode::Normal;
    }
    cv_.notify_all();
}

int FakeDesktop::automation_connections() const {
    std::lock_guard l(mu_);
    return automation_connections_;
}

int FakeDesktop::hanging_calls() const {
    std::lock_guard l(mu_);
    return hanging_;
}

platform::AutomationResult<void> FakeDesktop::automation_call(const std::string& call) {
    std::unique_lock l(mu_);
    land_due_paste();
    if (automation_mode_ == AutomationMode::Hang) {
        ++hanging_;
        cv_.wait(l, [&] { return hang_released_; });
        --hanging_;
        return std::unexpected(platform::automation_failed("released"));
    }
    if (hang_call_ == call) {
        hang_call_.reset();
        ++hanging_;
        cv_.wait(l, [&] { return hang_released_; });
        --hanging_;
    }
    if (auto it = failing_automation_.find(call); it != failing_automation_.end())
        return std::unexpected(platform::automation_call_failed(call, it->second));
    return {};
}

void FakeDesktop::deliver(const platform::RawRecord& record) {
    std::lock_guard l(subs_mu_);
    for (auto& [id, fn] : subscribers_) {
        fn(record);
        ++delivered_;
    }
}

std::uint64_t FakeDesktop::delivered() const {
    std::lock_guard l(subs_mu_);
    return delivered_;
}

void FakeDesktop::fail_subscribe(bool fail) {
    std::lock_guard l(mu_);
    fail_subscribe_ = fail;
}

void FakeDesktop::hang_subscribe(bool hang) {
    {
        std::lock_guard l(mu_);
        hang_subscribe_ = hang;
    }
    cv_.notify_all();
}

void FakeDesktop::emit(const platform::RawRecord& record) { deliver(record); }

void FakeDesktop::user_press(std::uint16_t k) {
    {
        std::lock_guard l(mu_);
        if (holding_) {
            held_keys_.push_back({k, true});
        } else {
            user_held_.insert(k);
            act_on_press(k);
        }
    }
    deliver(platform::RawKeyRecord{k, k, true, false});
}

void FakeDesktop::user_release(std::uint16_t k) {
    {
        std::lock_guard l(mu_);
        if (holding_) held_keys_.push_back({k, false});
        else user_held_.erase(k);
    }
    deliver(platform::RawKeyRecord{k, k, false, false});
}

void FakeDesktop::on_hold(std::function<void()> fn) {
    std::lock_guard l(mu_);
    on_hold_ = std::move(fn);
}

int FakeDesktop::holds_started() const {
    std::lock_guard l(mu_);
    return holds_started_;
}

bool FakeDesktop::holding() const {
    std::lock_guard l(mu_);
    return holding_;
}

void FakeDesktop::user_key(std::uint16_t k) {
    user_press(k);
    user_release(k);
}

void FakeDesktop::user_text(std::string_view text) {
    for (char32_t c : to_code_points(text)) {
        std::uint16_t k;
        bool shifted;
        {
            std::lock_guard l(mu_);
            k = vk_for(c);
            shifted = k && keymap_.at(k).second == c && keymap_.at(k).first != c;
        }
        if (!k) continue;
        if (shifted) user_press(vk::LShift);
        user_key(k);
        if (shifted) user_release(vk::LShift);
    }
}

void FakeDesktop::user_click(std::uint8_t button) {
    deliver(platform::RawButtonRecord{button, true});
    deliver(platform::RawButtonRecord{button, false});
}

void FakeDesktop::refuse_buttons(bool refuse) {
    std::lock_guard l(mu_);
    refuse_buttons_ = refuse;
}

int FakeDesktop::subscribers() const {
    std::lock_guard l(subs_mu_);
    return int(subscribers_.size());
}

int FakeDesktop::subscriptions_made() const {
    std::lock_guard l(subs_mu_);
    return next_sub_ - 1;
}

void FakeDesktop::map_key(std::uint16_t k, char32_t lower, char32_t upper) {
    std::lock_guard l(mu_);
    keymap_[k] = {lower, upper};
}

} // namespace test_support
