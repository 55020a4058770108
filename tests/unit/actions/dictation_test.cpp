// A dictation from start to text on fakes: the start with its overlay, stream and error reports;
// every way out of the stop pipeline; the output step with real OpenCC data; the paste step; the
// cancellation at each stage with the output mute; and the live-typing end.
#include "actions/live_typing_finalize.h"
#include "actions/transcribe_action.h"
#include "delivery/clipboard.h"
#include "delivery/field_injector.h"
#include "delivery/text_delivery.h"
#include "commands/history.h"
#include "phrases/field_stream.h"
#include "actions/transcription_output.h"
#include "managers/model/model_manager.h"
#include "windows/overlay.h"
#include "shell/app.h"
#include "support/dictation_rig.h"
#include "support/keep_every_frame.h"
#include "support/log_capture.h"
#include "support/process_memory.h"
#include "support/wait.h"
#include "support/write_failures.h"
#include "actions/operation_cancel.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace {

using namespace corvane;
using namespace std::chrono_literals;
using Level = common::log::Level;

std::size_t count_of(const std::vector<std::string>& v, std::string_view what) {
    return std::size_t(std::count(v.begin(), v.end(), what));
}

std::vector<std::string> texts_of(const std::vector<HistoryEntry>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.transcription_text);
    return out;
}

// The events every page received (the review card's page sees every app-wide event).
std::vector<test_support::RecordingEmitter::Event> app_events(test_support::DictationRig& rig) {
    std::vector<test_support::RecordingEmitter::Event> out;
    for (const auto& e : rig.driver().events(kReviewOverlayLabel)) out.push_back({"", e.event, e.payload});
    return out;
}
std::vector<common::ojson> payloads(test_support::DictationRig& rig, std::string_view name) {
    std::vector<common::ojson> out;
    for (const auto& e : app_events(rig))
        if (e.name == name) out.push_back(e.payload);
    return out;
}

// The keys of the overlay hints shown, in order.
std::vector<std::string> hint_keys(test_support::DictationRig& rig) {
    std::vector<std::string> out;
    for (const auto& p : payloads(rig, "overlay-hint")) out.push_back(p["key"].get<std::string>());
    return out;
}

// Why the log says text was left on the clipboard, in order: what each record of it gives in
// parentheses.
std::vector<std::string> handed_back_reasons(const test_support::LogCapture& logs) {
    std::vector<std::string> out;
    for (const auto& m : logs.messages(Level::Info, "corvane::delivery::clipboard")) {
        constexpr std::string_view kStart = "The text did not reach the window it is for (";
        if (m.starts_with(kStart)) out.push_back(m.substr(kStart.size(), m.find(')') - kStart.size()));
    }
    return out;
}

// Starts a dictation of `transcribe` and lets the microphone hear `samples` samples.
void record(test_support::DictationRig& rig, std::size_t samples = 36 * 480) {
    transcribe_start(rig.app(), "transcribe");
    ASSERT_TRUE(rig.audio->is_recording());
    if (samples > 0) rig.speak(samples);
}

// Stops the dictation and, once the transcription is done, does what the user does after the stop
// (at the pipeline's check 2). The stop looks up the window the text is for after it has handed the
// pipeline on: the user's change waits until the stop has returned, so that it comes after that.
void stop_then(test_support::DictationRig& rig, const std::function<void()>& after_the_transcription) {
    std::promise<void> stopped;
    std::shared_future<void> stop_returned = stopped.get_future().share();
    transcribe_stop(rig.app(), "transcribe", false, [&, stop_returned](int check) {
        if (check != 2) return;
        stop_returned.wait();
        after_the_transcription();
    });
    stopped.set_value();
}

// ---- start ----------------------------------------------------------------------------------------

TEST(actions_start, ErrorTypes) {
    struct Row {
        const char* error;
        const char* type;
    };
    const Row rows[] = {
        {"Access Is DENIED", "microphone_permission_denied"},
        {"stream: permission denied", "microphone_permission_denied"},
        {"HRESULT 0x80070005", "microphone_permission_denied"},
        {"No Input Device Found", "no_input_device"},
        {"Failed To Fetch Preferred Config (CoreAudio)", "no_input_device"},
        {"failed to fetch preferred config", "unknown"},
        {"device busy", "unknown"},
        // A sound server that cannot be reached is no missing microphone.
        {"Failed to open recorder: Cannot connect to the sound server: timed out", "sound_server_unavailable"},
    };
    for (const auto& row : rows) EXPECT_EQ(recording_error_type(row.error), row.type) << row.error;
    EXPECT_EQ(capture_mode(false, true), audio_toolkit::VadMode::Off);
    EXPECT_EQ(capture_mode(true, false), audio_toolkit::VadMode::Normal);
    EXPECT_EQ(capture_mode(true, true), audio_toolkit::VadMode::Live);
}

TEST(actions_start, OverlayByStyleAndStream) {
    struct Row {
        OverlayStyle style;
        bool streaming_model;
        const char* shown; // "" for nothing
    };
    const Row rows[] = {{OverlayStyle::Live, true, "streaming"},  {OverlayStyle::Live, false, "recording"},
                        {OverlayStyle::Minimal, true, "recording"}, {OverlayStyle::None, true, ""},
                        {OverlayStyle::Minimal, false, "recording"}};
    for (const auto& row : rows) {
        test_support::DictationRig rig;
        ModelManagerOptions options;
        options.dirs.data_dir = rig.dir / "data";
        options.dirs.resource_dir = test_support::source_dir();
        auto models = *ModelManager::create(options);
        const std::string id = models->get_available_models().front().id;
        models->update_model_capabilities(id, row.streaming_model, false, false, {});
        rig.app().manage<ModelManager>(models);
        rig.change_settings([&](AppSettings& s) {
            s.selected_model = id;
            s.overlay_style = row.style;
        });
        record(rig, 0);
        rig.host->settle();
        std::vector<std::string> shown;
        for (const auto& p : payloads(rig, "show-overlay")) shown.push_back(p.get<std::string>());
        // The overlay shows at the press while the microphone opens, then the recording.
        const auto expected = row.shown[0] ? std::vector<std::string>{"starting", row.shown} : std::vector<std::string>{};
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(payloads(rig, "dictation-state"), std::vector<common::ojson>{true});
        EXPECT_EQ(rig.tray_icon(), "recording.png");
        cancel_current_operation(rig.app());
    }
}

