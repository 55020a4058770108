#pragma once
// The transcription coordinator: one long-lived thread that turns presses and releases of the two
// transcribe bindings (and toggles forwarded from a second launch) into starts and stops of a
// dictation. It debounces presses (30 ms), applies push-to-talk or toggle, refuses new dictations
// while the last one is still being processed, and runs the transcribe actions' start and stop on
// its own thread, so a dictation's start and stop never overlap. Everything reaches it as a
// CoordinatorCommand on one unbounded queue; senders never block.
//
// While a dictation's text is being delivered, presses and releases of the two bindings are kept
// and handled, in order, once the delivery has ended: the user's next dictation is never lost to
// the one that is still typing, and the user is told that it waits. A cancel drops them: nothing
// starts after a cancelled delivery.
#include "transcription_coordinator/shortcut_action.h"
#include "common/channel.h"
#include "common/clock.h"
#include "common/result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane {

struct CoordinatorCommand {
    // One press or release of one of the two transcribe bindings. hotkey_string is the shortcut as
    // delivered, or "CLI" for a second launch; push_to_talk is the mode applied to this input.
    struct Input {
        std::string binding_id;
        std::string hotkey_string;
        bool is_pressed = false;
        bool push_to_talk = false;
    };
    // Sent by the cancel path after it stopped the dictation.
    struct Cancel {
        bool recording_was_active = false;
    };
    // The stop pipeline of a dictation has ended, its delivery included.
    struct ProcessingFinished {};
    // The stop pipeline has the text and starts delivering it.
    struct DeliveryStarted {};

    std::variant<Input, Cancel, ProcessingFinished, DeliveryStarted> value;
};

// What the coordinator thread uses of the rest of the program.
struct CoordinatorEnv {
    // The action table; an empty function finds nothing.
    actions::ActionLookup action_for;
    // Whether the recording manager records; an empty function (no recording manager) is false.
    std::function<bool()> is_recording;
    // Monotonic time for the press debounce; the real clock when null.
    std::shared_ptr<common::Clock> clock;
    // Told (on the coordinator thread) when a press begins to wait for the delivery's end (true),
    // and when the presses that waited act or are dropped (false); an empty function: nobody.
    std::function<void(bool waiting)> press_waiting{};
};

// The coordinator's stages and rules, driven one command at a time. It lives on the coordinator
// thread; tests drive it directly.
class CoordinatorStateMachine {
public:
    // Delivering: the part of Processing in which the text is delivered.
    enum class Stage { Idle, Recording, Processing, Delivering };

    explicit CoordinatorStateMachine(CoordinatorEnv env);

    void handle(const CoordinatorCommand& command);

    Stage stage() const { return stage_; }
    // The binding that started the recording (empty unless Recording).
    const std::string& recording_binding() const { return recording_binding_; }

    // A press taken less than this after the last accepted press is dropped.
    static constexpr std::chrono::milliseconds kDebounce{30};

private:
    void press(const CoordinatorCommand::Input& in);
    void act_on_press(const CoordinatorCommand::Input& in);
    void release(const CoordinatorCommand::Input& in);
    void finish_processing();
    void keep_for_after_delivery(const CoordinatorCommand::Input& in);
    // Takes the inputs kept during the delivery; the user is told that no press waits any more.
    std::vector<CoordinatorCommand::Input> take_kept_inputs();
    bool press_kept() const;
    void start_step(const std::string& binding, const std::string& hotkey);
    void stop_step(const std::string& binding, const std::string& hotkey);
    bool is_recording() const;
    std::shared_ptr<actions::ShortcutAction> find_action(const std::string& binding) const;

    CoordinatorEnv env_;
    Stage stage_ = Stage::Idle;
    std::string recording_binding_;
    std::optional<common::Clock::Instant> last_press_;
    std::vector<CoordinatorCommand::Input> after_delivery_; // inputs taken while Delivering, in order
};

// The shared handle: the sending end of the coordinator's queue. Registered once as application
// state; the thread ends when every handle is gone.
class TranscriptionCoordinator {
public:
    // Creates the queue and starts the coordinator thread (detached, never joined). Fails only when
    // the thread cannot be started.
    static common::Result<std::shared_ptr<TranscriptionCoordinator>> create(CoordinatorEnv env);

    void send_input(std::string_view binding_id, std::string_view hotkey_string, bool is_pressed,
                    bool push_to_talk) const;
    void notify_processing_finished() const;
    void notify_delivery_started() const;
    // Puts one command on the queue; false (with the warning "Transcription coordinator channel
    // closed") when the coordinator thread has ended.
    bool send(CoordinatorCommand command) const;

    explicit TranscriptionCoordinator(common::Sender<CoordinatorCommand> sender) : sender_(std::move(sender)) {}

private:
    common::Sender<CoordinatorCommand> sender_;
};

// The release action of the stop pipeline's guard: ProcessingFinished when a coordinator exists.
void notify_coordinator_finished(const std::shared_ptr<TranscriptionCoordinator>& coordinator);

// The coordinator thread's body (exposed for tests that run it on a thread of their own).
void run_coordinator_loop(common::Receiver<CoordinatorCommand> receiver, CoordinatorEnv env);

} // namespace corvane
