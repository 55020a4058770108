#include "support/dictation_desktop.h"

#include "brand/brand.h"
#include "common/files.h"
#include "support/model_folder.h"
#include "support/paths.h"
#include "support/speech_audio.h"
#include "support/wait.h"
#include "support/x11_windows.h"
#include "transcription_coordinator/transcription_coordinator.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_support {
namespace {

namespace fs = std::filesystem;

std::size_t count_of(const std::string& text, std::string_view piece) {
    std::size_t n = 0;
    for (auto p = text.find(piece); p != std::string::npos; p = text.find(piece, p + piece.size())) ++n;
    return n;
}

} // namespace

fs::path copy_of_program(const fs::path& folder, const std::function<void(const fs::path& resources)>& change) {
    fs::create_directories(folder);
    for (const char* file : {"vemtra", "libvemtra_gtk.so", "libtranscribe.so"})
        fs::copy_file(binary_dir() / file, folder / file, fs::copy_options::overwrite_existing);
    fs::copy(source_dir() / "resources", folder / "resources", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    if (change) change(folder / "resources");
    return folder;
}

DictationDesktop::DictationDesktop(std::function<void(corvane::AppSettings&)> settings, std::string_view model,
                                   const std::function<void(PulseServer&)>& before_start, fs::path program, Target target)
    : program_dir_(program.empty() ? binary_dir() : std::move(program)) {
    if (!pulse_.error().empty()) throw std::runtime_error("PulseAudio: " + pulse_.error());
    pulse_.pactl({"set-default-source", "testsrc"});
    pulse_.pactl({"set-default-sink", "testsink"});
    pulse_.start_live_microphone();
    use_model(model);
    change_settings([&](corvane::AppSettings& s) {
        s.selected_model = "spine";
        s.selected_language = "en";
        s.custom_words = {"Metoprolol"};
        s.start_hidden = true;
        s.log_level = corvane::LogLevel::Debug;
        if (settings) settings(s);
    });
    if (before_start) before_start(pulse_);

    start_program();
    wait_main_window();
    if (target == Target::OwnEntry) entry_ = std::make_unique<EntryWindow>(session_.display());
    keyboard_ = std::make_unique<UserKeyboard>(session_.display());
}

EntryWindow& DictationDesktop::entry() {
    if (!entry_) throw std::logic_error("this desktop has no entry of its own");
    return *entry_;
}

void DictationDesktop::change_settings(const std::function<void(corvane::AppSettings&)>& change) {
    corvane::open_settings_store(data_dir());
    corvane::update_settings([&](corvane::AppSettings& s) {
        if (change) change(s);
    });
    corvane::close_settings_store();
}

void DictationDesktop::use_model(std::string_view model) {
    // Written beside it and renamed over it: a load never reads half a file.
    const auto models = data_dir() / "models";
    fs::create_directories(models);
    copy_fixture_file(std::string(model), models / "spine.gguf.part");
    fs::rename(models / "spine.gguf.part", models / "spine.gguf");
}

// A program started hidden shows its main window when no notification area shows its icon (none
// on this desktop), at the end of its set-up.
void DictationDesktop::wait_main_window() {
    X11Windows look(session_.display());
    if (!eventually([&] {
            for (auto w : look.find(corvane::brand().name))
                if (look.viewable(w)) return true;
            return false;
        }, std::chrono::seconds(60)))
        throw std::runtime_error("the program's main window did not show: " + program_->err());
}

void DictationDesktop::restart_program(const std::function<void(corvane::AppSettings&)>& change) {
    kill(program_->pid(), SIGTERM);
    if (!program_->wait(std::chrono::seconds(20))) throw std::runtime_error("the program did not end");
    if (change) change_settings(change);
    start_program();
    wait_main_window();
}

void DictationDesktop::start_program() {
    // Logged by the set-up step right after the key bindings were registered: the scheme is
    // registered on a first start, the key hook says it is ready on every start.
    const auto started = [](const std::string& text) {
        return text.find("deep link: registered") != std::string::npos ||
               text.find("tovix-keys shortcuts initialized") != std::string::npos;
    };
    const auto before = log();
    // What this start wrote (the log file starts anew when it grows past its limit).
    const auto written = [&] {
        auto now = log();
        return now.starts_with(before) ? now.substr(before.size()) : now;
    };
    program_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{(program_dir_ / "vemtra").string()},
        std::map<std::string, std::optional<std::string>>{
            {"PULSE_SERVER", sound_server_.empty() ? pulse_.address() : sound_server_},
            {"PULSE_CLIENTCONFIG", client_config_.empty() ? std::nullopt : std::optional(client_config_.string())},
            {"CORVANE_LOG", std::nullopt}},
        session_.home());
    if (!eventually([&] { return started(written()); }, std::chrono::seconds(60)))
        throw std::runtime_error("the program did not start: " + program_->err());
}