TEST(actions_start, FailureIsReportedAndTheErrorCardHidesLater) {
    for (const bool overlay : {true, false}) {
        test_support::DictationRig rig;
        if (!overlay) rig.change_settings([](AppSettings& s) { s.overlay_style = OverlayStyle::None; });
        platform::FakeInputDevice broken;
        broken.handle = {"builtin", "Built-in Microphone"};
        broken.build_error = "no input device found";
        rig.audio_host->set_input_devices({broken});
        transcribe_start(rig.app(), "transcribe");
        rig.host->settle();
        EXPECT_FALSE(rig.audio->is_recording());
        EXPECT_EQ(rig.tray_icon(), "tray_idle_colored.png");
        const auto errors = payloads(rig, "recording-error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0]["error_type"], "no_input_device");
        EXPECT_NE(errors[0]["detail"].get<std::string>().find("no input device found"), std::string::npos);
        EXPECT_TRUE(payloads(rig, "dictation-state").empty());
        EXPECT_TRUE(payloads(rig, "overlay-error").empty()) << "only the recording overlay hears it";
        const auto overlay_events = rig.overlay_events();
        EXPECT_EQ(count_of(overlay_events, "overlay-error"), overlay ? 1u : 0u);
        if (!overlay) {
            EXPECT_EQ(count_of(overlay_events, "hide-overlay"), 1u);
            continue;
        }
        std::vector<std::string> shown;
        for (const auto& p : payloads(rig, "show-overlay")) shown.push_back(p.get<std::string>());
        EXPECT_EQ(shown, (std::vector<std::string>{"starting", "error"})) << "shown at the press, then the error card";
        EXPECT_EQ(rig.driver().window(kRecordingOverlayLabel)->size, (shell::LogicalSize{368, 196}));
        ASSERT_TRUE(test_support::wait_for_sleepers(*rig.timers, 1));
        rig.timers->advance(8000ms);
        EXPECT_TRUE(test_support::wait_until([&] { return count_of(rig.overlay_events(), "hide-overlay") == 1; }));
    }
}

// What the user should know about a recording that starts is said by the overlay at its start: a
// chosen microphone that is not there (and the one recorded from instead), or recordings that keep
// all their sound because no voice-activity detector could be loaded (only when they should be
// trimmed).
TEST(actions_start, TheStartSaysWhatTheRecordingIsMadeWith) {
    struct Row {
        const char* name;
        std::optional<std::string> microphone;
        bool detector;
        bool vad_enabled;
        std::vector<std::string> hints;
        common::ojson values;
    };
    const Row rows[] = {
        {"as chosen", std::nullopt, true, true, {}, nullptr},
        {"the chosen microphone is not there", "Headset (usb9)", true, true, {"microphoneMissing"},
         {{"chosen", "Headset (usb9)"}, {"used", "Built-in Microphone"}}},
        {"no detector", std::nullopt, false, true, {"silenceTrimmingOff"}, nullptr},
        {"no detector, trimming switched off", std::nullopt, false, false, {}, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::DictationRigOptions options;
        options.settings = [&](AppSettings& s) {
            s.selected_microphone = row.microphone;
            s.vad_enabled = row.vad_enabled;
        };
        if (!row.detector)
            options.detector = [](const std::filesystem::path&) -> common::Result<std::unique_ptr<audio_toolkit::VoiceActivityDetector>> {
                return common::err("Failed to create VAD: the model file is not there");
            };
        test_support::DictationRig rig(options);
        record(rig, 0); // the first recording begins the detector's load: its failure comes after the start
        rig.host->settle();
        (void)rig.audio->voice_activity_problem_after_load(std::chrono::seconds(10));
        ASSERT_TRUE(test_support::wait_until([&] { return payloads(rig, "overlay-hint").size() >= row.hints.size(); }));
        std::vector<std::string> hints;
        common::ojson values = nullptr;
        for (const auto& p : payloads(rig, "overlay-hint")) {
            hints.push_back(p.at("key").get<std::string>());
            if (p.contains("values")) values = p.at("values");
        }
        EXPECT_EQ(hints, row.hints);
        EXPECT_EQ(values, row.values);
        cancel_current_operation(rig.app());
    }
}

// ---- the stop pipeline -----------------------------------------------------------------------------

struct PipelineRow {
    const char* name;
    std::function<void(test_support::DictationRig&)> arrange;
    std::size_t samples = 36 * 480;
    const char* stop_binding = "transcribe";
    int cancel_at = 0; // the generation check before which a cancellation comes
    std::string pasted;                 // the editor's text afterwards
    std::vector<std::string> rows;      // history texts
    std::size_t recordings = 0;         // files in the recordings folder
    std::size_t transcription_errors = 0;
};

TEST(actions_stop_pipeline, EveryWayOut) {
    auto fail = [](std::string why) {
        return [why](test_support::DictationRig& rig) { rig.script->fail = why; };
    };
    const PipelineRow rows[] = {
        {"delivered", {}, 36 * 480, "transcribe", 0, "hello world", {"hello world"}, 1, 0},
        {"another binding's stop", {}, 36 * 480, "transcribe_with_post_process", 0, "", {}, 0, 0},
        {"cancelled at check 1", {}, 36 * 480, "transcribe", 1, "", {}, 0, 0},
        {"recording not writable",
         [](test_support::DictationRig& rig) {
             const auto dir = rig.history->recordings_dir();
             std::filesystem::remove_all(dir);
             std::ofstream(dir) << "a file where the folder was";
         },
         36 * 480, "transcribe", 0, "hello world", {"hello world"}, 0, 0},
        {"cancelled at check 2", {}, 36 * 480, "transcribe", 2, "", {}, 0, 0},
        {"transcription error", fail("engine broke"), 36 * 480, "transcribe", 0, "", {""}, 1, 1},
        {"cancelled at check 3", fail("engine broke"), 36 * 480, "transcribe", 3, "", {}, 0, 0},
        {"cancelled at check 4", {}, 36 * 480, "transcribe", 4, "", {}, 0, 0},
        {"empty text", [](test_support::DictationRig& rig) { rig.script->text = ""; }, 36 * 480, "transcribe", 0, "", {""}, 1, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::DictationRig rig;
        rig.script->text = "hello world";
        if (row.arrange) row.arrange(rig);
        rig.desktop->set_clipboard_text("user clipboard");
        record(rig, row.samples);
        transcribe_stop(rig.app(), row.stop_binding, false, [&](int check) {
            if (check == row.cancel_at) cancel_current_operation(rig.app());
        });
        ASSERT_TRUE(rig.wait_processing_finished());
        EXPECT_EQ(rig.desktop->text(rig.editor), row.pasted);
        EXPECT_EQ(texts_of(rig.rows()), row.rows);
        const auto files = std::filesystem::is_directory(rig.history->recordings_dir()) ? rig.recordings()
                                                                                         : std::vector<std::string>{};
        EXPECT_EQ(files.size(), row.recordings) << "no recording that no row names";
        // A row names its recording, or none when the recording could not be saved.
        for (const auto& r : rig.rows())
            EXPECT_EQ(files, r.file_name.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.file_name});
        const auto errors = payloads(rig, "transcription-error");
        EXPECT_EQ(errors.size(), row.transcription_errors);
        if (!errors.empty()) { EXPECT_NE(errors[0].get<std::string>().find("engine broke"), std::string::npos); }
        EXPECT_EQ(payloads(rig, "dictation-state"), (std::vector<common::ojson>{true, false}));
        EXPECT_GE(count_of(rig.overlay_events(), "hide-overlay"), 1u);
        EXPECT_EQ(rig.tray_icon(), "tray_idle_colored.png");
        EXPECT_EQ(rig.desktop->clipboard_text(), "user clipboard");
        // The coordinator hears of the end exactly once.
        rig.host->settle();
        while (auto c = rig.next_command(0ms))
            EXPECT_FALSE(std::holds_alternative<CoordinatorCommand::ProcessingFinished>(c->value));
        if (rig.audio->is_recording()) cancel_current_operation(rig.app());
    }
}

// Hears no speech in any frame.
class HearsNothing final : public audio_toolkit::VoiceActivityDetector {
public:
    common::Result<std::optional<std::span<const float>>> speech_frame(std::span<const float>) override {
        return std::optional<std::span<const float>>();
    }
    common::Result<bool> is_speech(std::span<const float>) override { return false; }
    void set_hangover_frames(std::size_t) override {}
    std::optional<bool> last_frame_was_speech() const override { return false; }
    void reset() override {}
};

// A dictation that gives no text says why: a press too short to say anything in (a short hint), a
// microphone that sent no sound or whose stream was lost with nothing in it (the microphone error
// card), no speech in the sound (a hint). Nothing is saved. A stream lost during the dictation keeps
// what came before it: that is transcribed and delivered, and a hint then says the recording was
// cut short.
TEST(actions_stop_pipeline, ADictationWithoutTextSaysWhy) {
    struct Row {
        const char* name;
        std::chrono::milliseconds pressed;
        std::size_t samples;
        bool stream_lost;
        bool hears_speech;
        std::string hint;       // the overlay's hint at the end, if any
        std::string error_kind; // the overlay's error card, if any
        std::string pasted;
    };
    const Row rows[] = {
        {"a press of 50 ms", 50ms, 0, false, true, "recordingTooShort", "", ""},
        {"a press of 60 ms that heard a little", 60ms, 480, false, true, "recordingTooShort", "", ""},
        {"no sound from the microphone", 800ms, 0, false, true, "", "microphone_stopped", ""},
        {"stream lost before any sound", 800ms, 0, true, true, "", "microphone_stopped", ""},
        {"no speech in the sound", 800ms, 36 * 480, false, false, "noSpeech", "", ""},
        {"stream lost during the dictation", 1200ms, 36 * 480, true, true, "recordingCutShort", "", "hello world"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::DictationRigOptions options;
        options.settings = [](AppSettings& s) { s.live_typing = LiveTypingMode::Off; };
        if (!row.hears_speech)
            options.detector = [](const std::filesystem::path&)
                -> common::Result<std::unique_ptr<audio_toolkit::VoiceActivityDetector>> {
                return std::unique_ptr<audio_toolkit::VoiceActivityDetector>(std::make_unique<HearsNothing>());
            };
        test_support::DictationRig rig(options);
        rig.script->text = "hello world";
        record(rig, row.samples);
        if (row.stream_lost) {
            rig.audio_host->fail_streams("builtin", "the input stream ended: Connection terminated");
            rig.audio_host->wait_delivered();
        }
        rig.timers->advance(row.pressed);
        transcribe_stop(rig.app(), "transcribe", false);
        ASSERT_TRUE(rig.wait_processing_finished());
        rig.host->settle();
        EXPECT_EQ(rig.desktop->text(rig.editor), row.pasted);
        EXPECT_EQ(rig.rows().size(), row.pasted.empty() ? 0u : 1u) << "saved only with text";
        EXPECT_EQ(rig.recordings().size(), row.pasted.empty() ? 0u : 1u);
        std::vector<std::string> hints;
        for (const auto& p : payloads(rig, "overlay-hint")) hints.push_back(p.at("key").get<std::string>());
        EXPECT_EQ(hints, row.hint.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.hint});
        std::vector<std::string> errors;
        for (const auto& e : rig.driver().events(kRecordingOverlayLabel))
            if (e.event == "overlay-error") errors.push_back(e.payload.at("kind").get<std::string>());
        EXPECT_EQ(errors, row.error_kind.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.error_kind});
        EXPECT_TRUE(payloads(rig, "recording-error").empty()) << "the main window's start errors are for starts";
        EXPECT_TRUE(payloads(rig, "transcription-error").empty());
        EXPECT_EQ(rig.tray_icon(), "tray_idle_colored.png");
        // The card or the hint goes away by itself (its timer sleeps on the fake clock, beside the
        // start sound's).
        const auto hidden = [&] { return count_of(rig.overlay_events(), "hide-overlay") >= 1; };
        for (int second = 0; second < 10 && !hidden(); ++second) {
            rig.timers->advance(1s);
            test_support::wait_until(hidden, 100ms);
        }
        EXPECT_TRUE(hidden());
    }
}

// What is full when the dictation ends.
enum class FullDisk {
    Recordings, // the recordings' disk: no room for the recording, room for the history row
    DataFolder, // the whole data folder's: no room for either
};

// The first dictation after a launch begins the detector's load; a stop while it is still loading
// waits only a little for it (the recorder's detector_wait), then keeps the whole sound: the text
// is delivered and the overlay says that this dictation was not trimmed. A detector that comes in
// time trims it, and nothing is said.
TEST(actions_stop_pipeline, ADictationStoppedBeforeTheDetectorCameSaysItWasNotTrimmed) {
    for (const bool in_time : {true, false}) {
        SCOPED_TRACE(in_time ? "the detector came during the dictation" : "still loading at the stop");
        std::promise<void> loaded;
        auto may_load = loaded.get_future().share();
        test_support::DictationRigOptions options;
        options.detector = [may_load](const std::filesystem::path&)
            -> common::Result<std::unique_ptr<audio_toolkit::VoiceActivityDetector>> {
            may_load.wait();
            return std::unique_ptr<audio_toolkit::VoiceActivityDetector>(std::make_unique<test_support::KeepEveryFrame>());
        };
        test_support::DictationRig rig(options);
        rig.script->text = "hello world";
        record(rig);
        if (in_time) {
            loaded.set_value();
            ASSERT_FALSE(rig.audio->voice_activity_problem_after_load(10s));
        }
        transcribe_stop(rig.app(), "transcribe", false);
        ASSERT_TRUE(rig.wait_processing_finished());
        rig.host->settle();
        EXPECT_EQ(rig.desktop->text(rig.editor), "hello world");
        std::vector<std::string> hints;
        for (const auto& p : payloads(rig, "overlay-hint")) hints.push_back(p.at("key").get<std::string>());
        EXPECT_EQ(hints, in_time ? std::vector<std::string>{} : std::vector<std::string>{"silenceNotTrimmed"});
        if (!in_time) loaded.set_value();
    }
}

// Dictates onto a full disk: a tmpfs, filled up, in a mount namespace of this child process's own
// (made before the rig starts its threads), holds the recordings folder, or the whole data folder
// with the history database in it. Reports on standard error what the user got: the text in the
// editor, the history rows, the files left in the recordings folder, and the overlay's hints.
[[noreturn]] void dictate_onto_a_full_disk(LiveTypingMode live_typing, FullDisk full, bool window_changed) {
    test_support::enter_private_mount_namespace();
    {
        test_support::DictationRigOptions options;
        options.settings = [&](AppSettings& s) { s.live_typing = live_typing; };
        if (full == FullDisk::DataFolder)
            options.data_folder = [](const std::filesystem::path& dir) { test_support::mount_tmpfs(dir, 4 << 20); };
        test_support::DictationRig rig(options);
        const auto disk = full == FullDisk::DataFolder ? rig.history->db_path().parent_path() : rig.history->recordings_dir();
        if (full == FullDisk::Recordings) test_support::mount_tmpfs(disk, 1 << 20);
        const auto filler = test_support::fill_file_system(disk);
        rig.script->text = "hello world";
        transcribe_start(rig.app(), "transcribe");
        rig.speak(36 * 480);
        stop_then(rig, [&] {
            if (window_changed) rig.desktop->focus(rig.other);
        });
        if (!rig.wait_processing_finished()) std::fprintf(stderr, "the dictation did not end\n");
        rig.host->settle();
        std::fprintf(stderr, "typed: %s\n", rig.desktop->text(rig.editor).c_str());
        if (window_changed) std::fprintf(stderr, "clipboard: %s\n", rig.desktop->clipboard_text().value_or("").c_str());
        for (const auto& row : rig.rows())
            std::fprintf(stderr, "row: '%s' recording '%s'\n", row.transcription_text.c_str(), row.file_name.c_str());
        for (const auto& file : rig.recordings())
            if (rig.history->recordings_dir() / file != filler) std::fprintf(stderr, "file: %s\n", file.c_str());
        for (const auto& p : payloads(rig, "overlay-hint")) std::fprintf(stderr, "hint: %s\n", p.at("key").get<std::string>().c_str());
        std::fflush(stderr);
    }
    std::_Exit(0);
}

// On a full disk the recording cannot be saved, but the text still reaches its window: with room
// for the history row it is kept in History as a row without a recording, and the overlay says that
// the recording was not saved (also after the text went to the clipboard); without room for the row either nothing is kept, and the overlay
// says so, why, and where the text is (in the window, or on the clipboard when the window changed
// meanwhile). No partial recording is left. So with the paste and with live typing.
TEST(actions_stop_pipelineDeathTest, OnAFullDiskTheOverlaySaysWhatWasKept) {
    if (!test_support::can_mount_private_tmpfs()) GTEST_SKIP() << "mounting a tmpfs needs root";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        const char* name;
        FullDisk full;
        bool window_changed;
        const char* got; // the report, to its end
    };
    const Row rows[] = {
        {"no room for the recording", FullDisk::Recordings, false,
         "typed: hello world\nrow: 'hello world' recording ''\nhint: recordingNotSaved\n$"},
        {"no room for the recording, the window changed", FullDisk::Recordings, true,
         "typed: \nclipboard: hello world\nrow: 'hello world' recording ''\nhint: textOnClipboard\nhint: "
         "recordingNotSavedTextOnClipboard\n$"},
        {"no room for the row either", FullDisk::DataFolder, false, "typed: hello world\nhint: diskFullTextInWindow\n$"},
        {"no room for the row either, the window changed", FullDisk::DataFolder, true,
         "typed: \nclipboard: hello world\nhint: textOnClipboard\nhint: diskFullTextOnClipboard\n$"},
    };
    for (const auto& row : rows)
        for (const auto live_typing : {LiveTypingMode::Off, LiveTypingMode::Smooth}) {
            SCOPED_TRACE(std::string(row.name) + (live_typing == LiveTypingMode::Off ? ", pasted" : ", typed live"));
            EXPECT_EXIT(dictate_onto_a_full_disk(live_typing, row.full, row.window_changed), testing::ExitedWithCode(0),
                        testing::ContainsRegex(row.got));
        }
}

