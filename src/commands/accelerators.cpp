#include "commands/accelerators.h"

#include "common/thread_pool.h"
#include "managers/transcription/transcription_manager.h"

namespace corvane::commands {

common::Status change_transcribe_accelerator_setting(TranscribeAcceleratorSetting accelerator,
                                                     ipc::State<TranscriptionManager> transcription) {
    if (auto st = save_settings([&](AppSettings& s) { s.transcribe_accelerator = accelerator; }); !st) return st;
    transcription->request_reload();
    return {};
}

common::Status change_ort_accelerator_setting(OrtAcceleratorSetting accelerator,
                                              ipc::State<TranscriptionManager> transcription) {
    if (auto st = save_settings([&](AppSettings& s) { s.ort_accelerator = accelerator; }); !st) return st;
    transcription->request_reload();
    return {};
}

common::Status change_transcribe_gpu_device(std::int32_t device, ipc::State<TranscriptionManager> transcription) {
    if (auto st = save_settings([&](AppSettings& s) { s.transcribe_gpu_device = device; }); !st) return st;
    transcription->request_reload();
    return {};
}

AvailableAccelerators available_accelerators_from(const std::function<AvailableAccelerators()>& build) {
    return common::blocking_pool().spawn([build] { return build(); }).get();
}

AvailableAccelerators get_available_accelerators() { return available_accelerators_from(build_available_accelerators); }

} // namespace corvane::commands
