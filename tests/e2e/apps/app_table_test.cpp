// The applications users dictate into, with the real program: for each row of the table of rows
// below (an application of support/target_apps: browsers, GTK 3 and GTK 4 editors, a Qt editor and
// a Qt line edit, Emacs, Swing and AWT text areas, four terminals and gVim) one test starts the
// program on a private desktop (DictationDesktop), starts the application once, and walks the
// table of cases below: pasted and typed dictations (ASCII, accents, Chinese and Japanese), live
// typing, a phrase with fields and the next-field shortcut, the typed expander, and the cleanup
// shortcut on a selection. Each case reads the window's text back and compares it; in a terminal,
// its program must not have been interrupted; after it, no key is down on any keyboard.
//
// After the applications as they come, rows run some of them in another setting (see Setting): with
// a clipboard manager that takes the clipboard over (the user's clipboard comes back after each
// paste, and the manager's history does not keep the case's text), on the ru,us layouts with ru
// active (chords and shortcuts by key position), with a read-only control (each text is handed
// back: the clipboard holds it and the overlay says so), and with IBus converting typed letters
// (the text arrives whole, or is handed back). A case that means nothing in a setting is not in
// its row (see applies()).
//
// Cases that fail on today's code wait in kKeptOut with the fault they show: they are compiled,
// listed in the test's output as kept out, and not run. APPS_TABLE_ALL=1 runs them too;
// APPS_TABLE_ONLY=<case name> runs only the cases of that name (kept out or not).
#include "support/desktop_settings.h"
#include "support/dictation_desktop.h"
#include "support/paths.h"
#include "support/target_apps.h"
#include "support/x11_input.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace {

using test_support::AppKind;
using test_support::DictationDesktop;
using test_support::TargetApp;

// How the program is set up for a case; the program starts again when it changes.
enum class Config {
    Pasted, // the clipboard and Ctrl+V, no live typing
    Typed,  // out of the box: live typing types the text; phrases' fields are jumped to
    Live,   // a model that streams: its words are typed while the user speaks
};

// What a case does in the window.
enum class Action {
    Dictate,  // one dictation of `model`
    Fields,   // "insert follow up" (a phrase with two fields), "Monday", Ctrl+Shift+], "the invoice"
    Expander, // the user types ".fu"
    ExpanderAndKey, // the user types ".fu" and, at once, "x"
    Cleanup,  // the user types "the pateint", selects it, Ctrl+Shift+U
};

struct Case {
    std::string_view name;
    Config config;
    Action action;
    std::string_view model; // for Dictate
    std::string_view expected;
    // The text where it differs in a window without fields to select (Shift and the arrow keys
    // select nothing in a terminal or gVim: the phrase arrives as it is, and a key typed after it
    // follows it), and in a terminal, which cannot take back what its program has read, so the
    // user's line stays.
    std::optional<std::string_view> in_terminal = std::nullopt;
    // The text need only begin with `expected` (in_terminal) in a terminal.
    bool terminal_prefix = false;
    // Where no key pastes over a selection (gVim: keys typed over its visual selection are
    // commands; Emacs: a yank goes in beside the region), the text the case pastes is handed back:
    // the window keeps this text, the clipboard holds `expected`, and the overlay says that it was
    // not pasted.
    std::optional<std::string_view> without_paste_key = std::nullopt;
    // The case is about what a terminal does with the text: it runs in the terminals only.
    bool terminals_only = false;
};

constexpr std::string_view kPhrase = "I am following up on my message of [date] about [subject]. Please let me know if you "
                                     "need anything else from me.";
// The letter typed right after the trigger lands after the phrase and its jump: in the first field.
constexpr std::string_view kPhraseKeyed = "I am following up on my message of x about [subject]. Please let me know if you "
                                          "need anything else from me.";
constexpr std::string_view kPhraseThenKey = "I am following up on my message of [date] about [subject]. Please let me "
                                            "know if you need anything else from me.x";
constexpr std::string_view kPhraseFilled = "I am following up on my message of Monday about the invoice. Please let me "
                                           "know if you need anything else from me.";

