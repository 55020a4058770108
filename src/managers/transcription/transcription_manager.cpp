#include "managers/transcription/transcription_manager.h"

#include "audio_toolkit/text.h"

#include "common/log.h"
#include "common/redact.h"
#include "common/thread_pool.h"
#include "common/unicode.h"
#include "common/debug_fmt.h"
#include "kestrune/native/devices.h"
#include "kestrune/onnx/engine_error.h"
#include "managers/transcription/backend_choice.h"
#include "managers/transcription/language_options.h"
#include "managers/model/discovery.h"
#include "managers/model/model_manager.h"
#include "shell/events.h"

#include <exception>

namespace corvane {
namespace {

using Ms = std::chrono::milliseconds;

std::uint64_t whole_ms(common::Clock::Duration d) {
    return d.count() < 0 ? 0 : std::uint64_t(std::chrono::duration_cast<Ms>(d).count());
}

std::string_view transcribe_accelerator_log_name(TranscribeAcceleratorSetting a) {
    switch (a) {
    case TranscribeAcceleratorSetting::Auto: return "Auto";
    case TranscribeAcceleratorSetting::Cpu: return "Cpu";
    case TranscribeAcceleratorSetting::Gpu: return "Gpu";
    }
    return "Auto";
}

// The idle limit in seconds; none for never and immediately.
std::optional<std::uint64_t> idle_limit_secs(ModelUnloadTimeout t) {
    switch (t) {
    case ModelUnloadTimeout::Min2: return 120;
    case ModelUnloadTimeout::Min5: return 300;
    case ModelUnloadTimeout::Min10: return 600;
    case ModelUnloadTimeout::Min15: return 900;
    case ModelUnloadTimeout::Hour1: return 3600;
    case ModelUnloadTimeout::Sec15: return 15;
    case ModelUnloadTimeout::Never:
    case ModelUnloadTimeout::Immediately: return std::nullopt;
    }
    return std::nullopt;
}

bool path_exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

class ManagerModels final : public TranscriptionModels {
public:
    explicit ManagerModels(std::shared_ptr<ModelManager> m) : m_(std::move(m)) {}
    std::optional<ModelInfo> get_model_info(std::string_view id) override { return m_->get_model_info(id); }
    std::optional<std::filesystem::path> bundled_model_path(std::string_view id) override {
        return m_->bundled_model_path(id);
    }
    std::filesystem::path models_dir() override { return m_->models_dir(); }
    std::optional<std::filesystem::path> find_in_hub_cache(std::string_view repo, std::string_view revision,
                                                           std::string_view filename) override {
        if (!m_->hub_cache_dir()) return std::nullopt;
        return corvane::find_in_hub_cache(*m_->hub_cache_dir(), repo, revision, filename);
    }
    void update_model_capabilities(std::string_view id, bool streaming, bool translation, bool detection,
                                   std::vector<std::string> languages) override {
        m_->update_model_capabilities(id, streaming, translation, detection, std::move(languages));
    }

private:
    std::shared_ptr<ModelManager> m_;
};

} // namespace

std::string panic_message(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (const std::string& s) {
        return s;
    } catch (const char* s) {
        return s;
    } catch (...) {
    }
    return "unknown panic";
}

std::shared_ptr<TranscriptionModels> model_manager_models(std::shared_ptr<ModelManager> manager) {
    return std::make_shared<ManagerModels>(std::move(manager));
}

// ---- construction and teardown ----------------------------------------------------------------

TranscriptionManager::TranscriptionManager(std::shared_ptr<TranscriptionModels> models, TranscriptionEnv env)
    : model_manager_(std::move(models)), env_(std::move(env)), idle_watcher_(std::make_shared<WatcherState>()) {
    if (!env_.clock) env_.clock = common::real_clock();
    if (!env_.clean_text) env_.clean_text = clean_transcript_text;
    if (!env_.onnx_loader) env_.onnx_loader = kestrune::load_onnx_engine;
    if (!env_.live_typing) env_.live_typing = std::make_shared<LiveTyping>();
    last_activity_ms_.store(now_ms());
}

common::Result<std::shared_ptr<TranscriptionManager>> TranscriptionManager::create(
    std::shared_ptr<TranscriptionModels> models, TranscriptionEnv env) {
    auto manager = std::make_shared<TranscriptionManager>(std::move(models), std::move(env));
    if (manager->env_.start_idle_watcher) {
        try {
            manager->start_idle_watcher();
        } catch (const std::exception& e) {
            return common::err(fmt::format("failed to start the idle watcher thread: {}", e.what()));
        }
    }
    return manager;
}

void TranscriptionManager::start_idle_watcher() {
    // The watcher holds a weak handle, so it does not keep the manager alive.
    std::weak_ptr<TranscriptionManager> weak = weak_from_this();
    auto state = idle_watcher_;
    auto clock = env_.clock;
    auto tick = env_.idle_tick;
    std::thread t = common::spawn_named("corvane-idle-watcher", kLogTarget, [weak, state, clock, tick] {
        try {
            common::log::debug(kLogTarget, "Idle watcher thread started");
            std::unique_lock lock(state->mu);
            while (!state->shutdown) {
                clock->wait_for(state->cv, lock, tick, [&] { return state->shutdown; });
                if (state->shutdown) break;
                lock.unlock();
                if (auto manager = weak.lock()) manager->idle_watcher_tick();
                lock.lock();
            }
            common::log::debug(kLogTarget, "Idle watcher thread shutting down gracefully");
        } catch (...) {
            common::log::error(kLogTarget, "Idle watcher thread panicked: {}", panic_message(std::current_exception()));
        }
    });
    std::lock_guard l(idle_watcher_handle_mu_);
    idle_watcher_handle_ = std::move(t);
}

TranscriptionManager::~TranscriptionManager() {
    {
        std::lock_guard l(idle_watcher_->mu);
        idle_watcher_->shutdown = true;
    }
    idle_watcher_->cv.notify_all();
    std::optional<std::thread> handle;
    {
        std::lock_guard l(idle_watcher_handle_mu_);
        handle = std::move(idle_watcher_handle_);
    }
    if (!handle || !handle->joinable()) return;
    if (handle->get_id() == std::this_thread::get_id()) {
        // The watcher itself held the last handle during a tick: it sees the flag when it returns.
        handle->detach();
        return;
    }
    try {
        handle->join();
        common::log::debug(kLogTarget, "Idle watcher thread joined successfully");
    } catch (const std::exception& e) {
        common::log::warn(kLogTarget, "Failed to join idle watcher thread: {}", e.what());
    }
}

void TranscriptionManager::emit_state(const ModelStateEvent& event) {
    if (env_.events) emit_model_state(*env_.events, event);
}

std::uint64_t TranscriptionManager::now_ms() const {
    auto since = env_.clock->system_now().time_since_epoch();
    return whole_ms(std::chrono::duration_cast<common::Clock::Duration>(since));
}

// ---- the engine slot ----------------------------------------------------------------------------

TranscriptionManager::EngineGuard TranscriptionManager::lock_engine() { return EngineGuard(slot_mu_, engine_); }

bool TranscriptionManager::is_model_loaded() {
    std::lock_guard l(slot_mu_);
    return engine_.has_value() || engine_stream_holder_.load() != 0;
}

std::optional<std::string> TranscriptionManager::get_current_model() {
    std::lock_guard l(slot_mu_);
    return current_model_id_;
}

std::optional<std::string> TranscriptionManager::bound_backend() {
    std::lock_guard l(slot_mu_);
    if (!engine_) return std::nullopt;
    if (engine_->engine.native) return engine_->engine.native->model()->backend();
    return std::string("onnx");
}

void TranscriptionManager::unload_model() {
    const auto start = env_.clock->now();
    common::log::debug(kLogTarget, "Starting to unload model");
    std::optional<EngineSlot> released;
    {
        std::lock_guard l(slot_mu_);
        released = std::move(engine_);
        engine_.reset();
        current_model_id_.reset();
    }
    released.reset(); // the engine's resources go now, outside the lock
    emit_state({"unloaded", std::nullopt, std::nullopt, std::nullopt});
    common::log::debug(kLogTarget, "Model unloaded manually (took {}ms)", whole_ms(env_.clock->now() - start));
}

void TranscriptionManager::unload_if_immediate(std::string_view reason) {
    if (settings().model_unload_timeout == ModelUnloadTimeout::Immediately && is_model_loaded()) {
        common::log::info(kLogTarget, "Immediately unloading model after {}", reason);
        unload_model();
    }
}

void TranscriptionManager::unload_other_model(std::string_view model_id) {
    bool other = false;
    {
        std::lock_guard l(slot_mu_);
        other = current_model_id_ && *current_model_id_ != model_id;
    }
    if (other) unload_model();
}

void TranscriptionManager::restore_engine(EngineSlot taken) {
    std::optional<EngineSlot> released;
    bool stale = false;
    {
        // The id check and the put-back happen under one lock, so an unload or a load in between
        // can never leave an engine in the slot without its model id.
        std::lock_guard l(slot_mu_);
        if (current_model_id_ && *current_model_id_ == taken.model_id)
            released = std::exchange(engine_, std::move(taken));
        else
            stale = true;
    }
    if (stale)
        common::log::info(kLogTarget, "Model changed/unloaded during transcription; dropping stale engine (was '{}')",
                          taken.model_id);
    // `released` (an engine loaded meanwhile under the same id) and a stale `taken` go here,
    // outside the lock.
}

// ---- loading ------------------------------------------------------------------------------------

bool TranscriptionManager::is_loading() {
    std::lock_guard l(loading_mu_);
    return is_loading_;
}

void TranscriptionManager::finish_loading() {
    {
        std::lock_guard l(loading_mu_);
        is_loading_ = false;
    }
    loading_done_.notify_all();
}

bool TranscriptionManager::try_begin_loading() {
    std::lock_guard l(loading_mu_);
    if (is_loading_) return false;
    is_loading_ = true;
    return true;
}

void TranscriptionManager::initiate_model_load() {
    std::unique_lock l(loading_mu_);
    if (is_loading_) return;
    const bool reload = reload_pending_.load();
    if (!reload) {
        const auto selected = settings().selected_model;
        std::lock_guard sl(slot_mu_);
        const bool loaded = engine_.has_value() || engine_stream_holder_.load() != 0;
        if (loaded && (!current_model_id_ || *current_model_id_ == selected)) return;
        if (loaded)
            common::log::info(kLogTarget, "Loaded model '{}' is not the selected model '{}'; loading the selection",
                              *current_model_id_, selected);
    }
    is_loading_ = true;
    try {
        common::spawn_named("corvane-model-load", kLogTarget,
                            [self = shared_from_this(), reload] { self->load_selected_model(reload); })
            .detach();
    } catch (const std::exception& e) {
        // Nobody may wait for a load that never runs.
        is_loading_ = false;
        l.unlock();
        loading_done_.notify_all();
        common::log::error(kLogTarget, "Failed to load model: could not start the load thread: {}", e.what());
    }
}

void TranscriptionManager::load_selected_model(bool for_reload) {
    try {
        if (for_reload) reload_pending_.store(false);
        const auto s = settings();
        if (auto r = load_model(s.selected_model); !r)
            common::log::error(kLogTarget, "Failed to load model: {}", r.error());
    } catch (...) {
        common::log::error(kLogTarget, "Failed to load model: {}", panic_message(std::current_exception()));
    }
    finish_loading();
}

common::Result<std::filesystem::path> TranscriptionManager::resolve_model_path(std::string_view model_id) {
    auto info = model_manager_->get_model_info(model_id);
    if (!info) return common::err(fmt::format("Model not found: {}", model_id));
    if (!info->is_downloaded) return common::err(fmt::format("Model not available: {}", model_id));
    if (info->is_downloading) return common::err(fmt::format("Model is currently downloading: {}", model_id));
    if (auto bundled = model_manager_->bundled_model_path(model_id)) return *bundled;
    if (const auto* hub = info->source.hugging_face()) {
        if (auto p = model_manager_->find_in_hub_cache(hub->repo_id, hub->revision, info->filename)) return *p;
        return common::err(fmt::format("Complete model file not found in HF cache: {}", model_id));
    }
    const auto dir = model_manager_->models_dir();
    const auto path = dir / info->filename;
    const auto partial = dir / (info->filename + ".partial");
    std::error_code ec;
    if (info->is_directory) {
        if (!std::filesystem::is_directory(path, ec) || path_exists(partial))
            return common::err(fmt::format("Complete model directory not found: {}", model_id));
    } else if (!path_exists(path) || path_exists(partial)) {
        return common::err(fmt::format("Complete model file not found: {}", model_id));
    }
    return path;
}

common::Result<LoadedEngine> TranscriptionManager::build_native_engine(const ModelInfo& info,
                                                                       const std::filesystem::path& path,
                                                                       std::optional<std::uint64_t> device_index) {
    namespace native = kestrune::native;
    NativeBackendChoice choice;
    if (device_index) {
        auto resolved = resolve_device_index(*device_index, native::list_backend_devices());
        if (!resolved) return std::unexpected(resolved.error());
        choice = *resolved;
    } else {
        const auto s = settings();
        choice.kind = requested_backend_kind(s.transcribe_accelerator, native::backend_available);
        choice.device_index = validated_gpu_device(s.transcribe_accelerator, s.transcribe_gpu_device,
                                                   native::list_backend_devices());
    }
    auto model = native::NativeModel::load(path, native_backend_code(choice.kind), choice.device_index);
    if (!model) return common::err(engine_load_failure_message(info.engine_type, info.id, model.error().text()));
    const auto backend = (*model)->backend();
    auto session = native::NativeSession::create(*model);
    if (!session) return common::err(native_session_failure_message(info.id, session.error().text()));
    native::NativeCapabilities caps;
    if (auto c = (*model)->capabilities()) {
        caps = std::move(*c);
        model_manager_->update_model_capabilities(info.id, caps.supports_streaming, caps.supports_translate,
                                                  caps.supports_language_detect, caps.languages);
    } else {
        common::log::warn(kLogTarget, "Could not read the capabilities of model '{}': {}", info.id, c.error().text());
    }
    common::log::info(kLogTarget,
                      "Loaded {} model '{}' (requested {}, gpu_device {}, bound backend '{}', supports_streaming={}, "
                      "supports_translate={}, supports_language_detect={})",
                      (*model)->arch(), info.id, native_backend_kind_name(choice.kind), choice.device_index, backend,
                      caps.supports_streaming, caps.supports_translate, caps.supports_language_detect);
    LoadedEngine engine;
    engine.type = EngineType::TranscribeCpp;
    engine.native = std::move(*session);
    return engine;
}

common::Result<LoadedEngine> TranscriptionManager::build_engine(const ModelInfo& info, const std::filesystem::path& path,
                                                                std::optional<std::uint64_t> device_index) {
    try {
        const auto& family = engine_family(info.engine_type);
        if (family.native()) return build_native_engine(info, path, device_index);
        auto engine = env_.onnx_loader(*family.onnx, path);
        if (!engine)
            return common::err(engine_load_failure_message(info.engine_type, info.id, engine.error().to_string()));
        LoadedEngine loaded;
        loaded.type = info.engine_type;
        loaded.onnx = std::move(*engine);
        return loaded;
    } catch (...) {
        return common::err(
            engine_load_failure_message(info.engine_type, info.id, panic_message(std::current_exception())));
    }
}

common::Status TranscriptionManager::load_model(std::string_view model_id, std::optional<std::uint64_t> device_index) {
    apply_accelerator_settings();
    const auto start = env_.clock->now();
    const std::string id(model_id);
    common::log::debug(kLogTarget, "Starting to load model: {}", id);
    emit_state({"loading_started", id, std::nullopt, std::nullopt});
    // Every attempt ends with a terminal event, so no front end waits for a load forever.
    auto fail = [&](std::optional<std::string> name, std::string message) -> common::Status {
        emit_state({"loading_failed", id, std::move(name), message});
        return common::err(std::move(message));
    };

    auto info = model_manager_->get_model_info(id);
    if (!info) return fail(std::nullopt, fmt::format("Model not found: {}", id));
    if (!info->is_downloaded) return fail(info->name, "Model not downloaded");
    auto path = resolve_model_path(id);
    if (!path) return fail(info->name, path.error());

    // The previous engine goes before the new one is built, so two models never share memory.
    std::optional<EngineSlot> previous;
    {
        std::lock_guard l(slot_mu_);
        previous = std::move(engine_);
        engine_.reset();
        current_model_id_.reset();
    }
    previous.reset();

    auto engine = build_engine(*info, *path, device_index);
    if (!engine) return fail(info->name, engine.error());
    {
        std::lock_guard l(slot_mu_);
        previous = std::exchange(engine_, EngineSlot{id, std::move(*engine)});
        current_model_id_ = id;
    }
    previous.reset(); // a concurrent load that finished first
    touch_last_activity();
    emit_state({"loading_completed", id, info->name, std::nullopt});
    common::log::debug(kLogTarget, "Successfully loaded transcription model: {} (took {}ms)", id,
                       whole_ms(env_.clock->now() - start));
    return {};
}

void TranscriptionManager::apply_accelerator_settings() {
    const auto s = settings();
    common::log::info(kLogTarget, "transcribe.cpp accelerator preference: {} (applied on next model load)",
                      transcribe_accelerator_log_name(s.transcribe_accelerator));
    const auto ort = static_cast<kestrune::OrtAccelerator>(static_cast<std::uint8_t>(s.ort_accelerator));
    kestrune::set_ort_accelerator(ort);
    common::log::info(kLogTarget, "ORT accelerator set to: {}", kestrune::fmt_ort_accelerator(ort));
}

// ---- batch transcription ------------------------------------------------------------------------

std::string TranscriptionManager::model_language(const AppSettings& s, std::string_view model_id) {
    auto info = model_manager_->get_model_info(model_id);
    if (!info) return s.selected_language;
    auto language =
        resolve_model_language(s.selected_language, info->supported_languages, info->supports_language_detection);
    if (language != s.selected_language)
        common::log::debug(kLogTarget, "Language intent '{}' resolved to '{}' for model '{}'", s.selected_language,
                           language, model_id);
    return language;
}

kestrune::native::NativeRunOptions TranscriptionManager::native_run_options(
    const AppSettings& s, std::string_view model_id, const kestrune::native::NativeCapabilities& caps) {
    const auto lang = resolve_native_language_options(s.translate_to_english, model_language(s, model_id),
                                                      caps.languages, caps.supports_translate);
    kestrune::native::NativeRunOptions options;
    options.language = lang.language;
    options.target_language = lang.target_language;
    options.translate = lang.task == NativeTask::Translate;
    return options;
}

common::Result<std::string> TranscriptionManager::run_native(kestrune::native::NativeSession& session,
                                                             std::span<const float> samples, const AppSettings& s,
                                                             std::string_view model_id, bool& custom_words_applied) {
    namespace native = kestrune::native;
    auto& model = *session.model();
    native::NativeCapabilities caps;
    if (auto c = model.capabilities()) caps = std::move(*c);
    const bool whisper = model.arch() == "whisper";
    custom_words_applied = whisper && !s.custom_words.empty();
    if (common::log::enabled(common::log::Level::Debug, kLogTarget))
        common::log::debug(kLogTarget, "kestrune-native model '{}' on '{}': initial_prompt={}, translate={}, languages={}",
                           s.selected_model, model.backend(), model.supports(0), caps.supports_translate,
                           common::debug_str_list(caps.languages));

    auto options = native_run_options(s, model_id, caps);
    if (custom_words_applied) {
        native::NativeWhisperOptions w;
        std::string prompt;
        for (const auto& word : s.custom_words) prompt += (prompt.empty() ? "" : ", ") + word;
        w.prompt = std::move(prompt);
        options.whisper = std::move(w);
    }
    if (common::log::enabled(common::log::Level::Debug, kLogTarget))
        common::log::debug(kLogTarget, "kestrune-native run: task={}, language={}, initial_prompt={}",
                           native_task_name(options.translate ? NativeTask::Translate : NativeTask::Transcribe),
                           common::debug_opt_str(options.language), custom_words_applied);
    auto result = session.run(samples, options);
    if (!result) return common::err(engine_failure_message(EngineType::TranscribeCpp, result.error().text()));
    return std::move(result->text);
}

common::Result<std::string> TranscriptionManager::run_engine_once(EngineSlot& taken, std::span<const float> samples,
                                                                  const AppSettings& s, bool& custom_words_applied) {
    auto& engine = taken.engine;
    if (engine.native) return run_native(*engine.native, samples, s, taken.model_id, custom_words_applied);
    auto text = engine.onnx->run(kestrune::RunRequest{samples, model_language(s, taken.model_id), s.translate_to_english});
    if (!text) return common::err(engine_failure_message(engine.type, text.error().to_string()));
    return std::move(*text);
}

std::vector<AudioPiece> TranscriptionManager::split_long_recording(std::span<const float> samples, std::size_t limit) {
    std::unique_ptr<audio_toolkit::VoiceActivityDetector> detector;
    if (env_.pause_detector) {
        if (auto made = env_.pause_detector())
            detector = std::move(*made);
        else
            common::log::warn(kLogTarget, "No voice-activity detector for the pauses of a long recording ({}); cutting it at "
                              "the model's limit", made.error());
    }
    auto pieces = split_at_pauses(samples.size(), limit, speech_frames(samples, detector.get()));
    common::log::info(kLogTarget, "{:.2f}s of audio is more than the model takes at once ({:.2f}s): transcribing it in {} "
                      "pieces", double(samples.size()) / 16000.0, double(limit) / 16000.0, pieces.size());
    return pieces;
}

common::Result<std::string> TranscriptionManager::run_engine(EngineSlot& taken, std::span<const float> samples,
                                                             const AppSettings& s, bool& custom_words_applied) {
    custom_words_applied = false;
    const auto limit = engine_input_limit(taken.engine);
    if (!limit || samples.size() <= *limit) return run_engine_once(taken, samples, s, custom_words_applied);
    std::string text;
    for (const auto& piece : split_long_recording(samples, *limit)) {
        auto part = run_engine_once(taken, samples.subspan(piece.begin, piece.end - piece.begin), s, custom_words_applied);
        if (!part) return part;
        append_transcript_piece(text, *part);
    }
    return text;
}

common::Result<std::string> TranscriptionManager::transcribe(std::span<const float> samples) {
    touch_last_activity();
    const auto start = env_.clock->now();
    common::log::debug(kLogTarget, "Audio vector length: {}", samples.size());
    if (samples.empty()) {
        common::log::debug(kLogTarget, "Empty audio vector");
        unload_if_immediate("empty audio");
        return std::string();
    }
    {
        std::unique_lock ll(loading_mu_);
        loading_done_.wait(ll, [&] { return !is_loading_; });
        std::lock_guard sl(slot_mu_);
        if (!engine_) return common::err("Model is not loaded for transcription.");
    }
    const auto s = settings();
    std::optional<EngineSlot> taken;
    {
        std::lock_guard l(slot_mu_);
        taken = std::move(engine_);
        engine_.reset();
    }
    if (!taken) return common::err("Model failed to load after auto-load attempt. Please check your model settings.");

    bool custom_words_applied = false;
    common::Result<std::string> raw;
    const auto engine_started = env_.clock->now();
    try {
        raw = run_engine(*taken, samples, s, custom_words_applied);
        common::log::debug(kLogTarget, "Transcription engine run took {}",
                           common::debug_duration(env_.clock->now() - engine_started));
    } catch (...) {
        const auto message = panic_message(std::current_exception());
        common::log::error(kLogTarget, "Transcription engine panicked: {}. Model has been unloaded.", message);
        std::optional<EngineSlot> same_model;
        {
            std::lock_guard l(slot_mu_);
            if (current_model_id_ == taken->model_id) {
                current_model_id_.reset();
                same_model = std::move(engine_);
                engine_.reset();
            }
        }
        emit_state({"unloaded", std::nullopt, std::nullopt, fmt::format("Engine panicked: {}", message)});
        taken.reset();
        return common::err(fmt::format(
            "Transcription engine panicked: {}. The model has been unloaded and will reload on next attempt.", message));
    }
    restore_engine(std::move(*taken));
    if (!raw) return raw;

    auto cleaned = env_.clean_text(*raw, s, custom_words_applied);
    const double elapsed = std::chrono::duration<double>(env_.clock->now() - start).count();
    const double audio = double(samples.size()) / 16000.0;
    const double speed = elapsed > 0 ? audio / elapsed : 0.0;
    common::log::info(kLogTarget, "Transcription completed in {:.2f}s for {:.2f}s of audio ({:.2f}x real-time){}",
                      elapsed, audio, speed, s.translate_to_english ? " (translated)" : "");
    if (cleaned.empty())
        common::log::info(kLogTarget, "Transcription result is empty");
    else
        common::log::info(kLogTarget, "Transcription result: {}", common::fmt_redacted_text(cleaned));
    unload_if_immediate("transcription");
    return cleaned;
}

// ---- idle unload --------------------------------------------------------------------------------

void TranscriptionManager::idle_watcher_tick() {
    const auto s = settings();
    if (s.model_unload_timeout == ModelUnloadTimeout::Immediately) return;
    if (env_.is_recording && env_.is_recording()) {
        touch_last_activity();
        return;
    }
    const auto limit = idle_limit_secs(s.model_unload_timeout);
    if (!limit) return;
    const auto now = now_ms();
    const auto last = last_activity_ms_.load();
    const std::uint64_t idle = now > last ? now - last : 0;
    if (idle > *limit * 1000 && is_model_loaded()) {
        const auto start = env_.clock->now();
        common::log::info(kLogTarget, "Model idle for {}s (limit: {}s), unloading", idle / 1000, *limit);
        unload_model();
        common::log::info(kLogTarget, "Model unloaded due to inactivity (took {}ms)", whole_ms(env_.clock->now() - start));
    }
}

} // namespace corvane