int DictationDesktop::second_launch(const std::vector<std::string>& args) {
    std::vector<std::string> argv{(program_dir_ / "vemtra").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess second(argv, {{"CORVANE_LOG", std::nullopt}}, session_.home());
    const auto code = second.wait(std::chrono::seconds(30));
    if (!code) throw std::runtime_error("the second launch did not end: " + second.err());
    return *code;
}

namespace {

bool gdbus(std::vector<std::string> args, std::string& out) {
    args.insert(args.begin(), {"gdbus", "call", "--session"});
    out.clear();
    return run_program(args, {}, &out) == 0;
}

// The tray icon's menu object: exported on the program's own connection to the bus once the icon
// exists (and again whenever the menu is rebuilt).
const std::string kTrayMenu = "/org/ayatana/NotificationItem/vemtra/Menu";

} // namespace

std::optional<DictationDesktop::TrayMenuLayout> DictationDesktop::tray_menu() const {
    std::string names, pid, layout;
    if (!gdbus({"-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.ListNames"}, names))
        return std::nullopt;
    std::string program;
    const std::regex unique(R"(':1\.[0-9]+')");
    for (std::sregex_iterator it(names.begin(), names.end(), unique), end; it != end; ++it) {
        const auto name = it->str().substr(1, it->str().size() - 2);
        if (gdbus({"-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                   name},
                  pid) &&
            pid.find("(uint32 " + std::to_string(program_->pid()) + ",)") != std::string::npos)
            program = name;
    }
    if (program.empty() ||
        !gdbus({"-d", program, "-o", kTrayMenu, "-m", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "['label']"}, layout))
        return std::nullopt;
    return TrayMenuLayout{program, layout};
}

void DictationDesktop::quit_from_tray() {
    // The lookup is tried until the menu answers.
    std::optional<TrayMenuLayout> menu;
    std::string quit_id;
    const bool found = eventually(
        [&] {
            menu = tray_menu();
            std::smatch quit;
            if (!menu || !std::regex_search(menu->layout, quit, std::regex(R"(\(([0-9]+), \{'label': <'Quit'>\})")))
                return false;
            quit_id = quit[1].str();
            return true;
        },
        std::chrono::seconds(20));
    std::string out;
    if (!found ||
        !gdbus({"-d", menu->bus_name, "-o", kTrayMenu, "-m", "com.canonical.dbusmenu.Event", "--", quit_id, "clicked", "<int32 0>", "0"},
               out))
        throw std::runtime_error("cannot choose Quit in the tray menu");
}

DictationDesktop::~DictationDesktop() {
    keyboard_.reset();
    entry_.reset();
    program_.reset();
    clipboard_owner_.reset();
}

fs::path DictationDesktop::data_dir() const { return session_.home() / "data" / "com.vemtra.app"; }

std::string DictationDesktop::entry_text() const {
    if (!entry_) throw std::logic_error("this desktop has no entry of its own");
    return entry_->text();
}

bool DictationDesktop::wait_entry(std::string_view text, std::chrono::milliseconds limit) const {
    return eventually([&] { return entry_text() == text; }, limit);
}

void DictationDesktop::key(const std::string& combination) {
    keyboard_->key(combination);
    last_press_ = std::chrono::steady_clock::now();
}
void DictationDesktop::key_down(const std::string& combination) {
    keyboard_->key_down(combination);
    last_press_ = std::chrono::steady_clock::now();
}
// The last key first, as fingers leave a chord: a modifier let go before the held key would turn
// that key's auto-repeat into plain presses the focused window types.
void DictationDesktop::key_up(const std::string& combination) { keyboard_->key_up(combination); }

const std::vector<std::uint8_t>& DictationDesktop::speech(const std::string& text) {
    static std::map<std::string, std::vector<std::uint8_t>> made;
    auto it = made.find(text);
    if (it == made.end()) it = made.emplace(text, speech_bytes(text, session_.home())).first;
    return it->second;
}

void DictationDesktop::say(const std::string& text) { pulse_.play(speech(text)); }

std::string DictationDesktop::log() const {
    return common::read_file(data_dir() / "logs" / "vemtra.log").value_or("");
}

std::size_t DictationDesktop::log_count(std::string_view piece) const { return count_of(log(), piece); }

std::string DictationDesktop::log_lines_with(std::initializer_list<std::string_view> pieces) const {
    std::string out;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);)
        if (std::any_of(pieces.begin(), pieces.end(), [&](std::string_view p) { return line.find(p) != std::string::npos; }))
            out += line + "\n";
    return out;
}