// In the order they run: grouped by configuration.
const Case kCases[] = {
    {"pasted ascii", Config::Pasted, Action::Dictate, "native/says_ascii.gguf", "Send the report by Friday."},
    {"pasted accents", Config::Pasted, Action::Dictate, "native/says_accents.gguf", "Café naïve façade, déjà vu."},
    {"pasted cjk", Config::Pasted, Action::Dictate, "native/says_cjk.gguf", "東京の会議は午後三時です。"},
    // A spoken "new line" at a terminal's prompt: a line break typed as Return would run "echo one"
    // at once, and a pasted one too where the terminal's program takes no bracketed paste (the
    // table's `cat`, a plain shell); the two commands stay on the line for the user to confirm.
    {"pasted new line", Config::Pasted, Action::Dictate, "native/says_new_line.gguf", "echo one echo TWO-RAN", std::nullopt,
     false, std::nullopt, true},
    {"typed ascii", Config::Typed, Action::Dictate, "native/says_ascii.gguf", "Send the report by Friday."},
    {"typed accents", Config::Typed, Action::Dictate, "native/says_accents.gguf", "Café naïve façade, déjà vu."},
    {"typed cjk", Config::Typed, Action::Dictate, "native/says_cjk.gguf", "東京の会議は午後三時です。"},
    {"fields", Config::Typed, Action::Fields, {}, kPhraseFilled, kPhrase},
    {"expander", Config::Typed, Action::Expander, {}, kPhrase},
    {"expander and a key", Config::Typed, Action::ExpanderAndKey, {}, kPhraseKeyed, kPhraseThenKey},
    {"cleanup", Config::Typed, Action::Cleanup, {}, "The patient", "the pateint", true, "the pateint"},
    {"typed new line", Config::Typed, Action::Dictate, "native/says_new_line.gguf", "echo one echo TWO-RAN", std::nullopt,
     false, std::nullopt, true},
    {"live", Config::Live, Action::Dictate, DictationDesktop::kStreamingModel, DictationDesktop::kStreamed},
};

// What the desktop runs beside the program and the application in a row.
enum class Setting {
    Plain,
    ClipboardManager, // a manager that takes CLIPBOARD over on every change and keeps a history
    RuUs,             // the layouts ru,us (Alt+Shift switches), the ru group active
    ReadOnly,         // the application's control cannot be edited
    IBusAnthy,        // IBus with Anthy in hiragana input, for the application
};

// A row of the table: an application, in the setting it runs in.
struct Row {
    AppKind app;
    Setting setting = Setting::Plain;
};

// Each application of the table as it comes, then applications in the other settings.
std::vector<Row> table_rows() {
    std::vector<Row> rows;
    for (AppKind app : test_support::all_app_kinds())
        if (app != AppKind::GtkTextView) rows.push_back({app});
    rows.insert(rows.end(), {
                                {AppKind::Mousepad, Setting::ClipboardManager},
                                {AppKind::Chromium, Setting::ClipboardManager},
                                {AppKind::Mousepad, Setting::RuUs},
                                {AppKind::Chromium, Setting::ReadOnly},
                                {AppKind::GtkTextView, Setting::ReadOnly},
                                {AppKind::Mousepad, Setting::IBusAnthy},
                            });
    return rows;
}

// The row's name in kKeptOut and the table's lines: the application's, and its setting's.
std::string row_name(const Row& row) {
    std::string name(test_support::app_kind_name(row.app));
    switch (row.setting) {
    case Setting::Plain: break;
    case Setting::ClipboardManager: name += "-with-clipboard-manager"; break;
    case Setting::RuUs: name += "-on-ru-us"; break;
    case Setting::ReadOnly: name += "-read-only"; break;
    case Setting::IBusAnthy: name += "-with-ibus-anthy"; break;
    }
    return name;
}
// The row in gtest's lines.
void PrintTo(const Row& row, std::ostream* out) { *out << row_name(row); }

// Cases that fail on today's code, by "<row>/<case>" ("*/<case>": in every row), with the fault
// each shows. The mend of a fault takes its lines out, and the case runs from then on.
// The text is handed back where the accessibility layer says the control is not editable; Chromium
// shows it no tree of its page unless started with --force-renderer-accessibility (as with a screen
// reader), so nothing tells that its plain <div> takes no text.
constexpr std::string_view kFault8 =
    "the read-only target is reported as done: Chromium shows the accessibility layer nothing of its page (fault 8)";
const std::map<std::string, std::string, std::less<>> kKeptOut = {
    {"chromium-read-only/pasted ascii", std::string(kFault8)},
    {"chromium-read-only/pasted accents", std::string(kFault8)},
    {"chromium-read-only/pasted cjk", std::string(kFault8)},
    {"chromium-read-only/typed ascii", std::string(kFault8)},
    {"chromium-read-only/typed accents", std::string(kFault8)},
    {"chromium-read-only/typed cjk", std::string(kFault8)},
    {"chromium-read-only/cleanup", std::string(kFault8)},
};

