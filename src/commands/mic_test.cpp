#include "commands/mic_test.h"

#include "commands/audio.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "managers/audio/audio_recording_manager.h"

#include <thread>

namespace corvane::commands {
namespace {
}

common::Status start_mic_test(const std::shared_ptr<MicTestState>& state, AudioRecordingManager& manager,
                              const AudioEnv& env) {
    if (manager.is_recording()) return common::err("recording");
    end_mic_test(*state, env);
    const std::uint64_t id = state->test_id.fetch_add(1) + 1;
    auto settings = env.settings();
    auto device = resolve_input_device(*env.host, manager.device_cache(), settings, lid_is_closed);
    if (!device) return std::unexpected(device.error());
    auto recorder = std::make_unique<audio_toolkit::AudioRecorder>(env.host, state->timings);
    recorder->with_level_callback([env](std::vector<float> levels) { emit_mic_test_level(env, std::move(levels)); });
    if (auto r = recorder->open(*device); !r) return common::err(r.error().message);
    {
        std::lock_guard l(state->mu);
        state->recorder = std::move(recorder);
    }
    common::spawn_named("corvane-mic-test", kLogTarget, [state, env, id] {
        try {
            mic_test_auto_stop(state, env, id);
        } catch (const std::exception& e) {
            common::log::error(kLogTarget, "microphone test auto-stop failed: {}", e.what());
        }
    }).detach();
    return {};
}

void stop_mic_test(MicTestState& state, const AudioEnv& env) {
    state.test_id.fetch_add(1);
    end_mic_test(state, env);
}

void end_mic_test(MicTestState& state, const AudioEnv& env) {
    std::unique_ptr<audio_toolkit::AudioRecorder> recorder;
    {
        std::lock_guard l(state.mu);
        recorder = std::move(state.recorder);
    }
    if (!recorder) return;
    recorder->close();
    if (env.emitter) {
        try {
            env.emitter->emit_to("main", "mic-test-ended", nullptr);
        } catch (...) {
        }
    }
}

void mic_test_auto_stop(const std::shared_ptr<MicTestState>& state, const AudioEnv& env, std::uint64_t test_id) {
    env.time().sleep_for(state->auto_stop_after);
    if (state->test_id.load() == test_id) end_mic_test(*state, env);
}

common::Status start_microphone_test(ipc::State<AudioRecordingManager> recorder, ipc::State<MicTestState> state) {
    return start_mic_test(state.shared(), *recorder, recorder->env());
}

void stop_microphone_test(ipc::State<MicTestState> state, ipc::State<AudioRecordingManager> recorder) {
    stop_mic_test(*state, recorder->env());
}

} // namespace corvane::commands
