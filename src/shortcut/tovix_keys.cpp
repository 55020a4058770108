#include "shortcut/tovix_keys.h"

#include "common/log.h"
#include "common/overloaded.h"
#include "common/thread_pool.h"
#include "platform/key_chord.h"
#include "shell/app.h"
#include "shortcut/chords.h"
#include "shortcut/handler.h"
#include "shortcut/services.h"

#include <fmt/core.h>

#include <condition_variable>
#include <map>

namespace corvane {
namespace {
// The main window's label: key capture talks to the binding editor only.
constexpr std::string_view kMainWindow = "main";
constexpr std::chrono::milliseconds kManagerPoll{10};
constexpr std::chrono::milliseconds kCapturePoll{10};

} // namespace

// ---- replies --------------------------------------------------------------------------------------

struct TovixKeysReply::Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<common::Status> answer;
    bool closed = false;
};

TovixKeysReply& TovixKeysReply::operator=(TovixKeysReply&& o) noexcept {
    if (this != &o) {
        close();
        slot_ = std::move(o.slot_);
    }
    return *this;
}

TovixKeysReply::~TovixKeysReply() { close(); }

void TovixKeysReply::close() {
    if (!slot_) return;
    {
        std::lock_guard lock(slot_->mu);
        slot_->closed = true;
    }
    slot_->cv.notify_all();
    slot_.reset();
}

void TovixKeysReply::send(common::Status answer) {
    if (!slot_) return;
    {
        std::lock_guard lock(slot_->mu);
        slot_->answer = std::move(answer);
    }
    slot_->cv.notify_all();
    slot_.reset();
}

// ---- state ----------------------------------------------------------------------------------------

TovixKeysState::TovixKeysState(common::Sender<TovixKeysCommand> sender, std::thread manager,
                               std::shared_ptr<std::atomic<std::thread::id>> manager_id,
                               std::shared_ptr<common::Clock> clock)
    : command_sender_(std::move(sender)), manager_thread_(std::move(manager)), manager_id_(std::move(manager_id)),
      clock_(clock ? std::move(clock) : common::real_clock()) {}

TovixKeysState::~TovixKeysState() {
    recording_loop_running->store(false);
    recording_active.store(false);
    {
        std::lock_guard lock(command_sender_mu_);
        (void)command_sender_.send({TovixKeysCommand::Shutdown{}});
    }
    std::lock_guard lock(manager_thread_mu_);
    if (!manager_thread_.joinable()) return;
    if (manager_thread_.get_id() == std::this_thread::get_id())
        manager_thread_.detach(); // dropped by its own thread (from a dispatched event)
    else
        manager_thread_.join();
}

common::Status TovixKeysState::request(TovixKeysCommand command, const std::shared_ptr<TovixKeysReply::Slot>& slot,
                                       std::string_view what) {
    if (manager_id_ && manager_id_->load() == std::this_thread::get_id())
        return common::err("tovix-keys request refused on the manager thread");
    {
        std::lock_guard lock(command_sender_mu_);
        if (!command_sender_.send(std::move(command))) return common::err(fmt::format("Failed to send {} command", what));
    }
    std::unique_lock lock(slot->mu);
    clock_->wait_for(slot->cv, lock, kAnswerLimit, [&] { return slot->answer.has_value() || slot->closed; });
    if (!slot->answer) return common::err(fmt::format("Failed to receive {} response", what));
    return *slot->answer;
}

common::Status TovixKeysState::register_binding(const ShortcutBinding& binding, std::vector<std::string> also) {
    auto slot = std::make_shared<TovixKeysReply::Slot>();
    return request({TovixKeysCommand::Register{binding.id, binding.current_binding, TovixKeysReply(slot), std::move(also)}},
                   slot, "register");
}

common::Status TovixKeysState::unregister_binding(std::string_view binding_id) {
    auto slot = std::make_shared<TovixKeysReply::Slot>();
    return request({TovixKeysCommand::Unregister{std::string(binding_id), TovixKeysReply(slot)}}, slot, "unregister");
}

// ---- initialisation -------------------------------------------------------------------------------