constexpr std::string_view kUsersClipboard = "the user's own clipboard";
// The overlay's hint for a text left on the clipboard because the window did not take its paste.
constexpr std::string_view kNotPastedHint = "pasteNotTaken";
// The overlay's hints for a text left on the clipboard, whatever the reason.
const std::vector<std::string_view> kOnClipboardHints = {"pasteNotTaken", "restPasteNotTaken", "textNotTyped",
                                                         "restNotTyped", "textOnClipboard", "restOnClipboard"};

// Whether the case means something in the row's setting. A read-only control takes no typing of
// the user's (no trigger, no phrase to fill in, no live typing into it: the text of each case is
// handed back). On the ru group a user types no Latin trigger (they would switch groups first),
// and with an input method in its conversion mode their letters are its own to convert: there
// the cases are the program's dictations. A terminal's case runs in terminals.
bool applies(const Row& row, const Case& c) {
    if (c.terminals_only && !test_support::is_terminal_kind(row.app)) return false;
    switch (row.setting) {
    case Setting::Plain:
    case Setting::ClipboardManager: return true;
    case Setting::RuUs: return c.action != Action::Expander && c.action != Action::ExpanderAndKey;
    case Setting::ReadOnly: return (c.action == Action::Dictate && c.config != Config::Live) || c.action == Action::Cleanup;
    case Setting::IBusAnthy: return c.action == Action::Dictate;
    }
    return true;
}

void apply_config(Config config, corvane::AppSettings& s) {
    s.live_typing = config == Config::Pasted ? corvane::LiveTypingMode::Off : corvane::LiveTypingMode::Smooth;
    s.paste_method = config == Config::Pasted ? corvane::PasteMethod::CtrlV : corvane::PasteMethod::Direct;
    s.field_auto_jump = true;
    s.history_limit = 1000; // every dictation's row is kept: each is awaited as one more row
    // Each dictation loads the model file anew, so that each can say its own text; a streaming
    // model stays loaded, the program knowing from its first load that it streams.
    s.model_unload_timeout =
        config == Config::Live ? corvane::ModelUnloadTimeout::Never : corvane::ModelUnloadTimeout::Immediately;
}

// Control characters shown as \n, \t, \xNN, for the table.
std::string shown(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (u < 0x20 || u == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        } else out += c;
    }
    return out;
}

// The keys still down on any keyboard a while after a case (a key let go is up within it); none
// when every key is up.
std::vector<test_support::KeyDown> keys_left_down(const DictationDesktop& d) {
    std::vector<test_support::KeyDown> down;
    (void)test_support::eventually([&] { return (down = test_support::keys_down_on_keyboards(d.display())).empty(); },
                                   std::chrono::seconds(3));
    return down;
}
// "Shift_L stays down on Virtual core XTEST keyboard", for each of them.
std::string shown_keys(const std::vector<test_support::KeyDown>& keys) {
    std::string out;
    for (const auto& k : keys) out += (out.empty() ? "" : ", ") + k.key + " stays down on " + k.device;
    return out;
}

// The program's records of its deliveries (the last of them), for failure messages.
std::string program_records(const DictationDesktop& d) {
    const auto out = d.log_lines_with({"::actions", "::delivery", "::fields", "::platform::x11", "::managers::transcription", "::managers::model", "[ERROR]", "[WARN]"});
    return out.size() > 12000 ? "..." + out.substr(out.size() - 12000) : out;
}

// Whether no field is selected by keys in the window (Shift and the arrow keys select nothing in a
// terminal or gVim, and what is typed goes in beside Emacs's region): a phrase's fields stay as
// they are there.
bool without_fields(const TargetApp& app) {
    return app.is_terminal() || app.kind() == AppKind::GVim || app.kind() == AppKind::Emacs;
}

// A case's text handed back: the window keeps its text, the clipboard holds the case's text, and
// the overlay says so with one of the hints.
struct HandBack {
    std::string_view window_keeps;
    std::vector<std::string_view> hints;
};

// Where the case's text must be handed back in this window: everywhere in a read-only control,
// and where no key pastes over a selection (see Case::without_paste_key).
std::optional<HandBack> handed_back_in(const TargetApp& app, const Case& c) {
    if (app.read_only()) return HandBack{test_support::kReadOnlyText, kOnClipboardHints};
    if ((app.kind() == AppKind::GVim || app.kind() == AppKind::Emacs) && c.without_paste_key)
        return HandBack{*c.without_paste_key, {kNotPastedHint}};
    return std::nullopt;
}

