#include "support/shortcut_fakes.h"

#include "shell/builder.h"
#include "shortcut/services.h"

#include <algorithm>

namespace test_support {

using corvane::platform::chord_text;
using corvane::platform::HotkeyEvent;
using corvane::platform::HotkeyListener;
using corvane::platform::HotkeyMatcher;
using corvane::platform::KeyChord;
using corvane::platform::RawKeyEvent;
using corvane::platform::RawKeyListener;

// ---- grabber ----------------------------------------------------------------------------------

common::Result<std::uint64_t> ScriptedKeyGrabber::grab(const KeyChord& chord, Callbacks callbacks) {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !holding_; });
    --waiting_;
    const std::string text = chord_text(chord);
    if (auto r = refusals_.find(text); r != refusals_.end()) return common::err(r->second);
    for (const auto& [id, g] : grabs_)
        if (g.text == text) return common::err("The key combination is already grabbed by this program");
    const std::uint64_t id = next_++;
    grabs_[id] = {text, std::move(callbacks)};
    history_.push_back("grab " + text);
    return id;
}

common::Status ScriptedKeyGrabber::ungrab(std::uint64_t id) {
    std::lock_guard lock(mu_);
    auto it = grabs_.find(id);
    if (it == grabs_.end()) return common::err("No such key grab");
    history_.push_back("ungrab " + it->second.text);
    grabs_.erase(it);
    return {};
}

std::vector<std::string> ScriptedKeyGrabber::held() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [id, g] : grabs_) out.push_back(g.text);
    return out;
}

std::vector<std::string> ScriptedKeyGrabber::history() const {
    std::lock_guard lock(mu_);
    return history_;
}

bool ScriptedKeyGrabber::press(const std::string& text) { return fire(text, true); }
bool ScriptedKeyGrabber::release(const std::string& text) { return fire(text, false); }

bool ScriptedKeyGrabber::fire(const std::string& text, bool pressed) {
    std::lock_guard lock(mu_);
    for (auto& [id, g] : grabs_)
        if (g.text == text) {
            const auto& callback = pressed ? g.callbacks.pressed : g.callbacks.released;
            if (callback) callback();
            return true;
        }
    return false;
}

void ScriptedKeyGrabber::refuse(const std::string& text, std::string reason) {
    std::lock_guard lock(mu_);
    refusals_[text] = std::move(reason);
}

void ScriptedKeyGrabber::hold_requests(bool on) {
    std::lock_guard lock(mu_);
    holding_ = on;
    cv_.notify_all();
}

int ScriptedKeyGrabber::waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
}

// ---- hook listener ----------------------------------------------------------------------------

struct ScriptedHotkeys::Shared {
    mutable std::mutex mu;
    std::optional<std::string> fail;
    int created = 0;
    struct Live {
        std::shared_ptr<HotkeyMatcher> matcher;
        std::map<std::uint32_t, bool> withheld;
    };
    std::map<int, Live> live;
};

ScriptedHotkeys::ScriptedHotkeys() : shared_(std::make_shared<Shared>()) {}

namespace {

class ScriptedListener final : public HotkeyListener {
public:
    ScriptedListener(std::shared_ptr<ScriptedHotkeys::Shared> shared, int key, std::shared_ptr<HotkeyMatcher> matcher)
        : shared_(std::move(shared)), key_(key), matcher_(std::move(matcher)) {}
    ~ScriptedListener() override {
        std::lock_guard lock(shared_->mu);
        shared_->live.erase(key_);
    }
    common::Result<std::uint32_t> register_hotkey(const KeyChord& chord, corvane::platform::HotkeyOptions options) override {
        auto id = matcher_->add(chord);
        if (id && options.withhold) {
            std::lock_guard lock(shared_->mu);
            shared_->live[key_].withheld[*id] = true;
        }
        return id;
    }
    common::Status unregister_hotkey(std::uint32_t id) override {
        auto st = matcher_->remove(id);
        if (st) {
            std::lock_guard lock(shared_->mu);
            shared_->live[key_].withheld.erase(id);
        }
        return st;
    }
    std::optional<HotkeyEvent> try_next_event() override { return matcher_->next_event(); }

private:
    std::shared_ptr<ScriptedHotkeys::Shared> shared_;
    int key_;
    std::shared_ptr<HotkeyMatcher> matcher_;
};

} // namespace