// What a long dictation's stop path frees does not stay resident while the program waits: here the
// engine's working memory of a long recording, made the way it fragments the allocator's arenas (a
// large block freed first, which raises glibc's threshold for mapping blocks of their own, then
// 256 blocks of 1 MiB, each beside a small object that outlives the run), freed at the end of the
// run on the pipeline's thread.
TEST(actions_stop_pipeline, WhatALongDictationFreesDoesNotStayResident) {
    test_support::DictationRig rig;
    rig.script->text = "hello world";
    constexpr std::size_t kBlocks = 256, kBlock = 1 << 20;
    std::vector<std::unique_ptr<char[]>> outlive; // what the engine keeps between runs
    test_support::LogCapture logs;
    const long before_kib = test_support::resident_kib();
    record(rig);
    transcribe_stop(rig.app(), "transcribe", false, [&](int check) {
        if (check != 2) return; // after the transcription, on the pipeline's thread
        {
            auto large = std::make_unique<char[]>(16 << 20);
            std::memset(large.get(), 1, 16 << 20);
        }
        std::vector<std::unique_ptr<char[]>> working;
        for (std::size_t i = 0; i < kBlocks; ++i) {
            working.push_back(std::make_unique<char[]>(kBlock));
            std::memset(working.back().get(), 1, kBlock);
            outlive.push_back(std::make_unique<char[]>(64));
        }
    });
    ASSERT_TRUE(rig.wait_processing_finished());
    // The memory goes back as the pipeline's last step, after the coordinator has heard of the end.
    (void)test_support::wait_until([&] {
        for (const auto& m : logs.messages(Level::Debug, "corvane::common"))
            if (m.starts_with("Free memory returned to the system")) return true;
        return false;
    }, 5s);
    const long grown_mib = (test_support::resident_kib() - before_kib) / 1024;
    EXPECT_LT(grown_mib, 64) << "of the 256 MiB freed, " << grown_mib << " MiB stayed resident";
}

