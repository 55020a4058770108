// The transcription manager with models of the native speech library (its test build, driven by
// scripted GGUF models).
#include "audio_toolkit/text.h"
#include "managers/transcription/backend_choice.h"
#include "managers/transcription/native_backends.h"
#include "managers/transcription/transcription_manager.h"

#include "support/log_capture.h"
#include "support/native_testbuild.h"
#include "support/paths.h"
#include "support/recording_emitter.h"
#include "support/transcription_fakes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using corvane::EngineType;
using common::log::Level;
using nlohmann::json;

constexpr std::string_view kTarget = "corvane::managers::transcription";

std::filesystem::path fixture(const std::string& folder, const std::string& name) {
    return test_support::fixtures_dir() / folder / (name + ".gguf");
}

struct NativeFixture {
    const test_support::NativeTestControls& native = test_support::use_native_testbuild();
    test_support::TempDir dir;
    std::shared_ptr<test_support::FakeModels> models = std::make_shared<test_support::FakeModels>(dir / "models");
    std::shared_ptr<test_support::RecordingEmitter> events = std::make_shared<test_support::RecordingEmitter>();
    test_support::SettingsBox settings;
    std::shared_ptr<corvane::TranscriptionManager> manager;

    NativeFixture() {
        std::filesystem::create_directories(dir / "models");
        corvane::TranscriptionEnv env;
        env.events = events;
        env.settings = settings.reader();
        env.clock = std::make_shared<common::FakeClock>();
        env.start_idle_watcher = false;
        manager = *corvane::TranscriptionManager::create(models, env);
    }
    // Registers a downloaded native model whose file is a copy of the fixture.
    void add(const std::string& id, const std::filesystem::path& file) {
        corvane::ModelInfo m;
        m.id = id;
        m.name = "Native " + id;
        m.filename = id + ".gguf";
        m.engine_type = EngineType::TranscribeCpp;
        m.is_downloaded = true;
        std::filesystem::copy_file(file, dir / "models" / m.filename);
        models->put(m);
    }
    json last_run() const { return json::parse(native.last_run_params()); }
};

TEST(NativeModels, LoadReportsCapabilitiesAndTranscribes) {
    test_support::LogCapture logs;
    NativeFixture f;
    f.add("basic", test_support::native_fixture("scripted_basic"));
    ASSERT_TRUE(f.manager->load_model("basic"));
    auto caps = f.models->capability_updates();
    ASSERT_EQ(caps.size(), 1u);
    EXPECT_EQ(caps[0].languages, (std::vector<std::string>{"en", "de", "fr"}));
    EXPECT_TRUE(caps[0].streaming && caps[0].translation && caps[0].detection);
    auto info = logs.messages(Level::Info, kTarget);
    EXPECT_NE(std::find_if(info.begin(), info.end(),
                           [](const std::string& l) {
                               // The model's own architecture, whatever it is.
                               return l.starts_with("Loaded scripted model 'basic' (requested Auto, gpu_device 0, bound "
                                                    "backend '") &&
                                      l.ends_with("', supports_streaming=true, supports_translate=true, "
                                                  "supports_language_detect=true)");
                           }),
              info.end());
    auto backend = f.manager->bound_backend();
    ASSERT_TRUE(backend);
    EXPECT_FALSE(backend->empty());
    auto text = f.manager->transcribe(std::vector<float>(16000, 0.1f));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "Hello there. How are you today?");
}