common::Status init_tovix_keys_shortcuts(shell::App& app) {
    auto services = shortcut_services(app);
    auto [tx, rx] = common::channel<TovixKeysCommand>();
    platform::HotkeyWake wake;
    if (services->hook_wakeups)
        wake = [weak = tx.downgrade()] { (void)weak.send({TovixKeysCommand::Wake{}}); };
    auto manager_id = std::make_shared<std::atomic<std::thread::id>>();
    std::thread manager = common::spawn_named(
        "corvane-keys", kLogTarget,
        [rx = std::make_shared<common::Receiver<TovixKeysCommand>>(std::move(rx)), weak_app = app.weak_from_this(),
         factory = services->create_hook_listener, wake = std::move(wake), manager_id]() mutable {
        manager_id->store(std::this_thread::get_id());
        try {
            run_tovix_keys_manager(std::move(*rx), weak_app, factory, wake);
        } catch (const std::exception& e) {
            common::log::error(kLogTarget, "tovix-keys manager thread failed: {}", e.what());
        }
    });
    manager_id->store(manager.get_id());
    auto state = std::make_shared<TovixKeysState>(std::move(tx), std::move(manager), manager_id, services->clock);

    for (const auto& binding : startup_bindings(load_or_create_app_settings()))
        if (auto st = state->register_binding(binding); !st)
            common::log::error(kLogTarget, "Failed to register tovix-keys shortcut {} during init: {}", binding.id, st.error());

    // A state registered earlier stays; this one (and its registrations) goes.
    (void)app.manage<TovixKeysState>(std::move(state));
    common::log::info(kLogTarget, "tovix-keys shortcuts initialized");
    return {};
}

std::shared_ptr<TovixKeysState> try_tovix_keys_state(shell::App& app) { return app.try_state<TovixKeysState>(); }

// ---- manager --------------------------------------------------------------------------------------

namespace {

class Manager {
public:
    Manager(std::weak_ptr<shell::App> app, std::unique_ptr<platform::HotkeyListener> listener)
        : app_(std::move(app)), listener_(std::move(listener)) {}

    void dispatch_events() {
        while (auto event = listener_->try_next_event()) {
            auto it = hotkey_bindings_.find(event->id);
            if (it == hotkey_bindings_.end()) continue;
            const auto& [binding_id, hotkey] = it->second;
            common::log::debug(kLogTarget, "tovix-keys event: binding={}, hotkey={}, state={}", binding_id, hotkey,
                               event->pressed ? "Pressed" : "Released");
            if (auto app = app_.lock()) handle_shortcut_event(*app, binding_id, hotkey, event->pressed);
        }
    }

    // The binding's shortcut, then the `also` ones; one of those that cannot be had is left out.
    common::Status add(const std::string& binding_id, const std::string& hotkey, const std::vector<std::string>& also) {
        if (auto st = add_one(binding_id, hotkey); !st) return st;
        for (const auto& more : also)
            if (auto st = add_one(binding_id, more); !st)
                common::log::warn(kLogTarget, "Binding {} also with {} is not registered: {}", binding_id, more, st.error());
        return {};
    }

    common::Status remove(const std::string& binding_id) {
        auto it = binding_hotkey_ids_.find(binding_id);
        if (it == binding_hotkey_ids_.end()) return {};
        const std::vector<std::uint32_t> ids = std::move(it->second);
        binding_hotkey_ids_.erase(it);
        common::Status result;
        for (const std::uint32_t id : ids) {
            if (auto st = listener_->unregister_hotkey(id); !st && result)
                result = common::err(fmt::format("Failed to unregister hotkey: {}", st.error()));
            hotkey_bindings_.erase(id);
        }
        if (result) common::log::debug(kLogTarget, "Unregistered tovix-keys shortcut: {}", binding_id);
        return result;
    }

private:
    common::Status add_one(const std::string& binding_id, const std::string& hotkey) {
        auto chord = platform::parse_key_chord(hotkey);
        if (!chord) return common::err(fmt::format("Failed to parse hotkey '{}': {}", hotkey, chord.error()));
        auto id = listener_->register_hotkey(*chord, {.withhold = chord->key.has_value()});
        if (!id) return common::err(fmt::format("Failed to register hotkey: {}", id.error()));
        binding_hotkey_ids_[binding_id].push_back(*id);
        hotkey_bindings_[*id] = {binding_id, hotkey};
        common::log::debug(kLogTarget, "Registered tovix-keys shortcut: {} -> {}", binding_id, platform::chord_text(*chord));
        return {};
    }