TEST(actions_stop_pipeline, MainThreadGoneBeforeThePaste) {
    test_support::DictationRig rig;
    rig.script->text = "hello world";
    test_support::LogCapture logs;
    record(rig);
    transcribe_stop(rig.app(), "transcribe", false, [&](int check) {
        if (check != 4) return;
        rig.app().exit(0); // the main thread takes it: then it runs nothing more
        ASSERT_TRUE(test_support::wait_until([&] { return rig.app().exiting(); }));
    });
    auto finished = [&] {
        while (auto c = rig.next_command())
            if (std::holds_alternative<CoordinatorCommand::ProcessingFinished>(c->value)) return true;
        return false;
    };
    ASSERT_TRUE(finished());
    EXPECT_EQ(texts_of(rig.rows()), std::vector<std::string>{"hello world"}) << "the row is stored without the paste";
    EXPECT_EQ(logs.messages(Level::Error, "corvane::actions"),
              std::vector<std::string>{"Failed to paste transcription: the application is closing"});
    EXPECT_EQ(rig.desktop->text(rig.editor), "");
}

// The text goes to its window before the dictation is written to History: a history database that
// another connection holds (a busy disk, a backup tool) does not hold the paste up, and the row is
// stored once the database is free.
TEST(actions_stop_pipeline, TheTextIsPastedBeforeTheHistoryIsWritten) {
    test_support::DictationRig rig;
    rig.script->text = "hello world";
    record(rig);
    {
        SQLite::Database holder(rig.history->db_path().string(), SQLite::OPEN_READWRITE);
        holder.exec("BEGIN EXCLUSIVE");
        transcribe_stop(rig.app(), "transcribe", false);
        // Well within the database's 5 s busy wait.
        EXPECT_TRUE(test_support::wait_until([&] { return rig.desktop->text(rig.editor) == "hello world"; }, 3s))
            << "the paste waited for the history database";
        holder.exec("COMMIT");
    }
    ASSERT_TRUE(rig.wait_processing_finished());
    EXPECT_EQ(texts_of(rig.rows()), std::vector<std::string>{"hello world"});
    EXPECT_EQ(rig.recordings().size(), 1u);
}