TEST(NativeModels, RunOptionsFollowLanguageTranslationAndCustomWords) {
    struct Row {
        const char* model;
        const char* language;
        bool translate;
        std::vector<std::string> custom_words;
        json language_json, target_json;
        int translate_flag;
        json prompt; // null: no whisper extension
    } rows[] = {
        {"basic", "auto", false, {}, nullptr, nullptr, 0, nullptr},
        {"basic", "de", false, {"Kestrel"}, "de", nullptr, 0, nullptr}, // not whisper: no prompt
        {"basic", "es", true, {}, nullptr, "en", 1, nullptr},           // not listed: detected, translated
        {"basic", "en", true, {}, "en", nullptr, 0, nullptr},
        {"whisper", "zh-Hant", false, {"Kestrel", "Vemtra"}, "zh", nullptr, 0, "Kestrel, Vemtra"},
        {"whisper", "fr", true, {}, "fr", "en", 1, nullptr},
    };
    for (const auto& r : rows) {
        NativeFixture f;
        f.add("basic", test_support::native_fixture("scripted_basic"));
        f.add("whisper", fixture("transcription", "whisper_prompt"));
        f.settings.change([&](corvane::AppSettings& s) {
            s.selected_language = r.language;
            s.translate_to_english = r.translate;
            s.custom_words = r.custom_words;
        });
        ASSERT_TRUE(f.manager->load_model(r.model));
        auto text = f.manager->transcribe(std::vector<float>(16000, 0.1f));
        ASSERT_TRUE(text) << text.error();
        auto run = f.last_run();
        EXPECT_EQ(run["language"], r.language_json) << r.model << " " << r.language;
        EXPECT_EQ(run["target_language"], r.target_json) << r.model << " " << r.language;
        EXPECT_EQ(run["translate"], r.translate_flag) << r.model << " " << r.language;
        EXPECT_EQ(run["max_words"], -1);
        if (r.prompt.is_null())
            EXPECT_TRUE(run["ext"].is_null()) << run.dump();
        else
            EXPECT_EQ(run["ext"]["initial_prompt"], r.prompt);
    }
}

TEST(NativeModels, WhisperWithCustomWordsSkipsTheCleanupCorrection) {
    NativeFixture f;
    f.add("whisper", fixture("transcription", "whisper_prompt"));
    std::vector<bool> applied;
    corvane::TranscriptionEnv env;
    env.events = f.events;
    env.settings = f.settings.reader();
    env.start_idle_watcher = false;
    env.clean_text = [&](std::string_view text, const corvane::AppSettings& s, bool custom_words_in_engine) {
        applied.push_back(custom_words_in_engine);
        return corvane::clean_transcript_text(text, s, custom_words_in_engine);
    };
    auto manager = *corvane::TranscriptionManager::create(f.models, env);
    ASSERT_TRUE(manager->load_model("whisper"));
    EXPECT_EQ(manager->transcribe(std::vector<float>(100, 0.f)), "whisper words");
    f.settings.change([](corvane::AppSettings& s) { s.custom_words = {"Kestrel"}; });
    EXPECT_EQ(manager->transcribe(std::vector<float>(100, 0.f)), "whisper words");
    EXPECT_EQ(applied, (std::vector<bool>{false, true}));
}

TEST(NativeModels, FailuresCarryTheNativeTexts) {
    NativeFixture f;
    f.add("statuses", test_support::native_fixture("scripted_statuses"));
    f.add("refused", test_support::native_fixture("scripted_load_backend_failure"));
    auto refused = f.manager->load_model("refused");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Failed to load whisper model refused: backend error: load ")) << refused.error();
    EXPECT_EQ(f.events->named("model-state-changed").back().payload["event_type"], "loading_failed");

    ASSERT_TRUE(f.manager->load_model("statuses"));
    // Run n answers status n + 1: the first run is an invalid argument, the eighth a back-end error,
    // the eighteenth a truncated output whose partial text is not used.
    std::vector<std::string> errors;
    for (int i = 0; i < 18; ++i) {
        auto r = f.manager->transcribe(std::vector<float>(100, 0.f));
        ASSERT_FALSE(r);
        errors.push_back(r.error());
    }
    EXPECT_TRUE(errors[0].starts_with("kestrune-native transcription failed: invalid argument: run: ")) << errors[0];
    EXPECT_TRUE(errors[7].starts_with("kestrune-native transcription failed: backend error: run: ")) << errors[7];
    EXPECT_TRUE(errors[7].ends_with("(status 8)")) << errors[7];
    EXPECT_TRUE(errors[17].starts_with("kestrune-native transcription failed: output truncated before end-of-stream: "))
        << errors[17];
    EXPECT_TRUE(f.manager->is_model_loaded()); // a failed run keeps the model
}

TEST(NativeModels, DeviceIndexFromTheCommandLine) {
    NativeFixture f;
    f.add("basic", test_support::native_fixture("scripted_basic"));
    auto none = f.manager->load_model("basic", 99);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No compute device with index 99 (see --list-devices)");
    auto events = f.events->named("model-state-changed");
    EXPECT_EQ(events.back().payload["error"], "No compute device with index 99 (see --list-devices)");
    ASSERT_TRUE(f.manager->load_model("basic", 0)); // the processor
}

// ---- device choice -----------------------------------------------------------------------------

kestrune::native::BackendDevice device(std::uint32_t index, std::string kind) {
    kestrune::native::BackendDevice d;
    d.index = index;
    d.kind_name = std::move(kind);
    d.name = "dev" + std::to_string(index);
    return d;
}