bool DictationDesktop::wait_log_count(std::string_view piece, std::size_t n, std::chrono::milliseconds limit) const {
    return eventually([&] { return log_count(piece) >= n; }, limit);
}

bool DictationDesktop::hold_until_recording(std::size_t n) {
    constexpr std::string_view kStarted = "Recording started for binding transcribe";
    constexpr std::string_view kKept = "while the text is delivered; handled once it is";
    return eventually([&] {
        const auto kept = log_count(kKept);
        wait_out_debounce();
        key_down("ctrl+space");
        // A press during the delivery before records once the text is in: the key stays down.
        (void)eventually([&] { return log_count(kStarted) >= n || log_count(kKept) > kept; }, std::chrono::seconds(1));
        if (wait_log_count(kStarted, n, log_count(kKept) > kept ? std::chrono::seconds(30) : std::chrono::seconds(0)))
            return true;
        key_up("ctrl+space");
        return false;
    });
}

std::vector<DictationDesktop::Row> DictationDesktop::rows() const {
    const auto db = data_dir() / "history.db";
    if (!fs::exists(db)) return {};
    SQLite::Database d(db.string(), SQLite::OPEN_READONLY);
    d.setBusyTimeout(5000);
    SQLite::Statement q(d, "SELECT file_name, transcription_text FROM transcription_history ORDER BY id");
    std::vector<Row> out;
    while (q.executeStep()) out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString()});
    return out;
}

fs::path DictationDesktop::recordings_dir() const { return data_dir() / "recordings"; }

std::vector<std::string> DictationDesktop::recordings() const {
    std::vector<std::string> out;
    if (!fs::is_directory(recordings_dir())) return out;
    for (const auto& e : fs::directory_iterator(recordings_dir())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string DictationDesktop::clipboard() const {
    std::string out;
    if (run_program({"xclip", "-selection", "clipboard", "-o"}, {"DISPLAY=" + display()}, &out) != 0) return {};
    return out;
}

void DictationDesktop::set_clipboard(const std::string& text) {
    const auto file = session_.home() / "clipboard.txt";
    std::ofstream(file, std::ios::binary) << text;
    // xclip stays (in the foreground, so the test owns it) as the clipboard's owner until another
    // program takes the selection.
    clipboard_owner_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/xclip", "-selection", "clipboard", "-quiet", "-i", file.string()},
        std::map<std::string, std::optional<std::string>>{}, session_.home());
    eventually([&] { return clipboard() == text; }, std::chrono::seconds(10));
}

bool DictationDesktop::sink_muted() const {
    std::string out;
    pulse_.pactl({"get-sink-mute", "testsink"}, &out);
    return out.find("yes") != std::string::npos;
}

void DictationDesktop::wait_out_debounce() {
    std::this_thread::sleep_until(last_press_ + 4 * corvane::CoordinatorStateMachine::kDebounce);
}

std::string DictationDesktop::failure_with_records(std::string_view what) const {
    const auto records = log();
    constexpr std::size_t kTail = 12000;
    return std::string(what) + "; the program's records:\n" +
           (records.size() > kTail ? "..." + records.substr(records.size() - kTail) : records);
}

void DictationDesktop::dictate_toggle() {
    const auto before = rows().size();
    const auto started = log_count("Recording started for binding transcribe");
    wait_out_debounce();
    key("ctrl+space");
    if (!wait_log_count("Recording started for binding transcribe", started + 1))
        throw std::runtime_error(failure_with_records("no recording started"));
    say();
    wait_out_debounce();
    key("ctrl+space");
    if (!eventually([&] { return rows().size() == before + 1; }, std::chrono::seconds(30)))
        throw std::runtime_error(failure_with_records("no history row"));
}

void DictationDesktop::dictate_held() {
    const auto before = rows().size();
    const auto started = log_count("Recording started for binding transcribe");
    wait_out_debounce();
    key_down("ctrl+space");
    if (!wait_log_count("Recording started for binding transcribe", started + 1))
        throw std::runtime_error(failure_with_records("no recording started"));
    say();
    key_up("ctrl+space");
    if (!eventually([&] { return rows().size() == before + 1; }, std::chrono::seconds(30)))
        throw std::runtime_error(failure_with_records("no history row"));
}

} // namespace test_support
