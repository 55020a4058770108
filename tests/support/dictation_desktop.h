#pragma once
// The program itself on a private desktop, as a user dictates into another application: Xvfb with
// openbox and a private session bus, a private PulseAudio server whose pipe source plays speech
// made by espeak-ng, the scripted dictation model in the data folder, and a GTK window whose entry
// has the keyboard focus (or a window the test starts instead: an application of
// support/target_apps). Keys are pressed on the user's keyboard (UserKeyboard); another
// program's synthetic keys go through xdotool. Settings are written before the program starts.
#include "settings/settings.h"
#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/x11_input.h"
#include "support/x11_session.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A copy of the built program (with the libraries it loads) in `folder`, beside a copy of its
// resources that `change` may alter first (take the voice-activity model away, say). Answers the
// folder, for DictationDesktop.
std::filesystem::path copy_of_program(const std::filesystem::path& folder,
                                      const std::function<void(const std::filesystem::path& resources)>& change = {});

class DictationDesktop {
public:
    // `settings` changes the record the program starts with: the scripted model "spine" selected,
    // English, the custom word Metoprolol, started hidden, debug records in the log file. `model`:
    // the fixture file the model "spine" is made of (kStreamingModel: one that streams).
    // `before_start` changes the sound server before the program starts. `program`: the folder of
    // the program to run (see copy_of_program); none: the build's.
    // `target`: the window the dictations go to, the desktop's own GTK entry (made, shown and
    // focused before the constructor returns) or a window the test starts (a TargetApp, say).
    static constexpr std::string_view kDictationModel = "native/scripted_dictation.gguf";
    enum class Target { OwnEntry, TestsOwn };
    explicit DictationDesktop(std::function<void(corvane::AppSettings&)> settings = {},
                              std::string_view model = kDictationModel,
                              const std::function<void(PulseServer&)>& before_start = {},
                              std::filesystem::path program = {}, Target target = Target::OwnEntry);
    ~DictationDesktop();
    DictationDesktop(const DictationDesktop&) = delete;
    DictationDesktop& operator=(const DictationDesktop&) = delete;

    // The text the scripted model hears, and what the cleanup makes of it.
    static constexpr std::string_view kDictated = "the Metoprolol dose";
    // Commits "take" and "take two" while it streams; its final text is kStreamed.
    static constexpr std::string_view kStreamingModel = "native/scripted_chat_stream.gguf";
    static constexpr std::string_view kStreamed = "take two tablets";

    const std::string& display() const { return session_.display(); }
    X11Session& session() { return session_; }
    PulseServer& pulse() { return pulse_; }
    EntryWindow& entry(); // throws without the desktop's own entry

    // The entry's text as it last reported it.
    std::string entry_text() const;
    bool wait_entry(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    // The user's keyboard: a key combination ("ctrl+space") pressed and let go, held, let go.
    void key(const std::string& combination);
    void key_down(const std::string& combination);
    void key_up(const std::string& combination);
    // Holds Ctrl+Space until the program has started its n-th dictation: a press while the text of
    // the one before is delivered records once it is in; one while it is still transcribed is
    // ignored, so the key is let go and pressed again; false when no press records.
    bool hold_until_recording(std::size_t n);
    UserKeyboard& keyboard() { return *keyboard_; }
    // Plays speech of the text into the microphone and waits until it was taken.
    void say(const std::string& text = "the metoprolol dose");
    // The speech of the text as the microphone plays it (48 kHz stereo 16-bit), made once per text.
    const std::vector<std::uint8_t>& speech(const std::string& text);

    // The program's log file, and how often a piece occurs in it.
    std::string log() const;
    std::size_t log_count(std::string_view piece) const;
    // The log's lines that hold any of the pieces, for failure messages.
    std::string log_lines_with(std::initializer_list<std::string_view> pieces) const;
    bool wait_log_count(std::string_view piece, std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    struct Row {
        std::string file_name, text;
    };
    std::vector<Row> rows() const; // oldest first
    std::filesystem::path recordings_dir() const;
    std::vector<std::string> recordings() const;

    std::string clipboard() const;
    void set_clipboard(const std::string& text);
    bool sink_muted() const;

    // One full dictation: the key (toggle or held), speech, the key again; waits for the pipeline
    // to finish (the history row count grows by one). Throws, with the program's last records, when
    // no recording starts or no row comes.
    void dictate_toggle();
    void dictate_held();

    ChildProcess& program() { return *program_; }
    // Launches the program a second time with the arguments ("--cancel"), as a user's command does,
    // and answers its exit code once it has handed them to the running program and ended.
    int second_launch(const std::vector<std::string>& args);
    // Starts the program (again, after it ended) and waits until it has set up its shortcuts.
    void start_program();
    // Ends the program (SIGTERM), changes its stored settings with `change` (the record as the
    // program left it) and starts it again; returns once its start is over (its main window
    // shows), as a user finds it before the first dictation.
    void restart_program(const std::function<void(corvane::AppSettings&)>& change = {});
    // The fixture file the model "spine" is made of from its next load on (see the constructor):
    // at a start, or at each dictation when the model is unloaded after each one
    // (ModelUnloadTimeout::Immediately) and the last one's unload has been logged.
    void use_model(std::string_view model);
    // The sound server address the program is started with from now on, with its libpulse client
    // configuration (a SlowServerLink's, say); the private server's own at first.
    void set_sound_server(std::string address, std::filesystem::path client_config) {
        sound_server_ = std::move(address);
        client_config_ = std::move(client_config);
    }
    // The tray icon's menu as the icon exports it on the session bus: the program's bus name and
    // the menu's layout with its labels (dbusmenu GetLayout); none when it does not answer (yet).
    struct TrayMenuLayout {
        std::string bus_name, layout;
    };
    std::optional<TrayMenuLayout> tray_menu() const;
    // Chooses Quit in the tray icon's menu (through the menu the icon exports on the session bus).
    void quit_from_tray();

private:
    // `what`, followed by the end of the program's log.
    std::string failure_with_records(std::string_view what) const;
    std::filesystem::path data_dir() const;
    // Changes the stored settings (while the program does not run).
    void change_settings(const std::function<void(corvane::AppSettings&)>& change);
    void wait_main_window();
    // Waits, before a press of the dictation key, until the press before it (of any key the test
    // sent) is further back than the coordinator's debounce: a user's presses are, and one right
    // behind the last is ignored, as it must be (a fast machine has a dictation's text in before the
    // debounce has passed). The coordinator reads its clock when it takes a press from its queue,
    // which on a busy machine moves each press by its own delay: four debounces apart, two presses
    // are still apart when they are taken.
    void wait_out_debounce();

    std::filesystem::path program_dir_;
    std::string sound_server_;            // empty: the private server's own address
    std::filesystem::path client_config_; // empty: libpulse's own
    X11Session session_;
    PulseServer pulse_;
    std::unique_ptr<ChildProcess> clipboard_owner_;
    std::unique_ptr<ChildProcess> program_;
    std::unique_ptr<EntryWindow> entry_;
    std::unique_ptr<UserKeyboard> keyboard_;
    std::chrono::steady_clock::time_point last_press_{}; // when the test last sent a key down
};

} // namespace test_support
