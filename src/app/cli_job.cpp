#include "app/cli_job.h"

#include "audio_toolkit/audio/wav_reader.h"
#include "common/debug_fmt.h"
#include "common/json_out.h"
#include "commands/models.h"
#include "common/unicode.h"
#include "managers/transcription/transcription_manager.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

namespace corvane {
namespace {

void write(std::FILE* f, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), f);
}

std::uint64_t elapsed_ms(common::Clock::Instant from, common::Clock::Instant to) {
    if (to < from) return 0;
    return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

common::ojson finite_or_null(double v) { return std::isfinite(v) ? common::ojson(v) : common::ojson(nullptr); }

// Texts from outside (model files, the native library, file names) go to the terminal with their
// control characters escaped, so a model cannot send escape sequences to it.
std::string shown(std::string_view text) { return common::escape_controls(text); }

int transcribe_stage(const CliJobOptions& options, const CliJobEnv& env) {
    const auto& path = *options.transcribe_file;
    const auto clock = env.clock ? env.clock : common::real_clock();

    // Opened once and read whole: a FIFO or a pipe has one writer and one pass.
    auto wav = audio_toolkit::read_wav(path);
    if (!wav) {
        write(env.err, fmt::format("error: cannot open {}: {}\n", shown(path.string()), shown(wav.error())));
        return 2;
    }
    const auto& format = wav->format;
    if (format.sample_rate != 16000 || format.channels != 1 || format.bits_per_sample != 16 || format.is_float) {
        write(env.err, fmt::format("error: expected 16 kHz mono 16-bit PCM WAV, got {} Hz / {} ch / {}-bit {}\n",
                                   format.sample_rate, format.channels, format.bits_per_sample,
                                   format.is_float ? "Float" : "Int"));
        return 2;
    }
    auto samples = audio_toolkit::wav_samples(*wav);
    if (!samples) {
        write(env.err, fmt::format("error: failed to read {}: {}\n", shown(path.string()), shown(samples.error())));
        return 2;
    }
    if (samples->empty()) {
        write(env.err, fmt::format("error: no audio in {}\n", shown(path.string())));
        return 1;
    }
    const double audio_secs = double(samples->size()) / 16000.0;

    const std::string model_id = options.model ? *options.model : env.settings().selected_model;
    if (model_id.empty()) {
        write(env.err, "error: no model selected (pass --model or pick one in the app)\n");
        return 2;
    }
    const std::string device =
        options.device_index ? fmt::format("index {}", *options.device_index) : std::string("settings");

    auto& manager = *env.transcription;
    const auto load_start = clock->now();
    if (auto r = manager.load_model(model_id, options.device_index); !r) {
        write(env.err, fmt::format("error: load_model('{}') failed: {}\n", shown(model_id), shown(r.error())));
        return 1;
    }
    const auto load_ms = elapsed_ms(load_start, clock->now());
    const auto backend = manager.bound_backend();

    const std::uint64_t runs = options.repeat ? std::max<std::uint64_t>(*options.repeat, 1) : 1;
    std::vector<std::uint64_t> run_ms;
    std::string text;
    for (std::uint64_t run = 1; run <= runs; ++run) {
        if (!manager.is_model_loaded()) {
            if (auto r = manager.load_model(model_id, options.device_index); !r) {
                write(env.err, fmt::format("error: reload before run {} failed: {}\n", run, shown(r.error())));
                return 1;
            }
        }
        const auto start = clock->now();
        auto result = manager.transcribe(*samples); // a fresh copy per run, inside the timing
        const auto ms = elapsed_ms(start, clock->now());
        if (!result) {
            write(env.err, fmt::format("error: transcribe failed: {}\n", shown(result.error())));
            return 1;
        }
        run_ms.push_back(ms);
        text = std::move(*result);
    }
    const auto best_ms = *std::min_element(run_ms.begin(), run_ms.end());
    const double rtf = best_ms == 0 ? 0.0 : audio_secs / (double(best_ms) / 1000.0);

    if (options.json) {
        common::ojson j = common::ojson::object();
        j["audio_secs"] = finite_or_null(audio_secs);
        j["best_ms"] = best_ms;
        j["bound_backend"] = common::json_opt(backend);
        j["device"] = device;
        j["load_ms"] = load_ms;
        j["model"] = model_id;
        j["rtf"] = finite_or_null(rtf);
        j["text"] = text;
        j["transcribe_ms"] = run_ms;
        write(env.out, common::dump_compact(j) + "\n");
    } else {
        write(env.out, fmt::format("model={} device={} backend={} audio={:.2f}s load={}ms best={}ms rtf={:.2f}x\n",
                                   shown(model_id), device, shown(backend.value_or("?")), audio_secs, load_ms, best_ms,
                                   rtf));
        write(env.out, fmt::format("text: {}\n", shown(text)));
    }
    return 0;
}

} // namespace

std::string format_device_list(const std::vector<CliDevice>& devices) {
    if (devices.empty()) return "No kestrune-native compute devices registered.\n";
    std::string out = "kestrune-native compute devices:\n";
    for (const auto& d : devices)
        out += fmt::format("  index={} kind={} name={} vram={}MB\n", d.index ? fmt::format("{}", *d.index) : "-",
                           shown(d.kind), shown(d.name), d.memory / 1048576);
    return out;
}

std::string format_model_list(const std::vector<ModelInfo>& models) {
    if (models.empty()) return "No models available.\n";
    std::size_t width = 0;
    for (const auto& m : models) width = std::max(width, shown(m.id).size());
    std::string out = "Available models (\u2713 = installed):\n";
    for (const auto& m : models) {
        const auto id = shown(m.id);
        out += "  ";
        out += m.is_downloaded ? "\u2713" : " ";
        out += "  ";
        out += id;
        out.append(width - std::min(width, common::char_count(id)), ' ');
        out += "  ";
        out += shown(m.name);
        if (m.is_recommended) out += "  [recommended]";
        if (!m.is_runnable) out += "  *";
        out += "\n";
    }
    if (std::any_of(models.begin(), models.end(), [](const ModelInfo& m) { return !m.is_runnable; }))
        out += "\n* Cannot run here: needs a speech engine that this build does not include.\n";
    return out;
}

namespace {
int run_stages(const CliJobOptions& options, const CliJobEnv& env) {
    if (options.list_devices) {
        write(env.out, format_device_list(env.list_devices ? env.list_devices() : std::vector<CliDevice>{}));
        if (!options.transcribe_file) return 0;
    }
    if (options.list_models) {
        const auto models = env.available_models();
        if (options.json) {
            common::ojson list = common::ojson::array();
            try {
                for (const auto& m : models) list.push_back(ipc::encode(m));
                write(env.out, list.dump(2) + "\n");
            } catch (const std::exception& e) {
                write(env.err, fmt::format("error: failed to serialize models: {}\n", e.what()));
                return 1;
            }
        } else {
            write(env.out, format_model_list(models));
        }
        if (!options.transcribe_file) return 0;
    }
    if (options.transcribe_file) return transcribe_stage(options, env);
    return 0;
}
} // namespace

int run_cli_job(const CliJobOptions& options, const CliJobEnv& env) {
    try {
        return run_stages(options, env);
    } catch (const std::exception& e) {
        write(env.err, fmt::format("error: {}\n", e.what()));
        return 1;
    }
}

} // namespace corvane
