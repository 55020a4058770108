#include "actions/selection_check.h"

#include "shell/app_clock.h"
#include "windows/overlay.h"
#include "shortcut/cancel_shortcut.h"

#include <array>

namespace corvane {
namespace {

// The running check of each kind. Lock order: the registry's lock, then a check's own.
struct Registry {
    std::mutex mu;
    std::array<std::shared_ptr<SelectionCheck::State>, 2> running;
};
Registry& registry() {
    static Registry r;
    return r;
}

std::size_t slot(SelectionCheckKind kind) { return kind == SelectionCheckKind::Review ? 0 : 1; }

// The delayed step: says "checking" on the overlay unless the check has ended or was cancelled.
void show_checking(shell::App& app, const std::shared_ptr<SelectionCheck::State>& state) {
    std::lock_guard l(state->mu);
    if (state->ended || state->token.is_cancelled()) return;
    state->shown_as = show_checking_overlay(app);
}

} // namespace

SelectionCheck::SelectionCheck(shell::App& app, SelectionCheckKind kind)
    : app_(app), kind_(kind), state_(std::make_shared<State>()) {
    {
        auto& r = registry();
        std::lock_guard l(r.mu);
        r.running[slot(kind)] = state_;
    }
    register_cancel_shortcut(app);
    run_after(app, kCheckingShownAfter, [state = state_](shell::App& a) { show_checking(a, state); });
}

SelectionCheck::~SelectionCheck() {
    {
        auto& r = registry();
        std::lock_guard l(r.mu);
        if (r.running[slot(kind_)] == state_) r.running[slot(kind_)].reset();
    }
    std::optional<std::uint64_t> shown;
    {
        std::lock_guard l(state_->mu);
        state_->ended = true;
        shown = state_->shown_as;
    }
    unregister_cancel_shortcut(app_);
    if (shown) hide_checking_overlay(app_, *shown);
}

bool selection_check_running() {
    auto& r = registry();
    std::lock_guard l(r.mu);
    return r.running[0] || r.running[1];
}

bool cancel_selection_check(SelectionCheckKind kind) {
    auto& r = registry();
    std::lock_guard l(r.mu);
    const auto& state = r.running[slot(kind)];
    if (!state) return false;
    state->token.cancel();
    return true;
}

void cancel_selection_checks() {
    cancel_selection_check(SelectionCheckKind::Review);
    cancel_selection_check(SelectionCheckKind::Cleanup);
}

} // namespace corvane