// Where the case's text may be handed back instead of landing: with an input method that would
// take the program's keys (the window then shows nothing of it).
std::optional<HandBack> may_hand_back_in(const Row& row) {
    if (row.setting == Setting::IBusAnthy) return HandBack{"", kOnClipboardHints};
    return std::nullopt;
}

// How many of the overlay's hints are one of these; waiting until there are n of them.
std::size_t hint_count(const DictationDesktop& d, const std::vector<std::string_view>& hints) {
    std::size_t n = 0;
    for (auto hint : hints) n += d.log_count(fmt::format("overlay hint '{}'", hint));
    return n;
}
bool eventually_hint(const DictationDesktop& d, const std::vector<std::string_view>& hints, std::size_t n) {
    return test_support::eventually([&] { return hint_count(d, hints) >= n; }, std::chrono::seconds(20));
}

// What the case expects in this window, and whether the text need only begin with it.
std::string_view expected_in(const TargetApp& app, const Case& c) {
    if (const auto back = handed_back_in(app, c)) return back->window_keeps;
    const bool fields = c.action == Action::Fields || c.action == Action::ExpanderAndKey;
    const bool differs = app.is_terminal() || (fields && without_fields(app));
    return differs && c.in_terminal ? *c.in_terminal : c.expected;
}
bool only_prefix_in(const TargetApp& app, const Case& c) { return app.is_terminal() && c.terminal_prefix && !app.read_only(); }

class AppTable : public testing::TestWithParam<Row> {
protected:
    // One application and the program, walking the table.
    struct Run {
        TargetApp& app;
        DictationDesktop& desktop;
        Setting setting;
        Config config;
        std::size_t dictations = 0; // since the program's last start
        std::size_t unloads = 0;    // the model's unloads logged before that start
    };

    static bool wanted(const Case& c, bool kept_out) {
        if (const char* only = std::getenv("APPS_TABLE_ONLY"); only && *only) return c.name == only;
        const char* all = std::getenv("APPS_TABLE_ALL");
        return !kept_out || (all && std::string_view(all) == "1");
    }

    static constexpr std::string_view kUnloaded = "Immediately unloading model";

    // One dictation whose model says what `model` says.
    static void dictate(Run& run, std::string_view model) {
        if (run.config != Config::Live) {
            // The last dictation's model is unloaded before the file changes under it.
            if (!run.desktop.wait_log_count(kUnloaded, run.unloads + run.dictations))
                throw std::runtime_error("the model of the last dictation was not unloaded");
            run.desktop.use_model(model);
        }
        run.desktop.dictate_toggle();
        ++run.dictations;
    }

    // Starts the program again for the configuration; a streaming model is loaded by a first dictation.
    static void begin_config(Run& run, Config config, bool first) {
        run.config = config;
        run.dictations = 0;
        if (config == Config::Live) run.desktop.use_model(DictationDesktop::kStreamingModel);
        if (!first) run.desktop.restart_program([&](corvane::AppSettings& s) { apply_config(config, s); });
        run.unloads = run.desktop.log_count(kUnloaded);
        if (config == Config::Live) {
            run.app.clear();
            run.app.focus();
            run.desktop.dictate_toggle();
            ++run.dictations;
            (void)run.app.settled_text();
        }
    }

    // The user presses a shortcut of the program. Fingers leave a chord well after the program has
    // its press: here once the program has answered it with a key of its own (it ends the chord's
    // modifiers in the window), or after 10 s.
    static void press_shortcut(DictationDesktop& d, const std::string& combination) {
        test_support::XtestKeyLog keys(d.display());
        d.key_down(combination);
        (void)test_support::eventually([&] { return !keys.keys().empty(); }, std::chrono::seconds(10));
        d.key_up(combination);
    }