TEST(BackendChoice, RequestedKindAndValidatedDevice) {
    using S = corvane::TranscribeAcceleratorSetting;
    using K = corvane::NativeBackendKind;
    auto only = [](std::uint32_t code) { return [code](std::uint32_t c) { return c == code; }; };
    EXPECT_EQ(corvane::requested_backend_kind(S::Gpu, only(3)), K::Vulkan);
    EXPECT_EQ(corvane::requested_backend_kind(S::Gpu, [](std::uint32_t c) { return c == 3 || c == 5; }), K::Cuda);
    EXPECT_EQ(corvane::native_backend_code(corvane::requested_backend_kind(S::Gpu, only(3))), 3u);
    {
        test_support::LogCapture logs;
        EXPECT_EQ(corvane::requested_backend_kind(S::Gpu, only(99)), K::Auto);
        EXPECT_EQ(logs.messages(Level::Warn),
                  (std::vector<std::string>{"No GPU backend available for transcribe.cpp; falling back to Auto"}));
    }
    EXPECT_EQ(corvane::requested_backend_kind(S::Cpu, only(5)), K::Cpu);

    const std::vector devices{device(0, "vulkan"), device(1, "cuda"), device(2, "cpu"), device(3, "accel")};
    test_support::LogCapture logs;
    EXPECT_EQ(corvane::validated_gpu_device(S::Gpu, 1, devices), 1u);
    EXPECT_EQ(corvane::validated_gpu_device(S::Gpu, 0, devices), 0u); // 0 means automatic: device 0 unreachable
    EXPECT_EQ(corvane::validated_gpu_device(S::Cpu, 2, devices), 0u);
    EXPECT_TRUE(logs.messages(Level::Warn).empty());
    EXPECT_EQ(corvane::validated_gpu_device(S::Gpu, 2, devices), 0u);
    EXPECT_EQ(logs.messages(Level::Warn),
              (std::vector<std::string>{"Stored transcribe GPU device index 2 is no longer available; using auto"}));
}

TEST(BackendChoice, DeviceIndexResolution) {
    const std::vector devices{device(0, "cpu"), device(1, "cuda"), device(2, "vulkan"), device(3, "accel")};
    auto cpu = corvane::resolve_device_index(0, devices);
    ASSERT_TRUE(cpu);
    EXPECT_EQ(cpu->kind, corvane::NativeBackendKind::Cpu);
    auto vulkan = corvane::resolve_device_index(2, devices);
    ASSERT_TRUE(vulkan);
    EXPECT_EQ(vulkan->kind, corvane::NativeBackendKind::Vulkan);
    EXPECT_EQ(vulkan->device_index, 2u);
    EXPECT_EQ(corvane::resolve_device_index(3, devices).error(), "Device index 3 has kind 'accel', which cannot host a model");
    EXPECT_EQ(corvane::resolve_device_index(9, devices).error(), "No compute device with index 9 (see --list-devices)");
}

} // namespace

namespace {

TEST(NativeBackends, StartLogsTheDevicesOrOneWarning) {
    const auto& native = test_support::use_native_testbuild();
    transcribe_test_device devices[2] = {
        {"CPU", "Processor", "cpu", nullptr, 1u << 30, 0, TRANSCRIBE_DEVICE_CPU, TRANSCRIBE_BACKEND_CPU, 0},
        {"GPU0", "", "vulkan", nullptr, 4ull << 30, 0, TRANSCRIBE_DEVICE_GPU, TRANSCRIBE_BACKEND_VULKAN, 0},
    };
    native.set_devices(devices, 2);
    {
        test_support::LogCapture logs;
        corvane::init_transcribe_backends();
        EXPECT_EQ(logs.messages(Level::Info, kTarget),
                  (std::vector<std::string>{"kestrune-native initialized with 2 compute device(s): [CPU (cpu), GPU0 (vulkan)]"}));
    }
    native.set_init_status(TRANSCRIBE_ERR_BACKEND);
    test_support::LogCapture logs;
    corvane::init_transcribe_backends();
    EXPECT_TRUE(logs.messages(Level::Info, kTarget).empty());
    auto warn = logs.messages(Level::Warn, kTarget);
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_TRUE(warn[0].starts_with("Failed to initialize kestrune-native backends: backend error: init_backends_default: "))
        << warn[0];
    native.reset();
}

} // namespace