// The stop's tray and overlay changes are made on the main thread in one task, before the paste
// step's end of the overlay there: neither the stop nor the pipeline waits on the main thread. While
// the main thread is busy, the stop returns, and the pipeline delivers the text and stores its row;
// once it is free, the overlay says "transcribing" before the paste step ends it, and the tray is idle.
TEST(actions_stop_pipeline, TheStopAndTheDeliveryDoNotWaitForTheMainThread) {
    test_support::DictationRig rig;
    rig.script->text = "hello world";
    record(rig);
    rig.host->settle();
    std::promise<void> holding, release;
    rig.app().post([&] {
        holding.set_value();
        release.get_future().wait();
    });
    holding.get_future().wait();
    auto stop = std::async(std::launch::async, [&] { transcribe_stop(rig.app(), "transcribe", false); });
    const bool stop_returned = stop.wait_for(5s) == std::future_status::ready;
    const bool text_in = test_support::wait_until([&] { return rig.desktop->text(rig.editor) == "hello world"; }, 5s);
    const bool row_stored = test_support::wait_until([&] { return rig.rows().size() == 1; }, 5s);
    release.set_value();
    stop.wait();
    EXPECT_TRUE(stop_returned) << "the stop waited for the main thread";
    EXPECT_TRUE(text_in) << "the paste waited for the main thread";
    EXPECT_TRUE(row_stored) << "the pipeline waited for the main thread";
    ASSERT_TRUE(rig.wait_processing_finished());
    rig.host->settle();
    std::vector<std::string> shown;
    for (const auto& p : payloads(rig, "show-overlay")) shown.push_back(p.get<std::string>());
    EXPECT_EQ(shown, (std::vector<std::string>{"starting", "recording", "transcribing"}));
    const auto events = rig.overlay_events();
    const auto last_show = std::find(events.rbegin(), events.rend(), "show-overlay").base();
    EXPECT_NE(std::find(last_show, events.end(), "hide-overlay"), events.end()) << "the paste step ends the overlay";
    EXPECT_EQ(rig.tray_icon(), "tray_idle_colored.png");
}

// The window's class, which chooses the paste's chord, is read while the recording stops and the
// engine runs, once: the paste after the transcription does not wait for it.
TEST(actions_stop_pipeline, ThePasteChordsWindowIsReadBesideTheTranscription) {
    test_support::DictationRig rig;
    rig.change_settings([](AppSettings& s) { s.paste_method = PasteMethod::CtrlV; });
    rig.script->text = "hello world";
    rig.script->hold = true;
    record(rig);
    transcribe_stop(rig.app(), "transcribe", false);
    rig.script->wait_running();
    const int read_while_transcribing = rig.desktop->window_class_reads(rig.editor);
    rig.script->release();
    ASSERT_TRUE(rig.wait_processing_finished());
    EXPECT_EQ(read_while_transcribing, 1);
    EXPECT_EQ(rig.desktop->window_class_reads(rig.editor), 1);
    EXPECT_EQ(rig.desktop->text(rig.editor), "hello world");
}

TEST(actions_stop_pipeline, TwoDictationsInOneSecondKeepTheirOwnRecordings) {
    test_support::DictationRig rig;
    for (const char* text : {"first words", "second words"}) {
        rig.script->text = text;
        record(rig);
        transcribe_stop(rig.app(), "transcribe", false);
        ASSERT_TRUE(rig.wait_processing_finished());
    }
    const auto rows = rig.rows(); // newest first
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].transcription_text, "first words");
    EXPECT_EQ(rows[0].transcription_text, "second words");
    const auto stem = recording_file_name(rig.timers->system_now());
    EXPECT_EQ(rows[1].file_name, stem);
    EXPECT_EQ(rows[0].file_name, stem.substr(0, stem.size() - 4) + "-1.wav");
    EXPECT_EQ(rig.recordings().size(), 2u);
    EXPECT_EQ(rig.desktop->text(rig.editor), "first wordssecond words");
}

TEST(actions_stop_pipeline, PostProcessingShowsProcessingAndKeepsTheText) {
    test_support::DictationRig rig;
    rig.script->text = "hello world";
    transcribe_start(rig.app(), "transcribe_with_post_process");
    rig.speak();
    transcribe_stop(rig.app(), "transcribe_with_post_process", true);
    ASSERT_TRUE(rig.wait_processing_finished());
    std::vector<std::string> shown;
    for (const auto& p : payloads(rig, "show-overlay")) shown.push_back(p.get<std::string>());
    EXPECT_EQ(shown, (std::vector<std::string>{"starting", "recording", "transcribing", "processing"}));
    const auto rows = rig.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].post_process_requested);
    EXPECT_FALSE(rows[0].post_processed_text) << "this edition has no post-processing";
    EXPECT_EQ(rig.desktop->text(rig.editor), "hello world");
}

// ---- output and paste ------------------------------------------------------------------------------