    // Runs the case; answers what the window shows at its end.
    static std::string run_case(Run& run, const Case& c) {
        auto& app = run.app;
        auto& d = run.desktop;
        app.clear();
        app.focus();
        switch (c.action) {
        case Action::Dictate:
            if (run.config == Config::Pasted) d.set_clipboard(std::string(kUsersClipboard));
            dictate(run, c.model);
            break;
        case Action::Fields: {
            dictate(run, "native/says_phrase.gguf");
            if (!app.wait_text(kPhrase)) return app.settled_text();
            if (without_fields(app)) break;
            dictate(run, "native/says_monday.gguf");
            (void)app.settled_text();
            const auto jumps = d.log_count("Field command");
            press_shortcut(d, "ctrl+shift+bracketright");
            EXPECT_TRUE(d.wait_log_count("Field command", jumps + 1)) << program_records(d);
            dictate(run, "native/says_invoice.gguf");
            break;
        }
        case Action::Expander: d.keyboard().type(".fu"); break;
        case Action::ExpanderAndKey:
            // (Past the 300 ms after the last case's expansion in which no trigger expands.)
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            d.keyboard().type(".fux");
            break;
        case Action::Cleanup:
            d.set_clipboard(std::string(kUsersClipboard));
            // A read-only control holds the text already; on the ru group the user's letters would
            // be Cyrillic, and the text is typed by another program.
            if (!app.read_only()) {
                if (run.setting == Setting::RuUs) {
                    if (test_support::xdotool(d.display(), {"type", "--delay", "30", "the pateint"}) != 0)
                        throw std::runtime_error("xdotool type failed");
                } else {
                    d.keyboard().type("the pateint");
                }
            }
            if (!app.wait_text("the pateint")) return app.settled_text();
            app.select_all_text();
            press_shortcut(d, "ctrl+shift+u");
            break;
        }
        const auto expected = expected_in(app, c);
        if (only_prefix_in(app, c)) {
            (void)test_support::eventually([&] { return app.text().value_or("").starts_with(expected); },
                                           std::chrono::seconds(15));
            return app.settled_text();
        }
        if (app.wait_text(expected, std::chrono::seconds(15))) return std::string(expected);
        return app.settled_text();
    }
};

