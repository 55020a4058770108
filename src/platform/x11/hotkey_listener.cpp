#include "platform/x11/hotkey_listener.h"

#include "common/log.h"

#include <deque>
#include <map>
#include <mutex>

namespace corvane::platform::x11 {
namespace {
class X11HotkeyListener final : public HotkeyListener {
public:
    X11HotkeyListener(std::shared_ptr<RawInputSource> raw, std::shared_ptr<KeyGrabber> grabber, HotkeyWake wake)
        : raw_(std::move(raw)), grabber_(std::move(grabber)), matcher_(std::make_shared<HotkeyMatcher>(std::move(wake))) {
        subscription_ = raw_->subscribe([matcher = matcher_](const RawInputEvent& e, const PressedKeys&) {
            if (is_user_key(e)) matcher->key(e.vk, e.pressed);
        });
    }
    ~X11HotkeyListener() override {
        subscription_.reset();
        for (auto& [id, grab] : withheld_) (void)grabber_->ungrab(grab);
    }

    common::Result<std::uint32_t> register_hotkey(const KeyChord& chord, HotkeyOptions options) override {
        auto id = matcher_->add(chord);
        if (!id || !options.withhold) return id;
        auto grab = chord.key ? grabber_->grab(chord, {}) : common::Result<std::uint64_t>(common::err("it has no main key"));
        if (grab)
            withheld_[*id] = *grab;
        else
            common::log::warn(kLogTarget, "Could not withhold {} from other applications ({}); it is observed only",
                              chord_text(chord), grab.error());
        return id;
    }

    common::Status unregister_hotkey(std::uint32_t id) override {
        if (auto st = matcher_->remove(id); !st) return st;
        if (auto it = withheld_.find(id); it != withheld_.end()) {
            (void)grabber_->ungrab(it->second);
            withheld_.erase(it);
        }
        return {};
    }

    std::optional<HotkeyEvent> try_next_event() override { return matcher_->next_event(); }

private:
    std::shared_ptr<RawInputSource> raw_;
    std::shared_ptr<KeyGrabber> grabber_;
    std::shared_ptr<HotkeyMatcher> matcher_;
    std::map<std::uint32_t, std::uint64_t> withheld_; // hotkey id -> grab
    RawInputSource::Subscription subscription_;
};

class X11RawKeyListener final : public RawKeyListener {
public:
    explicit X11RawKeyListener(std::shared_ptr<RawInputSource> raw) : raw_(std::move(raw)), shared_(std::make_shared<Shared>()) {
        subscription_ = raw_->subscribe([shared = shared_](const RawInputEvent& e, const PressedKeys&) {
            if (!is_user_key(e)) return;
            std::lock_guard lock(shared->mu);
            shared->queue.push_back(shared->state.key(e.vk, e.pressed));
        });
    }
    ~X11RawKeyListener() override { subscription_.reset(); }

    std::optional<RawKeyEvent> try_next_event() override {
        std::lock_guard lock(shared_->mu);
        if (shared_->queue.empty()) return std::nullopt;
        RawKeyEvent e = shared_->queue.front();
        shared_->queue.pop_front();
        return e;
    }

private:
    struct Shared {
        std::mutex mu;
        KeyCaptureState state;
        std::deque<RawKeyEvent> queue;
    };
    std::shared_ptr<RawInputSource> raw_;
    std::shared_ptr<Shared> shared_;
    RawInputSource::Subscription subscription_;
};

} // namespace

common::Result<std::unique_ptr<HotkeyListener>> create_hotkey_listener(std::shared_ptr<RawInputSource> raw,
                                                                       std::shared_ptr<KeyGrabber> grabber,
                                                                       HotkeyWake wake) {
    if (!raw) return common::err("no raw input source");
    if (!grabber) grabber = unavailable_key_grabber("no key grabber");
    return std::make_unique<X11HotkeyListener>(std::move(raw), std::move(grabber), std::move(wake));
}

common::Result<std::unique_ptr<RawKeyListener>> create_raw_key_listener(std::shared_ptr<RawInputSource> raw) {
    if (!raw) return common::err("no raw input source");
    return std::make_unique<X11RawKeyListener>(std::move(raw));
}

} // namespace corvane::platform::x11