TEST(actions_output, ChineseScriptByEffectiveLanguage) {
    struct Row {
        const char* language;
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {"zh-Hant", "简体中文的软件", "簡體中文的軟件"},
        {"zh-Hans", "繁體中文的軟體", "繁体中文的软件"},
        {"zh", "简体中文", "简体中文"},
        {"en", "plain text", "plain text"},
    };
    test_support::DictationRig rig;
    for (const auto& row : rows) {
        rig.change_settings([&](AppSettings& s) { s.selected_language = row.language; });
        const auto plain = process_transcription_output(rig.app(), row.in, false);
        EXPECT_EQ(plain.final_text, row.out) << row.language;
        EXPECT_EQ(plain.post_processed_text, std::string(row.in) == row.out ? std::nullopt : std::optional<std::string>(row.out));
        EXPECT_FALSE(plain.post_process_prompt);
        const auto processed = process_transcription_output(rig.app(), row.in, true);
        EXPECT_EQ(processed.final_text, row.out);
        EXPECT_FALSE(processed.post_processed_text) << "post-processing answered nothing";
        EXPECT_EQ(commands::retry_env(rig.app()).output(row.in, false), plain) << "a retry keeps what a dictation keeps";
    }
}

TEST(actions_output, PasteAfterACancellationDoesNothing) {
    test_support::DictationRig rig;
    PasteJob job;
    job.app = rig.app().weak_from_this();
    job.final_text = "never typed";
    job.audio = rig.audio;
    job.generation = rig.audio->operation_generation();
    cancel_current_operation(rig.app());
    paste_transcription_step(job);
    rig.host->settle();
    EXPECT_EQ(rig.desktop->text(rig.editor), "");
    EXPECT_EQ(rig.tray_icon(), "tray_idle_colored.png");

    job.generation = rig.audio->operation_generation();
    job.final_text = "typed now";
    rig.change_settings([](AppSettings& s) { s.append_trailing_space = true; });
    paste_transcription_step(job);
    rig.host->settle();
    EXPECT_EQ(rig.desktop->text(rig.editor), "typed now ");
}

TEST(actions_output, FailedPasteIsReported) {
    test_support::DictationRig rig;
    rig.change_settings([](AppSettings& s) { s.paste_method = PasteMethod::ExternalScript; });
    test_support::LogCapture logs;
    PasteJob job;
    job.app = rig.app().weak_from_this();
    job.final_text = "text";
    job.audio = rig.audio;
    job.generation = rig.audio->operation_generation();
    paste_transcription_step(job);
    rig.host->settle();
    EXPECT_EQ(logs.messages(Level::Error, "corvane::actions"),
              std::vector<std::string>{"Failed to paste transcription: External script path is not configured"});
    EXPECT_EQ(payloads(rig, "paste-error"), std::vector<common::ojson>{nullptr});
}