    std::weak_ptr<shell::App> app_;
    std::unique_ptr<platform::HotkeyListener> listener_;
    std::map<std::string, std::vector<std::uint32_t>> binding_hotkey_ids_;
    std::map<std::uint32_t, std::pair<std::string, std::string>> hotkey_bindings_; // id -> (binding, shortcut)
};

} // namespace

void run_tovix_keys_manager(common::Receiver<TovixKeysCommand> commands, std::weak_ptr<shell::App> app,
                            platform::HotkeyListenerFactory create_listener, platform::HotkeyWake wake) {
    common::log::info(kLogTarget, "tovix-keys manager thread started");
    auto listener = create_listener(std::move(wake));
    if (!listener) {
        common::log::error(kLogTarget, "Failed to create tovix-keys hook manager: {}", listener.error());
        return;
    }
    Manager manager(std::move(app), std::move(*listener));
    bool serving = true;
    while (serving) {
        manager.dispatch_events();
        TovixKeysCommand command;
        const auto got = commands.recv_for(kManagerPoll, command);
        if (got == common::RecvStatus::Timeout) continue;
        if (got == common::RecvStatus::Disconnected) {
            common::log::info(kLogTarget, "Command channel disconnected, shutting down");
            break;
        }
        std::visit(common::Overloaded{
                       [&](TovixKeysCommand::Shutdown&) {
                           common::log::info(kLogTarget, "tovix-keys manager thread shutting down");
                           serving = false;
                       },
                       [&](TovixKeysCommand::Wake&) {},
                       [&](TovixKeysCommand::Register& r) {
                           manager.dispatch_events(); // events queued before the request go first
                           r.response.send(manager.add(r.binding_id, r.hotkey_string, r.also));
                       },
                       [&](TovixKeysCommand::Unregister& u) {
                           manager.dispatch_events();
                           u.response.send(manager.remove(u.binding_id));
                       },
                   },
                   command.value);
    }
    common::log::info(kLogTarget, "tovix-keys manager thread stopped");
}

// ---- key capture ----------------------------------------------------------------------------------

std::string tovix_keys_event_shortcut(const platform::RawKeyEvent& e) {
    std::string out;
    auto part = [&out](std::string_view name, bool left, bool right) {
        if (!left && !right) return;
        if (!out.empty()) out += '+';
        out += name;
        if (!(left && right)) out += left ? "_left" : "_right";
    };
    part("ctrl", e.ctrl_left, e.ctrl_right);
    part("alt", e.alt_left, e.alt_right);
    part("shift", e.shift_left, e.shift_right);
    part("super", e.meta_left, e.meta_right);
    if (auto name = e.key ? platform::key_name(*e.key) : std::nullopt) {
        if (!out.empty()) out += '+';
        out += *name;
    }
    return out;
}

common::ojson tovix_keys_event_json(const platform::RawKeyEvent& e) {
    common::ojson modifiers = common::ojson::array();
    if (e.ctrl_left && e.ctrl_right) modifiers.push_back("ctrl");
    if (e.alt_left && e.alt_right) modifiers.push_back("alt");
    if (e.shift_left && e.shift_right) modifiers.push_back("shift");
    if (e.meta_left && e.meta_right) modifiers.push_back("super");
    if (e.fn) modifiers.push_back("fn");
    common::ojson out = common::ojson::object();
    out["modifiers"] = std::move(modifiers);
    out["key"] = common::json_opt(e.key ? platform::key_name(*e.key) : std::nullopt);
    out["is_key_down"] = e.is_key_down;
    out["hotkey_string"] = tovix_keys_event_shortcut(e);
    return out;
}

void run_key_recording_loop(std::weak_ptr<shell::App> weak_app, std::shared_ptr<std::atomic<bool>> running,
                            std::shared_ptr<common::Clock> clock) {
    while (running->load()) {
        std::optional<platform::RawKeyEvent> event;
        std::shared_ptr<shell::App> app = weak_app.lock();
        auto state = app ? try_tovix_keys_state(*app) : nullptr;
        if (!state) break;
        {
            std::lock_guard lock(state->recording_listener_mu);
            if (state->recording_listener) event = state->recording_listener->try_next_event();
        }
        if (!event) {
            state.reset();
            app.reset();
            clock->sleep_for(kCapturePoll);
            continue;
        }
        if (running->load()) app->emit_to(kMainWindow, "tovix-keys-event", tovix_keys_event_json(*event));
    }
    common::log::debug(kLogTarget, "Recording loop ended");
}

} // namespace corvane
