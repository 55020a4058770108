#pragma once
// The headless command-line job: lists the native library's compute devices, lists the speech
// models, or transcribes one WAV file through the same batch path a dictation uses, then reports
// the text with timings (or JSON) and answers an exit code: 0 success, 2 a problem with the input,
// 1 a failure of the engine side.
#include "common/clock.h"
#include "catalog/model_info.h"
#include "settings/settings.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

class TranscriptionManager;

// The command-line options the job reads.
struct CliJobOptions {
    bool list_devices = false;
    bool list_models = false;
    std::optional<std::filesystem::path> transcribe_file;
    std::optional<std::string> model;
    std::optional<std::uint64_t> device_index;
    std::optional<std::uint64_t> repeat;
    bool json = false;
};

// One compute device as the device list prints it.
struct CliDevice {
    std::optional<std::uint32_t> index;
    std::string kind;         // the back end's kind text ("cpu", "cuda", ...)
    std::string name;         // the description, or the name when it is empty
    std::uint64_t memory = 0; // total memory in bytes
};

struct CliJobEnv {
    std::function<std::vector<CliDevice>()> list_devices;
    std::function<std::vector<ModelInfo>()> available_models;
    std::function<AppSettings()> settings;
    std::shared_ptr<TranscriptionManager> transcription;
    std::shared_ptr<common::Clock> clock; // the real clock when null
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

int run_cli_job(const CliJobOptions& options, const CliJobEnv& env);

// The texts the job writes, for the stages that need no engine. The model list marks the models
// this build cannot run with "*" and a footnote.
std::string format_device_list(const std::vector<CliDevice>& devices);
std::string format_model_list(const std::vector<ModelInfo>& models);

} // namespace corvane