// The text is for the window focused at the stop. When that window is gone, or another one has the
// focus, by the time the text is ready, nothing is typed, pasted or submitted anywhere: the text is
// on the clipboard and in the history, and the overlay says so.
TEST(actions_output, TextForAWindowThatLostTheFocusGoesToTheClipboard) {
    struct Row {
        const char* name;
        LiveTypingMode live_typing;
        bool closed; // the window is gone (else the user went to another window)
    };
    const Row rows[] = {{"paste, window closed", LiveTypingMode::Off, true},
                        {"paste, other window", LiveTypingMode::Off, false},
                        {"live typing end, window closed", LiveTypingMode::Smooth, true},
                        {"live typing end, other window", LiveTypingMode::Smooth, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::DictationRig rig;
        rig.change_settings([&](AppSettings& s) {
            s.live_typing = row.live_typing;
            s.auto_submit = true;
        });
        rig.script->text = "hello world";
        rig.desktop->set_clipboard_text("user clipboard");
        test_support::LogCapture logs;
        record(rig);
        stop_then(rig, [&] { // after the transcription, before the output
            if (row.closed) rig.desktop->close_window(rig.editor);
            rig.desktop->focus(rig.other);
        });
        ASSERT_TRUE(rig.wait_processing_finished());
        EXPECT_EQ(rig.desktop->text(rig.other), "");
        EXPECT_EQ(rig.desktop->text(rig.editor), "");
        EXPECT_TRUE(rig.desktop->key_log().empty()) << "no key went out, no submit key either";
        EXPECT_EQ(rig.desktop->clipboard_text(), "hello world");
        EXPECT_EQ(texts_of(rig.rows()), std::vector<std::string>{"hello world"});
        std::vector<std::string> hints;
        for (const auto& p : payloads(rig, "overlay-hint")) hints.push_back(p["key"].get<std::string>());
        EXPECT_EQ(hints, std::vector<std::string>{"textOnClipboard"});
        EXPECT_EQ(handed_back_reasons(logs),
                  std::vector<std::string>{"the window it is for is gone or lost the keyboard focus"});
        EXPECT_TRUE(payloads(rig, "paste-error").empty());
        EXPECT_EQ(rig.tray_icon(), "tray_idle_colored.png");
    }
}

// Text whose keys cannot be sent, typed at the end or by live typing's end, is handed back: what did
// not go out is on the clipboard, the overlay says that it could not be typed, the text is in the
// history, and nothing is reported as a failed paste.
TEST(actions_output, TextThatCannotBeTypedGoesToTheClipboard) {
    struct Row {
        const char* name;
        LiveTypingMode live_typing;
        std::size_t failing_call; // of the simulator, from the stop on
        const char* typed;
        const char* on_clipboard;
        const char* hint;
    };
    const Row rows[] = {{"typed", LiveTypingMode::Off, 0, "", "hello world", "textNotTyped"},
                        {"live typing end", LiveTypingMode::Smooth, 5, "hello", " world", "restNotTyped"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::DictationRig rig;
        rig.change_settings([&](AppSettings& s) {
            s.live_typing = row.live_typing;
            s.paste_method = PasteMethod::Direct;
        });
        rig.script->text = "hello world";
        rig.desktop->set_clipboard_text("user clipboard");
        record(rig);
        rig.desktop->fail_call(row.failing_call, "No spare key to type U+00E9");
        test_support::LogCapture logs;
        transcribe_stop(rig.app(), "transcribe", false);
        ASSERT_TRUE(rig.wait_processing_finished());
        EXPECT_EQ(rig.desktop->text(rig.editor), row.typed);
        EXPECT_EQ(rig.desktop->clipboard_text(), row.on_clipboard);
        EXPECT_EQ(hint_keys(rig), std::vector<std::string>{row.hint});
        EXPECT_EQ(handed_back_reasons(logs), std::vector<std::string>{"its keys could not be typed into the window"});
        EXPECT_EQ(texts_of(rig.rows()), std::vector<std::string>{"hello world"});
        EXPECT_TRUE(payloads(rig, "paste-error").empty());
        EXPECT_EQ(rig.tray_icon(), "tray_idle_colored.png");
    }
}

// ---- cancellation -----------------------------------------------------------------------------------

TEST(actions_cancel, WhileRecording) {
    struct Row {
        const char* name;
        bool always_on, lazy_close;
        bool open_after;
    };
    const Row rows[] = {{"on demand", false, false, false},
                        {"on demand, lazy close", false, true, true},
                        {"always on", true, false, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::DictationRigOptions options;
        options.settings = [&](AppSettings& s) {
            s.always_on_microphone = row.always_on;
            s.lazy_stream_close = row.lazy_close;
            s.mute_while_recording = true;
        };
        test_support::DictationRig rig(options);
        rig.audio_host->set_muted(false);
        record(rig);
        // The start sound and the mute come after a short pause in on-demand mode.
        if (!row.always_on) {
            ASSERT_TRUE(test_support::wait_for_sleepers(*rig.timers, 1));
            rig.timers->advance(100ms);
        }
        ASSERT_TRUE(test_support::wait_until([&] { return rig.audio_host->muted(); }));
        const auto generation = rig.audio->operation_generation();
        cancel_current_operation(rig.app());
        rig.host->settle();
        EXPECT_FALSE(rig.audio->is_recording());
        EXPECT_FALSE(rig.audio_host->muted()) << "the output mute of the recording is undone";
        EXPECT_EQ(rig.audio->is_open(), row.open_after);
        EXPECT_EQ(rig.audio->operation_generation(), generation + 1);
        auto c = rig.next_command();
        ASSERT_TRUE(c);
        ASSERT_TRUE(std::holds_alternative<CoordinatorCommand::Cancel>(c->value));
        EXPECT_TRUE(std::get<CoordinatorCommand::Cancel>(c->value).recording_was_active);
        EXPECT_EQ(rig.tray_icon(), "tray_idle_colored.png");
        EXPECT_TRUE(rig.rows().empty());
        EXPECT_TRUE(rig.recordings().empty());

        // A second cancel finds nothing to stop.
        cancel_current_operation(rig.app());
        c = rig.next_command();
        ASSERT_TRUE(c);
        EXPECT_FALSE(std::get<CoordinatorCommand::Cancel>(c->value).recording_was_active);
        EXPECT_EQ(rig.audio->operation_generation(), generation + 2);
    }
}

TEST(actions_cancel, UsersOwnMuteStays) {
    test_support::DictationRigOptions options;
    options.settings = [](AppSettings& s) { s.mute_while_recording = true; };
    test_support::DictationRig rig(options);
    rig.audio_host->set_muted(true);
    record(rig);
    ASSERT_TRUE(test_support::wait_for_sleepers(*rig.timers, 1));
    rig.timers->advance(100ms);
    ASSERT_TRUE(test_support::wait_until([&] { return rig.audio->did_mute(); }));
    cancel_current_operation(rig.app());
    EXPECT_TRUE(rig.audio_host->muted());
}

TEST(actions_cancel, WhileTheStopWaitsForTheExtraBuffer) {
    test_support::DictationRigOptions options;
    options.settings = [](AppSettings& s) { s.extra_recording_buffer_ms = 5000; };
    test_support::DictationRig rig(options);
    test_support::LogCapture logs;
    record(rig);
    transcribe_stop(rig.app(), "transcribe", false);
    ASSERT_TRUE(test_support::wait_until([&] { return rig.audio->state().kind == RecordingState::Kind::Stopping; }));
    cancel_current_operation(rig.app());
    rig.timers->advance(25ms);
    ASSERT_TRUE(rig.wait_processing_finished());
    EXPECT_EQ(count_of(logs.messages(Level::Debug, "corvane::managers::audio"),
                       "Cancellation requested while recording is stopping"),
              1u);
    EXPECT_EQ(count_of(logs.messages(Level::Debug, "corvane::actions"), "No samples retrieved from recording stop"), 1u);
    EXPECT_TRUE(rig.rows().empty());
    EXPECT_TRUE(rig.recordings().empty());
}

TEST(actions_cancel, ImmediateUnloadSetting) {
    test_support::DictationRig rig;
    rig.change_settings([](AppSettings& s) { s.model_unload_timeout = ModelUnloadTimeout::Immediately; });
    rig.transcription->initiate_model_load();
    ASSERT_TRUE(test_support::wait_until([&] { return rig.transcription->is_model_loaded(); }));
    cancel_current_operation(rig.app());
    EXPECT_FALSE(rig.transcription->is_model_loaded());
}

// ---- live typing ------------------------------------------------------------------------------------

TEST(actions_live_typing, TheRestIsTypedAndTheRowStored) {
    test_support::DictationRig rig;
    rig.change_settings([](AppSettings& s) { s.live_typing = LiveTypingMode::Smooth; });
    rig.script->text = "typed live";
    rig.desktop->set_clipboard_text("user clipboard");
    record(rig);
    transcribe_stop(rig.app(), "transcribe", true);
    ASSERT_TRUE(rig.wait_processing_finished());
    EXPECT_EQ(rig.desktop->text(rig.editor), "typed live");
    EXPECT_EQ(rig.desktop->clipboard_text(), "user clipboard");
    EXPECT_EQ(rig.desktop->fetches(), 0) << "no clipboard paste";
    const auto rows = rig.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].transcription_text, "typed live");
    EXPECT_FALSE(rows[0].post_process_requested) << "live typing never post-processes";
    EXPECT_EQ(rig.recordings(), std::vector<std::string>{rows[0].file_name});
    EXPECT_EQ(rig.tray_icon(), "tray_idle_colored.png");
}

TEST(actions_live_typing, OnlyWhatIsMissingIsTyped) {
    struct Row {
        const char* typed;
        const char* final_text;
        const char* field;
    };
    const Row rows[] = {
        {"hello", "hello there", "hello there"},
        {"hello", "hello, there", "hello, there"},
        {"", "hello there", "hello there"},
        {"the cat sat", "the hat sat down", "the cat sat down"}, // words typed stay
        {"one two three", "one too", "one two three"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.final_text);
        test_support::DictationRig rig;
        rig.change_settings([](AppSettings& s) { s.live_typing = LiveTypingMode::Smooth; });
        rig.desktop->set_control(rig.editor, row.typed);
        rig.transcription->with_field_stream([&](FieldStream& stream) {
            stream = build_field_stream(get_settings());
            stream.commit.typed_text = row.typed;
            if (*row.typed) {
                stream.commit.context.last_char = U'x';
                stream.commit.context.last_word = "x";
            }
        });
        EXPECT_TRUE(live_typing_finalize(rig.app(), *rig.transcription, row.final_text, rig.history.get()).row_stored())
            << "the text is kept without a recording";
        EXPECT_EQ(rig.desktop->text(rig.editor), row.field);
        EXPECT_EQ(rig.transcription->field_stream().commit.typed_text, "") << "ready for the next dictation";
        const auto rows = rig.rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].transcription_text, row.final_text);
        EXPECT_EQ(rows[0].file_name, "") << "a row of the text alone";
    }
}