TEST_P(AppTable, EachCaseLandsAsTheUserMeantIt) {
    const Row row = GetParam();
    const AppKind kind = row.app;
    const std::string name = row_name(row);
    std::vector<const Case*> cases;
    // What each case showed, in the table's order.
    std::map<const Case*, std::string> table;
    for (const auto& c : kCases) {
        if (!applies(row, c)) continue;
        auto kept = kKeptOut.find(name + "/" + std::string(c.name));
        if (kept == kKeptOut.end()) kept = kKeptOut.find("*/" + std::string(c.name));
        if (wanted(c, kept != kKeptOut.end())) cases.push_back(&c);
        else table[&c] = kept != kKeptOut.end() ? "kept out (" + kept->second + ")" : "not run";
    }
    if (cases.empty()) GTEST_SKIP() << "no case of the table runs here";

    test_support::TempDir folder;
    // What the setting runs beside the program, from before its start (the display is the test's
    // from the desktop's start on).
    std::unique_ptr<test_support::ClipboardManager> clipboard_manager;
    std::unique_ptr<test_support::InputMethod> input_method;
    const auto surroundings = [&](test_support::PulseServer&) {
        const std::string display = std::getenv("DISPLAY");
        if (row.setting == Setting::ClipboardManager)
            clipboard_manager = std::make_unique<test_support::ClipboardManager>(display, folder / "clipboard-manager");
        if (row.setting == Setting::RuUs) test_support::set_keyboard_layout(display, "ru,us", "grp:alt_shift_toggle");
    };
    std::unique_ptr<DictationDesktop> desktop;
    std::unique_ptr<TargetApp> app;
    try {
        desktop = std::make_unique<DictationDesktop>(
            [&](corvane::AppSettings& s) { apply_config(cases.front()->config, s); },
            cases.front()->config == Config::Live ? DictationDesktop::kStreamingModel : DictationDesktop::kDictationModel,
            surroundings, std::filesystem::path{}, DictationDesktop::Target::TestsOwn);
        test_support::TargetOptions options;
        options.read_only = row.setting == Setting::ReadOnly;
        if (row.setting == Setting::IBusAnthy) {
            input_method = std::make_unique<test_support::InputMethod>(desktop->display(), desktop->session().home() / "config");
            options.env = test_support::InputMethod::input_method_env();
        }
        app = test_support::start_target_app(kind, desktop->display(), folder / "app", "dictated-into-" + name, options);
        if (input_method) input_method->select_engine();
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    DictationDesktop& d = *desktop;
    Run run{*app, d, row.setting, cases.front()->config};
    std::optional<Config> current;
    for (const Case* c : cases) {
        SCOPED_TRACE(name + "/" + std::string(c->name));
        const int interruptions = app->interruptions();
        const auto began = std::chrono::steady_clock::now();
        auto hand_back = handed_back_in(*app, *c);
        std::string arrived;
        bool hint_shown = true;
        try {
            if (current != c->config) {
                begin_config(run, c->config, !current.has_value());
                current = c->config;
            }
            if (clipboard_manager) clipboard_manager->forget();
            const auto alternative = may_hand_back_in(row);
            const auto hints = hint_count(d, hand_back ? hand_back->hints : alternative ? alternative->hints : std::vector<std::string_view>{});
            arrived = run_case(run, *c);
            if (!hand_back && alternative && arrived != expected_in(*app, *c) && arrived == alternative->window_keeps)
                hand_back = alternative;
            if (hand_back) {
                // The window's text is read again once the text has been handed back: it stays.
                hint_shown = eventually_hint(d, hand_back->hints, hints + 1);
                arrived = app->settled_text();
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << "\n" << program_records(d);
            table[c] = std::string("broke off (") + e.what() + ")";
            continue;
        }
        const bool handed_back = hand_back.has_value();
        const auto expected = handed_back ? hand_back->window_keeps : expected_in(*app, *c);
        const bool prefix = only_prefix_in(*app, *c);
        const bool landed = prefix ? arrived.starts_with(expected) : arrived == expected;
        const bool kept_whole = app->interruptions() == interruptions;
        // The user's own clipboard comes back after a paste; a text handed back stays there.
        const std::string_view clipboard_wanted = handed_back ? c->expected : kUsersClipboard;
        bool clipboard_back = true;
        if (handed_back || c->action == Action::Cleanup || (c->action == Action::Dictate && c->config == Config::Pasted))
            clipboard_back = test_support::eventually([&] { return d.clipboard() == clipboard_wanted; }, std::chrono::seconds(20));
        // A clipboard manager keeps what the user copied, not the texts the program pastes.
        bool history_clean = true;
        if (clipboard_manager && !handed_back) {
            const auto history = clipboard_manager->history();
            history_clean = history && history->find(c->expected) == std::string::npos;
            EXPECT_TRUE(history_clean) << "the clipboard manager's history holds the case's text:\n"
                                       << shown(history.value_or("(it does not answer)"));
        }
        EXPECT_TRUE(landed) << "expected" << (prefix ? " to begin with" : "") << " \"" << shown(expected) << "\", the window shows \""
                            << shown(arrived) << "\"\n" << program_records(d);
        EXPECT_TRUE(kept_whole) << "the terminal's program was interrupted";
        EXPECT_TRUE(clipboard_back) << "the clipboard holds \"" << shown(d.clipboard()) << "\", not \""
                                    << shown(clipboard_wanted) << "\"";
        EXPECT_TRUE(hint_shown) << "the overlay did not say that the text was not pasted\n" << program_records(d);
        // Once the case is over no key is down on any keyboard: the user holds none.
        const auto stuck = keys_left_down(d);
        EXPECT_TRUE(stuck.empty()) << shown_keys(stuck) << "\n" << program_records(d);
        std::string line;
        if (landed && kept_whole && clipboard_back && hint_shown && history_clean && stuck.empty()) {
            line += prefix ? "ok, \"" + shown(arrived) + "\"" : "ok";
            if (handed_back) line += ", handed back on the clipboard with the hint";
        } else {
            line += "\"" + shown(arrived) + "\"";
            if (!kept_whole) line += ", program interrupted";
            if (!clipboard_back) line += ", clipboard \"" + shown(d.clipboard()) + "\"";
            if (!hint_shown) line += ", no hint";
            if (!history_clean) line += ", kept in the clipboard manager's history";
            if (!stuck.empty()) line += ", " + shown_keys(stuck);
        }
        line += fmt::format(" ({:.1f} s)", std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        table[c] = line;
        if (!app->running()) {
            ADD_FAILURE() << name << " ended: " << app->err();
            break;
        }
    }
    std::ostringstream out;
    for (const auto& c : kCases)
        if (auto row = table.find(&c); row != table.end()) out << "[ table ] " << name << " | " << c.name << ": " << row->second << "\n";
    std::cout << out.str() << std::flush;
}

INSTANTIATE_TEST_SUITE_P(e2e_apps, AppTable, testing::ValuesIn(table_rows()),
                         [](const testing::TestParamInfo<Row>& info) {
                             std::string n = row_name(info.param);
                             for (auto& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

} // namespace
