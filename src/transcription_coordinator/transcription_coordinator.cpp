#include "transcription_coordinator/transcription_coordinator.h"

#include "common/log.h"
#include "common/overloaded.h"
#include "common/thread_pool.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

namespace corvane {

CoordinatorStateMachine::CoordinatorStateMachine(CoordinatorEnv env) : env_(std::move(env)) {
    if (!env_.clock) env_.clock = common::real_clock();
}

bool CoordinatorStateMachine::is_recording() const { return env_.is_recording && env_.is_recording(); }

void CoordinatorStateMachine::handle(const CoordinatorCommand& command) {
    std::visit(common::Overloaded{
                   [&](const CoordinatorCommand::Input& in) { in.is_pressed ? press(in) : release(in); },
                   [&](const CoordinatorCommand::Cancel& c) {
                       const bool processing = stage_ == Stage::Processing || stage_ == Stage::Delivering;
                       if (stage_ == Stage::Recording || (c.recording_was_active && !processing)) {
                           stage_ = Stage::Idle;
                           recording_binding_.clear();
                       }
                       // Nothing the user pressed during a cancelled delivery starts after it.
                       if (const auto dropped = take_kept_inputs(); !dropped.empty())
                           common::log::info(kLogTarget, "Cancel drops {} inputs kept for after the delivery", dropped.size());
                   },
                   [&](const CoordinatorCommand::ProcessingFinished&) { finish_processing(); },
                   [&](const CoordinatorCommand::DeliveryStarted&) {
                       if (stage_ == Stage::Processing) stage_ = Stage::Delivering;
                   },
               },
               command.value);
}

void CoordinatorStateMachine::press(const CoordinatorCommand::Input& in) {
    // The clock is read when the press is taken from the queue, not when the key went down.
    const auto now = env_.clock->now();
    if (last_press_) {
        auto since = now - *last_press_;
        if (since < common::Clock::Duration::zero()) since = common::Clock::Duration::zero();
        if (since < kDebounce) {
            common::log::debug(kLogTarget, "Debounced press for '{}'", in.binding_id);
            return;
        }
    }
    last_press_ = now;
    if (stage_ == Stage::Delivering) {
        common::log::debug(kLogTarget, "Press for '{}' while the text is delivered; handled once it is", in.binding_id);
        keep_for_after_delivery(in);
        return;
    }
    act_on_press(in);
}

bool CoordinatorStateMachine::press_kept() const {
    return std::any_of(after_delivery_.begin(), after_delivery_.end(), [](const auto& in) { return in.is_pressed; });
}

void CoordinatorStateMachine::keep_for_after_delivery(const CoordinatorCommand::Input& in) {
    const bool waited = press_kept();
    after_delivery_.push_back(in);
    if (!waited && press_kept() && env_.press_waiting) env_.press_waiting(true);
}

std::vector<CoordinatorCommand::Input> CoordinatorStateMachine::take_kept_inputs() {
    const bool waited = press_kept();
    auto kept = std::exchange(after_delivery_, {});
    if (waited && env_.press_waiting) env_.press_waiting(false);
    return kept;
}

void CoordinatorStateMachine::act_on_press(const CoordinatorCommand::Input& in) {
    if (in.push_to_talk) {
        if (stage_ == Stage::Idle) start_step(in.binding_id, in.hotkey_string);
    } else if (stage_ == Stage::Idle) {
        start_step(in.binding_id, in.hotkey_string);
    } else if (stage_ == Stage::Recording && recording_binding_ == in.binding_id) {
        stop_step(in.binding_id, in.hotkey_string);
    } else {
        common::log::debug(kLogTarget, "Ignoring press for '{}': pipeline busy", in.binding_id);
    }
}

void CoordinatorStateMachine::release(const CoordinatorCommand::Input& in) {
    if (stage_ == Stage::Delivering) {
        keep_for_after_delivery(in);
        return;
    }
    if (in.push_to_talk && stage_ == Stage::Recording && recording_binding_ == in.binding_id)
        stop_step(in.binding_id, in.hotkey_string);
}

// Back to Idle; then the inputs taken during the delivery act, in order (their presses passed the
// debounce when they came).
void CoordinatorStateMachine::finish_processing() {
    stage_ = Stage::Idle;
    recording_binding_.clear();
    for (const auto& in : take_kept_inputs()) in.is_pressed ? act_on_press(in) : release(in);
}

std::shared_ptr<actions::ShortcutAction> CoordinatorStateMachine::find_action(const std::string& binding) const {
    auto action = env_.action_for ? env_.action_for(binding) : nullptr;
    if (!action) common::log::warn(kLogTarget, "No action in ACTION_MAP for '{}'", binding);
    return action;
}

void CoordinatorStateMachine::start_step(const std::string& binding, const std::string& hotkey) {
    auto action = find_action(binding);
    if (!action) return;
    try {
        action->start(binding, hotkey);
    } catch (...) {
        // A failing action must not take the shortcuts down for the rest of the run: the stage
        // follows what the recorder says, as after any start.
        common::log::error(kLogTarget, "Start for '{}' failed unexpectedly; the coordinator goes on", binding);
    }
    if (is_recording()) {
        stage_ = Stage::Recording;
        recording_binding_ = binding;
    } else {
        common::log::debug(kLogTarget, "Start for '{}' did not begin recording; staying idle", binding);
    }
}

void CoordinatorStateMachine::stop_step(const std::string& binding, const std::string& hotkey) {
    auto action = find_action(binding);
    if (!action) return;
    try {
        action->stop(binding, hotkey);
    } catch (...) {
        // Whether the stop pipeline was started is unknown: stay Recording while the recorder still
        // records (the next press stops again), otherwise go idle so the next press can start.
        common::log::error(kLogTarget, "Stop for '{}' failed unexpectedly; the coordinator goes on", binding);
        if (!is_recording()) {
            stage_ = Stage::Idle;
            recording_binding_.clear();
        }
        return;
    }
    stage_ = Stage::Processing;
    recording_binding_.clear();
}

void run_coordinator_loop(common::Receiver<CoordinatorCommand> receiver, CoordinatorEnv env) {
    try {
        CoordinatorStateMachine machine(std::move(env));
        while (auto command = receiver.recv()) machine.handle(*command);
        common::log::debug(kLogTarget, "Transcription coordinator exited");
    } catch (...) {
        common::log::error(kLogTarget, "Transcription coordinator panicked: {}", "Any { .. }");
        receiver.close();
    }
}

common::Result<std::shared_ptr<TranscriptionCoordinator>> TranscriptionCoordinator::create(CoordinatorEnv env) {
    auto [tx, rx] = common::channel<CoordinatorCommand>();
    try {
        common::spawn_named("corvane-coordinator", kLogTarget, [rx = std::move(rx), env = std::move(env)]() mutable {
            run_coordinator_loop(std::move(rx), std::move(env));
        }).detach();
    } catch (const std::exception& e) {
        return common::err(fmt::format("failed to start the transcription coordinator thread: {}", e.what()));
    }
    return std::make_shared<TranscriptionCoordinator>(std::move(tx));
}

bool TranscriptionCoordinator::send(CoordinatorCommand command) const {
    if (sender_.send(std::move(command))) return true;
    common::log::warn(kLogTarget, "Transcription coordinator channel closed");
    return false;
}

void TranscriptionCoordinator::send_input(std::string_view binding_id, std::string_view hotkey_string,
                                          bool is_pressed, bool push_to_talk) const {
    send({CoordinatorCommand::Input{std::string(binding_id), std::string(hotkey_string), is_pressed, push_to_talk}});
}

void TranscriptionCoordinator::notify_processing_finished() const {
    send({CoordinatorCommand::ProcessingFinished{}});
}

void TranscriptionCoordinator::notify_delivery_started() const { send({CoordinatorCommand::DeliveryStarted{}}); }

void notify_coordinator_finished(const std::shared_ptr<TranscriptionCoordinator>& coordinator) {
    if (coordinator) coordinator->notify_processing_finished();
}

} // namespace corvane