// Each dictation types with the settings it started with, the first one after start included: with
// a model that does not stream, the live-typing end types the whole text through the field stream.
TEST(actions_live_typing, EachDictationTypesWithItsOwnSettings) {
    test_support::DictationRig rig;
    rig.change_settings([](AppSettings& s) {
        s.live_typing = LiveTypingMode::Smooth;
        s.punctuation_mode = DictationPunctuation::Spoken;
    });
    rig.script->text = "hello period new line world";
    record(rig);
    transcribe_stop(rig.app(), "transcribe", false);
    ASSERT_TRUE(rig.wait_processing_finished());
    EXPECT_EQ(rig.desktop->text(rig.editor), "Hello.\nWorld");

    rig.desktop->set_control(rig.editor, "");
    rig.change_settings([](AppSettings& s) { s.punctuation_mode = DictationPunctuation::Auto; });
    record(rig);
    transcribe_stop(rig.app(), "transcribe", false);
    ASSERT_TRUE(rig.wait_processing_finished());
    // Automatic punctuation: only the layout words are spoken commands.
    EXPECT_EQ(rig.desktop->text(rig.editor), "hello period\nworld") << "the change applies to the next dictation";
}

// A live-typed dictation is done when its text is typed, however long that takes: 20,000 characters
// at the default 8 ms type for 160 s. Meanwhile the overlay says how much is still to come; the
// history row, the idle tray and the end come after the last character.
TEST(actions_live_typing, ALongTextIsTypedWholeBeforeTheDictationEnds) {
    test_support::DictationRig rig;
    rig.change_settings([](AppSettings& s) { s.live_typing = LiveTypingMode::Smooth; });
    test_support::LogCapture logs;
    std::string text;
    while (text.size() < 20000) text += "patient reports mild pain since monday ";
    rig.script->text = text;
    rig.desktop->set_clipboard_text("user clipboard");
    record(rig);
    transcribe_stop(rig.app(), "transcribe", false);
    ASSERT_TRUE(rig.wait_processing_finished());
    const auto rows = rig.rows();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_GE(rows[0].transcription_text.size(), 20000u);
    EXPECT_EQ(rig.desktop->text(rig.editor), rows[0].transcription_text) << "all of it was typed before the end";
    EXPECT_TRUE(logs.messages(Level::Error, "corvane::actions::live_typing_finalize").empty());
    EXPECT_EQ(rig.desktop->clipboard_text(), "user clipboard");
    const auto hints = payloads(rig, "overlay-hint");
    ASSERT_FALSE(hints.empty());
    for (const auto& h : hints) {
        EXPECT_EQ(h["key"], "stillTyping");
        ASSERT_TRUE(h.contains("count")) << h.dump();
        EXPECT_LT(h["count"].get<std::uint64_t>(), 20000u);
    }
    EXPECT_EQ(rig.tray_icon(), "tray_idle_colored.png");
}

// The user cancels while the rest of a live-typed dictation is typed: the typing stops, what was not
// typed is on the clipboard, the overlay says that the typing was cancelled, and the text is in the
// history.
TEST(actions_live_typing, ACancelWhileTheRestIsTypedLeavesItOnTheClipboard) {
    test_support::DictationRig rig;
    rig.change_settings([](AppSettings& s) { s.live_typing = LiveTypingMode::Smooth; });
    rig.script->text = "hello world and more";
    rig.desktop->set_clipboard_text("user clipboard");
    test_support::LogCapture logs;
    record(rig);
    std::atomic<int> chars{0};
    std::atomic<bool> cancelled{false};
    rig.desktop->on_call([&] {
        if (++chars == 5) {
            ASSERT_TRUE(test_support::wait_until([&] { return cancelled.load(); }));
        }
    });
    transcribe_stop(rig.app(), "transcribe", false);
    // The fifth character has gone out and the end of the dictation waits for the rest.
    ASSERT_TRUE(test_support::wait_until([&] { return chars.load() == 5 && rig.delivery_clock->waiters() >= 1; }));
    cancel_current_operation(rig.app());
    cancelled = true;
    ASSERT_TRUE(rig.wait_processing_finished());
    EXPECT_EQ(rig.desktop->text(rig.editor), "hello");
    EXPECT_EQ(rig.desktop->clipboard_text(), " world and more");
    EXPECT_EQ(hint_keys(rig).back(), "restCancelled");
    EXPECT_EQ(handed_back_reasons(logs), std::vector<std::string>{"its typing was cancelled"});
    EXPECT_EQ(texts_of(rig.rows()), std::vector<std::string>{"hello world and more"});
    EXPECT_EQ(rig.tray_icon(), "tray_idle_colored.png");
}

// A live-typed dictation whose typing does not move for the stall limit (the keyboard is held by
// another delivery) ends all the same, with its text in the history and on the clipboard.
TEST(actions_live_typing, AnInjectorThatNeverAnswersStillEndsTheDictation) {
    test_support::DictationRig rig;
    rig.change_settings([](AppSettings& s) { s.live_typing = LiveTypingMode::Smooth; });
    test_support::LogCapture logs;
    rig.script->text = "held up";
    record(rig);
    // The keyboard is busy elsewhere: the injector cannot type until it is free.
    auto held = lock_keyboard_simulator(rig.app());
    ASSERT_TRUE(held);
    transcribe_stop(rig.app(), "transcribe", false);
    // The injector waits for the keyboard (its other waits are over) while the flush waits.
    ASSERT_TRUE(test_support::wait_until([&] {
        return try_text_delivery(rig.app())->synthetic_inputs_in_flight() >= 1 && rig.delivery_clock->waiters() >= 1;
    })) << "the flush waits";
    rig.delivery_clock->advance(kLiveTypingStallLimit);
    ASSERT_TRUE(rig.wait_processing_finished());
    EXPECT_EQ(logs.messages(Level::Error, "corvane::actions::live_typing_finalize"),
              std::vector<std::string>{"Corvane field-streaming finalize inject failed: timed out waiting for live typing to finish"});
    EXPECT_EQ(texts_of(rig.rows()), std::vector<std::string>{"held up"});
    EXPECT_EQ(rig.tray_icon(), "tray_idle_colored.png");
    // What was not typed is handed back, and the overlay ends with the hint that says so.
    EXPECT_EQ(rig.desktop->clipboard_text(), "held up");
    ASSERT_FALSE(hint_keys(rig).empty());
    EXPECT_EQ(hint_keys(rig).back(), "textNotTyped");
    held = std::unexpected(std::string("let go"));
    auto injector = ensure_field_injector(rig.app());
    ASSERT_TRUE(injector);
    ASSERT_TRUE(flush_field_injector(rig.app(), *injector));
    EXPECT_EQ(rig.desktop->text(rig.editor), "") << "nothing of it is typed once the keyboard is free";
}

} // namespace