corvane::platform::HotkeyListenerFactory ScriptedHotkeys::factory() {
    return [shared = shared_](corvane::platform::HotkeyWake wake) -> common::Result<std::unique_ptr<HotkeyListener>> {
        std::lock_guard lock(shared->mu);
        if (shared->fail) return common::err(*std::exchange(shared->fail, std::nullopt));
        const int key = ++shared->created;
        auto matcher = std::make_shared<HotkeyMatcher>(std::move(wake));
        shared->live[key] = {matcher, {}};
        return std::make_unique<ScriptedListener>(shared, key, matcher);
    };
}

void ScriptedHotkeys::fail_creation(std::string reason) {
    std::lock_guard lock(shared_->mu);
    shared_->fail = std::move(reason);
}

void ScriptedHotkeys::key(std::uint16_t vk, bool pressed) {
    std::vector<std::shared_ptr<HotkeyMatcher>> matchers;
    {
        std::lock_guard lock(shared_->mu);
        for (auto& [k, l] : shared_->live) matchers.push_back(l.matcher);
    }
    for (auto& m : matchers) m->key(vk, pressed);
}

void ScriptedHotkeys::tap(const std::vector<std::uint16_t>& chord) {
    for (auto vk : chord) key(vk, true);
    for (auto it = chord.rbegin(); it != chord.rend(); ++it) key(*it, false);
}

