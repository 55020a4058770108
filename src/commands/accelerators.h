#pragma once
// The accelerator commands of the advanced settings page: the three setters store the choice and
// make the next model kickoff load the model again (a loaded model stays as it is), and the list of
// choices the page offers.
#include "common/result.h"
#include "ipc/command.h"
#include "ipc/settings_types.h"
#include "managers/transcription/accelerators.h"

#include <functional>

namespace corvane {
class TranscriptionManager;
}

namespace corvane::commands {

common::Status change_transcribe_accelerator_setting(TranscribeAcceleratorSetting accelerator,
                                                     ipc::State<TranscriptionManager> transcription);
common::Status change_ort_accelerator_setting(OrtAcceleratorSetting accelerator,
                                              ipc::State<TranscriptionManager> transcription);
common::Status change_transcribe_gpu_device(std::int32_t device, ipc::State<TranscriptionManager> transcription);

// Runs `build` on the blocking pool and waits for it (the caller is a task); a failure of the work
// is thrown again, and the command frame answers it as "get_available_accelerators panicked: {}".
AvailableAccelerators available_accelerators_from(const std::function<AvailableAccelerators()>& build);
AvailableAccelerators get_available_accelerators();

} // namespace corvane::commands

VEMTRA_IPC_RECORD(corvane::GpuDeviceOption, id, name, total_vram_mb)
VEMTRA_IPC_RECORD(corvane::AvailableAccelerators, transcribe, ort, gpu_devices)
