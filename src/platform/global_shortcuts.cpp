#include "platform/global_shortcuts.h"

#include "common/channel.h"
#include "common/log.h"
#include "common/thread_pool.h"

#include <fmt/core.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::platform {
namespace {
constexpr std::string_view kThreadName = "corvane-hotkeys";

class UnavailableGrabber final : public KeyGrabber {
public:
    explicit UnavailableGrabber(std::string reason) : reason_(std::move(reason)) {}
    common::Result<std::uint64_t> grab(const KeyChord&, Callbacks) override { return common::err(reason_); }
    common::Status ungrab(std::uint64_t) override { return common::err(reason_); }

private:
    std::string reason_;
};

struct Delivery {
    KeyChord shortcut;
    bool pressed = false;
    bool stop = false; // ends the delivery thread
};

// Ordering chords for the table.
struct ChordLess {
    bool operator()(const KeyChord& a, const KeyChord& b) const {
        auto key = [](const KeyChord& c) {
            return std::tuple(c.ctrl, c.alt, c.shift, c.meta, c.key.value_or(0), c.key.has_value());
        };
        return key(a) < key(b);
    }
};

} // namespace

std::shared_ptr<KeyGrabber> unavailable_key_grabber(std::string reason) {
    return std::make_shared<UnavailableGrabber>(std::move(reason));
}

struct GlobalShortcutFacility::Impl {
    struct Entry {
        std::shared_ptr<Handler> handler;
        std::uint64_t grab = 0;
    };
    std::shared_ptr<KeyGrabber> grabber;
    mutable std::mutex mu; // the table
    std::map<KeyChord, Entry, ChordLess> table;
    common::Sender<Delivery> deliveries;
    std::thread thread;

    void deliver(common::Receiver<Delivery> rx) {
        while (auto d = rx.recv()) {
            if (d->stop) return;
            std::shared_ptr<Handler> handler;
            {
                std::lock_guard lock(mu);
                if (auto it = table.find(d->shortcut); it != table.end()) handler = it->second.handler;
            }
            if (handler) (*handler)(d->shortcut, d->pressed);
        }
    }
};

GlobalShortcutFacility::GlobalShortcutFacility(std::shared_ptr<KeyGrabber> grabber) : impl_(std::make_shared<Impl>()) {
    impl_->grabber = std::move(grabber);
    auto [tx, rx] = common::channel<Delivery>();
    impl_->deliveries = std::move(tx);
    impl_->thread = common::spawn_named(std::string(kThreadName), kLogTarget,
                                        [impl = impl_.get(), rx = std::make_shared<common::Receiver<Delivery>>(std::move(rx))]() mutable {
                                            impl->deliver(std::move(*rx));
                                        });
}

GlobalShortcutFacility::~GlobalShortcutFacility() {
    std::vector<std::uint64_t> grabs;
    {
        std::lock_guard lock(impl_->mu);
        for (auto& [chord, e] : impl_->table) grabs.push_back(e.grab);
        impl_->table.clear();
    }
    for (auto id : grabs) (void)impl_->grabber->ungrab(id);
    impl_->deliveries.send({{}, false, true});
    if (impl_->thread.joinable()) {
        if (impl_->thread.get_id() == std::this_thread::get_id())
            impl_->thread.detach();
        else
            impl_->thread.join();
    }
}

common::Result<KeyChord> GlobalShortcutFacility::parse(std::string_view text) const {
    auto chord = parse_key_chord(text);
    if (!chord) return chord;
    if (!chord->key) return common::err(fmt::format("Shortcut has no main key: {}", text));
    return chord;
}

bool GlobalShortcutFacility::is_registered(const KeyChord& shortcut) const {
    std::lock_guard lock(impl_->mu);
    return impl_->table.count(shortcut) > 0;
}

common::Status GlobalShortcutFacility::register_shortcut(const KeyChord& shortcut, Handler handler) {
    if (is_registered(shortcut)) return common::err("Shortcut is already registered");
    // The delivery queue lives as long as the facility; the grabber calls these under its lock.
    common::Sender<Delivery> tx = impl_->deliveries;
    KeyGrabber::Callbacks callbacks{[tx, shortcut] { tx.send({shortcut, true, false}); },
                                    [tx, shortcut] { tx.send({shortcut, false, false}); }};
    auto grab = impl_->grabber->grab(shortcut, std::move(callbacks));
    if (!grab) return common::err(grab.error());
    std::lock_guard lock(impl_->mu);
    impl_->table[shortcut] = {std::make_shared<Handler>(std::move(handler)), *grab};
    return {};
}

common::Status GlobalShortcutFacility::unregister_shortcut(const KeyChord& shortcut) {
    std::uint64_t grab = 0;
    {
        std::lock_guard lock(impl_->mu);
        auto it = impl_->table.find(shortcut);
        if (it == impl_->table.end()) return common::err("Shortcut is not registered");
        grab = it->second.grab;
    }
    if (auto st = impl_->grabber->ungrab(grab); !st) return st;
    std::lock_guard lock(impl_->mu);
    impl_->table.erase(shortcut);
    return {};
}

} // namespace corvane::platform