std::vector<std::string> ScriptedHotkeys::registered() const {
    std::lock_guard lock(shared_->mu);
    std::vector<std::string> out;
    for (const auto& [k, l] : shared_->live)
        for (std::uint32_t id = 1; id < 1000; ++id)
            if (auto c = l.matcher->chord(id)) out.push_back(chord_text(*c));
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> ScriptedHotkeys::withheld() const {
    std::lock_guard lock(shared_->mu);
    std::vector<std::string> out;
    for (const auto& [k, l] : shared_->live)
        for (const auto& [id, on] : l.withheld)
            if (auto c = l.matcher->chord(id)) out.push_back(chord_text(*c));
    return out;
}

int ScriptedHotkeys::live_listeners() const {
    std::lock_guard lock(shared_->mu);
    return static_cast<int>(shared_->live.size());
}

int ScriptedHotkeys::created() const {
    std::lock_guard lock(shared_->mu);
    return shared_->created;
}

// ---- key capture ------------------------------------------------------------------------------

struct ScriptedKeyCapture::Shared {
    mutable std::mutex mu;
    std::deque<RawKeyEvent> queue;
    int live = 0;
};

ScriptedKeyCapture::ScriptedKeyCapture() : shared_(std::make_shared<Shared>()) {}

namespace {
class ScriptedCaptureListener final : public RawKeyListener {
public:
    explicit ScriptedCaptureListener(std::shared_ptr<ScriptedKeyCapture::Shared> shared) : shared_(std::move(shared)) {
        std::lock_guard lock(shared_->mu);
        ++shared_->live;
    }
    ~ScriptedCaptureListener() override {
        std::lock_guard lock(shared_->mu);
        --shared_->live;
    }
    std::optional<RawKeyEvent> try_next_event() override {
        std::lock_guard lock(shared_->mu);
        if (shared_->queue.empty()) return std::nullopt;
        auto e = shared_->queue.front();
        shared_->queue.pop_front();
        return e;
    }

private:
    std::shared_ptr<ScriptedKeyCapture::Shared> shared_;
};
} // namespace

corvane::platform::RawKeyListenerFactory ScriptedKeyCapture::factory() {
    return [shared = shared_]() -> common::Result<std::unique_ptr<RawKeyListener>> {
        return std::make_unique<ScriptedCaptureListener>(shared);
    };
}

void ScriptedKeyCapture::push(const RawKeyEvent& event) {
    std::lock_guard lock(shared_->mu);
    shared_->queue.push_back(event);
}

int ScriptedKeyCapture::live_listeners() const {
    std::lock_guard lock(shared_->mu);
    return shared_->live;
}

// ---- actions ----------------------------------------------------------------------------------

struct RecordingActions::Shared {
    std::set<std::string> ids;
    mutable std::mutex mu;
    std::vector<Call> calls;
};

namespace {
class RecordingAction final : public corvane::actions::ShortcutAction {
public:
    explicit RecordingAction(std::shared_ptr<RecordingActions::Shared> shared) : shared_(std::move(shared)) {}
    void start(std::string_view id, std::string_view shortcut) override { add(id, shortcut, true); }
    void stop(std::string_view id, std::string_view shortcut) override { add(id, shortcut, false); }

private:
    void add(std::string_view id, std::string_view shortcut, bool start) {
        std::lock_guard lock(shared_->mu);
        shared_->calls.push_back({std::string(id), std::string(shortcut), start});
    }
    std::shared_ptr<RecordingActions::Shared> shared_;
};
} // namespace

RecordingActions::RecordingActions(std::set<std::string> ids) : shared_(std::make_shared<Shared>()) {
    shared_->ids = std::move(ids);
}

corvane::actions::ActionLookup RecordingActions::lookup() {
    return [shared = shared_](std::string_view id) -> std::shared_ptr<corvane::actions::ShortcutAction> {
        if (!shared->ids.count(std::string(id))) return nullptr;
        return std::make_shared<RecordingAction>(shared);
    };
}

std::vector<RecordingActions::Call> RecordingActions::calls() const {
    std::lock_guard lock(shared_->mu);
    return shared_->calls;
}

// ---- application ------------------------------------------------------------------------------

ShortcutApp::ShortcutApp() : ShortcutApp(Options{}) {}

ShortcutApp::ShortcutApp(Options options) {
    corvane::open_settings_store(dir_.path(), {std::make_shared<common::FakeClock>(), std::chrono::milliseconds(100),
                                               dir_ / "keys" / "settings.key"});
    actions_ = std::make_unique<RecordingActions>(options.actions);
    if (options.services) {
        services_ = options.services;
    } else {
        services_ = std::make_shared<corvane::ShortcutServices>();
        services_->global = std::make_shared<corvane::platform::GlobalShortcutFacility>(grabber_);
        services_->create_hook_listener = hotkeys_.factory();
        services_->create_key_listener = capture_.factory();
        services_->clock = options.clock;
    }
    services_->action_for = actions_->lookup();
    corvane::complete_services(services_);
    std::shared_ptr<corvane::TranscriptionCoordinator> coordinator;
    if (options.with_coordinator) {
        auto [tx, rx] = common::channel<corvane::CoordinatorCommand>();
        coordinator_rx_ = std::move(rx);
        coordinator = std::make_shared<corvane::TranscriptionCoordinator>(std::move(tx));
    }
    headless_ = std::make_unique<HeadlessApp>([&](corvane::shell::AppBuilder& b) {
        b.manage(services_);
        if (coordinator) b.manage(coordinator);
        if (options.configure) options.configure(b);
    });
}

ShortcutApp::~ShortcutApp() {
    headless_.reset();
    corvane::close_settings_store();
}

std::vector<corvane::CoordinatorCommand::Input> ShortcutApp::inputs() {
    if (coordinator_rx_) {
        corvane::CoordinatorCommand c{corvane::CoordinatorCommand::ProcessingFinished{}};
        while (coordinator_rx_.try_recv(c) == common::RecvStatus::Value)
            if (auto* in = std::get_if<corvane::CoordinatorCommand::Input>(&c.value)) inputs_.push_back(*in);
    }
    return inputs_;
}

void ShortcutApp::change_settings(const std::function<void(corvane::AppSettings&)>& change) {
    corvane::update_settings(change);
}

} // namespace test_support
