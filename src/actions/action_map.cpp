#include "actions/action_map.h"

#include "actions/cleanup_selection.h"
#include "actions/review_selection.h"
#include "actions/transcribe_action.h"
#include "delivery/field_injector.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "delivery/field_nav.h"
#include "shell/app.h"
#include "actions/operation_cancel.h"

#include <mutex>
#include <thread>

namespace corvane::actions {
namespace {

// An action that needs the application for its press; the release does nothing.
class PressAction : public ShortcutAction {
public:
    explicit PressAction(std::weak_ptr<shell::App> app) : app_(std::move(app)) {}
    void stop(std::string_view, std::string_view) override {}

protected:
    std::shared_ptr<shell::App> app() const { return app_.lock(); }

private:
    std::weak_ptr<shell::App> app_;
};

class TranscribeAction final : public ShortcutAction {
public:
    TranscribeAction(std::weak_ptr<shell::App> app, bool post_process) : app_(std::move(app)), post_process_(post_process) {}
    void start(std::string_view binding_id, std::string_view) override {
        if (auto a = app_.lock()) transcribe_start(*a, binding_id);
    }
    void stop(std::string_view binding_id, std::string_view) override {
        if (auto a = app_.lock()) transcribe_stop(*a, binding_id, post_process_);
    }

private:
    std::weak_ptr<shell::App> app_;
    const bool post_process_;
};

class CancelAction final : public PressAction {
public:
    using PressAction::PressAction;
    void start(std::string_view, std::string_view) override {
        if (auto a = app()) cancel_current_operation(*a);
    }
};

class TestAction final : public ShortcutAction {
public:
    explicit TestAction(std::weak_ptr<shell::App> app) : app_(std::move(app)) {}
    void start(std::string_view binding_id, std::string_view shortcut) override {
        common::log::info(kLogTarget, "Shortcut ID '{}': Started - {} (App: {})", binding_id, shortcut, package());
    }
    void stop(std::string_view binding_id, std::string_view shortcut) override {
        common::log::info(kLogTarget, "Shortcut ID '{}': Stopped - {} (App: {})", binding_id, shortcut, package());
    }

private:
    std::string package() const {
        auto a = app_.lock();
        return a ? a->context().config.main_binary_name : std::string();
    }
    std::weak_ptr<shell::App> app_;
};

class CleanupSelectionAction final : public PressAction {
public:
    using PressAction::PressAction;
    void start(std::string_view, std::string_view) override {
        if (auto a = app()) start_cleanup_selection(*a);
    }
};

class ReviewSelectionAction final : public PressAction {
public:
    using PressAction::PressAction;
    void start(std::string_view, std::string_view) override {
        if (auto a = app()) start_review_selection(*a);
    }
};

// The field hotkeys go on the field injector's queue, after any live text queued before them;
// without text delivery a thread of their own does the work. Neither blocks the caller.
class FieldJumpAction final : public PressAction {
public:
    FieldJumpAction(std::weak_ptr<shell::App> app, FieldJumpDirection direction)
        : PressAction(std::move(app)), direction_(direction) {}
    void start(std::string_view, std::string_view) override {
        auto a = app();
        if (!a) return;
        if (auto injector = ensure_field_injector(*a)) {
            queue_injector_hotkey_jump(*injector, direction_);
            return;
        }
        common::spawn_named("corvane-field-jump", kLogTarget, [a, d = direction_] { (void)jump_to_field(*a, d); })
            .detach();
    }

private:
    const FieldJumpDirection direction_;
};

class ClearFieldsAction final : public PressAction {
public:
    using PressAction::PressAction;
    void start(std::string_view, std::string_view) override {
        auto a = app();
        if (!a) return;
        if (auto injector = ensure_field_injector(*a)) {
            queue_injector_hotkey_clear(*injector);
            return;
        }
        common::spawn_named("corvane-field-clear", kLogTarget, [a] { (void)clear_remaining_fields(*a); }).detach();
    }
};

} // namespace

std::shared_ptr<const ActionMap> ActionMap::build(std::weak_ptr<shell::App> app) {
    auto map = std::make_shared<ActionMap>();
    auto& t = map->actions_;
    t.emplace("transcribe", std::make_shared<TranscribeAction>(app, false));
    t.emplace("transcribe_with_post_process", std::make_shared<TranscribeAction>(app, true));
    t.emplace("cancel", std::make_shared<CancelAction>(app));
    t.emplace("test", std::make_shared<TestAction>(app));
    t.emplace("cleanup_selection", std::make_shared<CleanupSelectionAction>(app));
    t.emplace("review_selection", std::make_shared<ReviewSelectionAction>(app));
    t.emplace("next_field", std::make_shared<FieldJumpAction>(app, FieldJumpDirection::next()));
    t.emplace("previous_field", std::make_shared<FieldJumpAction>(app, FieldJumpDirection::previous()));
    t.emplace("clear_fields", std::make_shared<ClearFieldsAction>(app));
    return map;
}

std::shared_ptr<ShortcutAction> ActionMap::find(std::string_view binding_id) const {
    auto it = actions_.find(binding_id);
    return it == actions_.end() ? nullptr : it->second;
}

std::vector<std::string> ActionMap::ids() const {
    std::vector<std::string> out;
    for (const auto& [id, _] : actions_) out.push_back(id);
    return out;
}

std::shared_ptr<const ActionMap> action_map(shell::App& app) {
    // One table per application even when two threads ask first at the same moment.
    static std::mutex build_mu;
    std::lock_guard lock(build_mu);
    if (auto map = app.try_state<ActionMap>()) return map;
    app.manage<ActionMap>(std::const_pointer_cast<ActionMap>(ActionMap::build(app.weak_from_this())));
    return app.try_state<ActionMap>();
}

ActionLookup action_lookup(std::weak_ptr<shell::App> app) {
    return [app](std::string_view binding_id) -> std::shared_ptr<ShortcutAction> {
        auto a = app.lock();
        if (!a) return nullptr;
        return action_map(*a)->find(binding_id);
    };
}

} // namespace corvane::actions
