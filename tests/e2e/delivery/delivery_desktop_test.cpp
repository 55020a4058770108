// Text delivery into a real GTK window on a private X server: typing, pasting with the previous
// clipboard back, field jumps through AT-SPI on a private session bus, the typed expander on real
// raw input, live typing through the field injector, and raising a window under openbox.
#include "actions/selection_copy.h"
#include "common/clock.h"
#include "common/unicode.h"
#include "delivery/clipboard.h"
#include "delivery/field_injector.h"
#include "delivery/live_typing.h"
#include "delivery/paste_transcription.h"
#include "delivery/text_delivery.h"
#include "phrases/phrase_index.h"
#include "fields/typed_expander.h"
#include "delivery/field_nav.h"
#include "platform/spawn.h"
#include "platform/x11/clipboard.h"
#include "platform/x11/desktop.h"
#include "platform/x11/display.h"
#include "platform/x11/key_grabs.h"
#include "platform/x11/raw_input.h"
#include "platform/key_chord.h"
#include "platform/x11/xtest_device.h"
#include "support/settings_folder.h"
#include "phrases/phrases.h"
#include "support/child_process.h"
#include "support/clipboard_clients.h"
#include "support/desktop_settings.h"
#include "support/headless_app.h"
#include "support/log_capture.h"
#include "support/patient_clock.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "support/session_bus.h"
#include "support/target_apps.h"
#include "support/text_window.h"
#include "support/wait.h"
#include "support/x11_input.h"
#include "support/x11_windows.h"
#include "support/x_requests.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef Status

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

using namespace corvane;
using test_support::ChildProcess;
using test_support::wait_until;

namespace {

// Keys of the keyboard mapping, to see that typing left it as it was.
std::vector<KeySym> keyboard_mapping(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym* syms = XGetKeyboardMapping(d, KeyCode(min), max - min + 1, &per);
    std::vector<KeySym> out(syms, syms + (max - min + 1) * per);
    XFree(syms);
    XCloseDisplay(d);
    return out;
}

// A text of `n` CJK characters from a pool of 500, in a fixed pseudo-random order, with a
// full-width comma or full stop after every 40th: none of them is on the keymap.
std::string cjk_text(std::size_t n) {
    std::string out;
    std::uint32_t seed = 12345;
    for (std::size_t i = 1; i <= n; ++i) {
        seed = seed * 1103515245u + 12345u;
        char32_t c = i % 40 == 0 ? (i % 80 == 0 ? U'\u3002' : U'\uFF0C') : char32_t(0x4E00 + 7 * ((seed >> 16) % 500));
        // UTF-8 of a character of the Basic Multilingual Plane above U+07FF.
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

// A connection that counts the changes of the keyboard mapping announced to the clients.
class MappingWatcher {
public:
    explicit MappingWatcher(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
        XkbQueryExtension(d_, nullptr, &xkb_event_, nullptr, nullptr, nullptr);
        XkbSelectEvents(d_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
        int n = 0;
        XIDeviceInfo* masters = XIQueryDevice(d_, XIAllMasterDevices, &n);
        for (int i = 0; i < n; ++i)
            if (masters[i].use == XIMasterKeyboard) core_ = unsigned(masters[i].deviceid);
        XIFreeDeviceInfo(masters);
        XSync(d_, False);
    }
    ~MappingWatcher() { XCloseDisplay(d_); }
    // The changes announced since the last call.
    std::size_t changes() {
        std::size_t n = 0;
        XSync(d_, False);
        while (XPending(d_) > 0) {
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type != xkb_event_) continue;
            // Each keyboard device announces the change; the core keyboard's stand for all.
            const auto& xkb = reinterpret_cast<XkbEvent&>(e);
            if (xkb.any.xkb_type == XkbMapNotify && xkb.any.device == core_) ++n;
        }
        return n;
    }

private:
    Display* d_;
    int xkb_event_ = 0;
    unsigned core_ = 0; // the core keyboard's device id
};

// A phrase whose first field lies far from its end: the jump to it is a long run of arrows.
constexpr std::string_view kInvoicePhrase = "Re [subject]: please let me know if you have any questions about the invoice ***";

// Another program's synthetic keys (XTest, as xdotool sends them) on a connection of its own,
// each key back in the server before the call returns: lower-case letters, '.' and ' '.
class XtestTypist {
public:
    explicit XtestTypist(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~XtestTypist() { XCloseDisplay(d_); }
    void type(std::string_view text) {
        for (char c : text) {
            const KeySym sym = c == '.' ? XK_period : c == ' ' ? XK_space : KeySym(c);
            const KeyCode code = XKeysymToKeycode(d_, sym);
            XTestFakeKeyEvent(d_, code, True, CurrentTime);
            XTestFakeKeyEvent(d_, code, False, CurrentTime);
        }
        XSync(d_, False);
    }

private:
    Display* d_;
};

// A window of the client's that gets the keys: shown, with the keyboard focus, and with
// _NET_WM_PING among its protocols (it says it answers pings) or without.
Window focused_key_window(Display* d, bool says_it_answers) {
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    if (says_it_answers) {
        Atom ping = XInternAtom(d, "_NET_WM_PING", False);
        XSetWMProtocols(d, w, &ping, 1);
    }
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask);
    XMapWindow(d, w);
    XSync(d, False);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    return w;
}

// A window of a client that never reads its events, so it answers no ping: with _NET_WM_PING
// among its protocols (it says it answers) or without.
class UnreadWindow {
public:
    UnreadWindow(const std::string& display, bool says_it_answers)
        : d_(XOpenDisplay(display.c_str())), w_(focused_key_window(d_, says_it_answers)) {}
    ~UnreadWindow() { XCloseDisplay(d_); }
    UnreadWindow(const UnreadWindow&) = delete;
    UnreadWindow& operator=(const UnreadWindow&) = delete;
    platform::WindowId id() const { return w_; }

private:
    Display* d_;
    Window w_ = None;
};

// A window of a busy program, which reads its keys late: when the first key comes it is busy for
// `busy` before it reads any event, then reads them in order, looking each key's symbol up as it
// reads it (XLookupString), with the keyboard mapping the server has then, as toolkits do (Java's
// among them). It does not answer pings: nothing tells when it has read its keys.
class LateReadingWindow {
public:
    LateReadingWindow(const std::string& display, std::chrono::milliseconds busy)
        : d_(XOpenDisplay(display.c_str())), w_(focused_key_window(d_, false)), busy_(busy) {
        reader_ = std::thread([this] { read(); });
    }
    ~LateReadingWindow() {
        stop_ = true;
        reader_.join();
        XCloseDisplay(d_);
    }
    LateReadingWindow(const LateReadingWindow&) = delete;
    LateReadingWindow& operator=(const LateReadingWindow&) = delete;
    platform::WindowId id() const { return w_; }
    // The characters of the keys it has read.
    std::string text() const {
        std::lock_guard l(mu_);
        return text_;
    }

private:
    void read() {
        bool busy = false;
        while (!stop_) {
            if (XPending(d_) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
            if (e.type != KeyPress) continue;
            if (!busy) {
                busy = true;
                std::this_thread::sleep_for(busy_);
            }
            char bytes[8];
            KeySym sym = NoSymbol;
            XLookupString(&e.xkey, bytes, sizeof bytes, &sym, nullptr);
            // Latin-1 keysyms are their code points; Unicode keysyms carry theirs.
            const char32_t c = (sym & 0xFF000000) == 0x01000000 ? char32_t(sym & 0xFFFFFF) : sym < 0x100 ? char32_t(sym) : 0;
            if (c < 0x20) continue;
            std::lock_guard l(mu_);
            common::append_utf8(text_, c);
        }
    }

    Display* d_;
    Window w_ = None;
    std::chrono::milliseconds busy_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    std::string text_; // guarded by mu_
    std::thread reader_;
};

// The real clock, counting the pauses (sleeps) and the timed waits asked of it; a wait whose
// condition does not hold ends after at most 200 ms (a window that never answers is not waited
// for in full). For a key simulator of its own: the display's waits for its thread are not its.
class CountingClock final : public common::Clock {
public:
    Instant now() const override { return real_->now(); }
    SystemTime system_now() const override { return real_->system_now(); }
    void sleep_for(Duration d) const override {
        ++pauses_;
        real_->sleep_for(d);
    }
    bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration d,
                  const std::function<bool()>& pred) const override {
        ++waits_;
        return real_->wait_for(cv, lock, std::min<Duration>(d, std::chrono::milliseconds(200)), pred);
    }
    int pauses() const { return pauses_; }
    int waits() const { return waits_; }
    void reset() { pauses_ = waits_ = 0; }

private:
    std::shared_ptr<common::Clock> real_ = common::real_clock();
    mutable std::atomic<int> pauses_{0}, waits_{0};
};

class deliveryDesktop : public ::testing::Test {
protected:
    // clock: the program's (a real one paces the program as on a user's desktop; the patient one
    // stretches its timed waits for a busy machine).
    void start(bool window_manager, std::string focus_widget = "entry",
               std::shared_ptr<common::Clock> clock = std::make_shared<test_support::PatientClock>()) {
        start_desktop(window_manager, std::move(clock));
        if (HasFatalFailure()) return;
        editor_.emplace(x_.display(), "delivery-editor", home_.path(), focus_widget);
        window_ = editor_->id();
        ASSERT_TRUE(focus(window_));
    }

    // The desktop and the program's delivery on it, without a window of the test's own.
    void start_desktop(bool window_manager, std::shared_ptr<common::Clock> clock = std::make_shared<test_support::PatientClock>()) {
        // A connection held open for the whole test: the server resets whenever its last client
        // leaves, and a client that connects during a reset fails.
        keeper_ = XOpenDisplay(x_.display().c_str());
        env_.set("DISPLAY", x_.display()).set("XDG_RUNTIME_DIR", (home_ / "run").string()).set("NO_AT_BRIDGE", std::nullopt);
        std::filesystem::create_directories(home_ / "run");
        std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
        bus_.emplace(home_ / "run", home_.path());
        env_.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        if (window_manager) {
            openbox_.emplace(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"}, std::map<std::string, std::optional<std::string>>{},
                             home_.path());
            ASSERT_TRUE(wait_until([&] { return supporting_wm(); }, std::chrono::seconds(20))) << openbox_->err();
        }
        DeliveryEnv env;
        auto desktop = platform::x11::open_desktop(x_.display(), std::move(clock));
        ASSERT_TRUE(desktop) << desktop.error();
        env.desktop = std::move(*desktop);
        delivery_ = std::make_shared<TextDelivery>(std::move(env));
        auto phrases = PhraseManager::create(phrase_dir_.path(), {{"next field"}, {"previous field"}},
                                             {{"fu", {"sign off"}, "follow up"},
                                              {"sig", {"sign off formal"}, "Kind regards"},
                                              {"re", {"invoice questions"}, std::string(kInvoicePhrase)}});
        ASSERT_TRUE(phrases) << phrases.error();
        auto sim = delivery_->desktop().make_key_sim();
        ASSERT_TRUE(sim);
        auto keysim = std::make_shared<KeyboardSimulatorState>(std::move(*sim));
        app_ = std::make_unique<test_support::HeadlessApp>([this, keysim, library = *phrases](shell::AppBuilder& b) {
            b.manage(delivery_);
            b.manage(keysim);
            b.manage(library);
        });
    }


    bool supporting_wm() {
        Display* d = XOpenDisplay(x_.display().c_str());
        if (!d) return false;
        Atom type;
        int format;
        unsigned long n = 0, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                           AnyPropertyType, &type, &format, &n, &after, &data);
        if (data) XFree(data);
        XCloseDisplay(d);
        return n == 1;
    }

    bool focus(platform::WindowId w) { return force_foreground_window(app_->app(), w); }

    test_support::ControlState control(const std::string& which) { return editor_->control(which); }
    // The accessibility layer has the application registered and sees the text in its focused control.
    bool accessible_text_is(const std::string& text) {
        return wait_until(
            [&] {
                auto connection = delivery_->desktop().automation->connect();
                if (!connection) return false;
                auto control = connection->focused_text();
                if (!control) return false;
                auto shown = (*control)->text(0, text.size() + 1);
                return shown && *shown == text;
            },
            std::chrono::seconds(60));
    }
    bool entry_shows(const std::string& text) {
        return wait_until([&] { return control("entry").text == text; });
    }

    AppSettings settings() { return get_settings(); }
    void change(const std::function<void(AppSettings&)>& fn) { settings_folder_.change(fn); }

    // The program's two ways of typing a text into a window: as one text ("typed") and a
    // character at a time, as live typing types it ("typed live").
    struct Typing {
        const char* name;
        std::function<void(platform::WindowId)> deliver;
    };
    std::vector<Typing> typings(std::string text) {
        return {
            {"typed",
             [this, text](platform::WindowId window) {
                 change([](AppSettings& s) { s.paste_method = PasteMethod::Direct; });
                 auto r = paste_transcription(app_->app(), text, {}, window);
                 EXPECT_TRUE(r) << r.error();
             }},
            {"typed live",
             [this, text](platform::WindowId window) {
                 auto injector = ensure_field_injector(app_->app());
                 ASSERT_TRUE(injector);
                 queue_injector_type(*injector, text, settings().field_stream_char_delay_ms, window);
                 auto flushed = flush_field_injector(app_->app(), *injector);
                 ASSERT_TRUE(flushed) << flushed.error();
                 EXPECT_EQ(flushed->undelivered, "");
             }},
        };
    }

    // Whether the key of the keysym ("Control_L") is down now.
    bool key_held(const char* keysym) {
        char keys[32] = {};
        XQueryKeymap(keeper_, keys);
        const KeyCode code = XKeysymToKeycode(keeper_, XStringToKeysym(keysym));
        return code && (keys[code / 8] & (1 << (code % 8)));
    }

    std::string xclip_out(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv{"xclip", "-o", "-selection", "clipboard"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto r = platform::run_process(argv, std::chrono::seconds(10), 4u << 20);
        return r ? r->output : "";
    }
    // Whether xclip reads `expected` (with the extra arguments) within 10 s: a paste gives the
    // previous contents back once the window has stopped asking for the pasted text.
    bool clipboard_comes_back(const std::string& expected, std::vector<std::string> extra = {}) {
        return wait_until([&] {
            if (xclip_out(extra) == expected) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return false;
        });
    }
    // Returns once xclip owns the clipboard: the xclip that exits has left the clipboard to a
    // child of its own, which takes it when it gets to run.
    void xclip_in(const std::filesystem::path& file, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv{"xclip", "-i", "-selection", "clipboard"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(file.string());
        const Atom clipboard = XInternAtom(keeper_, "CLIPBOARD", False);
        const Window before = XGetSelectionOwner(keeper_, clipboard);
        ASSERT_TRUE(platform::run_process(argv));
        ASSERT_TRUE(wait_until([&] { return XGetSelectionOwner(keeper_, clipboard) != before; })) << "xclip did not take the clipboard";
    }

    // "previous text" on the clipboard, held by xclip.
    void offer_previous_text() {
        std::ofstream(home_ / "prev.txt") << "previous text";
        xclip_in(home_ / "prev.txt");
    }
    // A dictation's `text` pasted into the editor once the user's clipboard holds `previous`: it
    // counts as taken, lands after `expected` (which then holds what the entry shows), and the
    // user's clipboard comes back.
    void paste_and_give_back(const std::string& text, const std::string& previous, std::string& expected) {
        auto r = paste_transcription(app_->app(), text, {});
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->on_clipboard.empty()) << "handed back: " << r->on_clipboard;
        expected += text;
        EXPECT_TRUE(entry_shows(expected)) << control("entry").text;
        EXPECT_TRUE(clipboard_comes_back(previous)) << xclip_out();
        expected = control("entry").text;
    }
    // A dictation's "pasted" through the clipboard with the method.
    void paste_with(PasteMethod method) {
        change([&](AppSettings& s) { s.paste_method = method; });
        auto r = paste_transcription(app_->app(), "pasted", {});
        ASSERT_TRUE(r) << r.error();
    }

    void TearDown() override {
        app_.reset();
        delivery_.reset();
        other_.reset();
        editor_.reset();
        openbox_.reset();
        if (keeper_) XCloseDisplay(keeper_);
    }

    test_support::TempDir home_;
    test_support::Xvfb x_;
    Display* keeper_ = nullptr;
    test_support::ScopedEnv env_;
    std::optional<test_support::SessionBus> bus_;
    std::optional<ChildProcess> openbox_;
    std::optional<test_support::TextWindow> editor_, other_;
    platform::WindowId window_ = 0;
    std::mutex mu_;
    // The settings store and the phrase library (ids 1, 2, 3 in this order) in folders of the test's.
    test_support::SettingsFolder settings_folder_;
    test_support::TempDir phrase_dir_;
    std::shared_ptr<TextDelivery> delivery_;
    std::unique_ptr<test_support::HeadlessApp> app_;
};

TEST_F(deliveryDesktop, TypingLandsAndLeavesTheKeymapAsItWas) {
    start(false);
    const auto before = keyboard_mapping(x_.display());
    change([](AppSettings& s) { s.paste_method = PasteMethod::Direct; });
    auto r = paste_transcription(app_->app(), "aé→日本", {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(entry_shows("aé→日本")) << control("entry").text;
    EXPECT_EQ(keyboard_mapping(x_.display()), before);
}

// Qt answers the window manager's ping to the root window's structure listeners only: text with
// characters the keymap lacks (on spare keys, which change only once the window has read them) is
// typed whole into a Qt editor, as one text and a character at a time as live typing does.
TEST_F(deliveryDesktop, TextWithCharactersOffTheKeymapArrivesWholeInAQtEditor) {
    start_desktop(true);
    auto qt = test_support::start_target_app(test_support::AppKind::FeatherPad, x_.display(), home_.path(), "qt-editor");
    qt->focus();
    const std::string text = "Caf\u00e9 na\u00efve fa\u00e7ade \u6771\u4eac ok.";
    for (const auto& typing : typings(text)) {
        SCOPED_TRACE(typing.name);
        typing.deliver(qt->window());
        EXPECT_TRUE(qt->wait_text(text)) << qt->settled_text();
        qt->clear();
    }
}

// Windows that do not confirm that they read their keys: one that does not answer pings, and one
// that says it does but never answers. Text with characters off the keymap, typed a character at a
// time as live typing does, goes out without a failure and without a pause (the spare keys keep
// their symbols for the window instead, which the typing does not wait for); the one that never
// answers is waited for once, not after each character. The keyboard mapping is as it was a while
// after the simulator is gone.
TEST_F(deliveryDesktop, AWindowThatDoesNotConfirmItsKeysIsNotPausedFor) {
    start_desktop(false);
    const auto before = keyboard_mapping(x_.display());
    auto display = platform::x11::X11Display::open({.name = x_.display()});
    ASSERT_TRUE(display) << display.error();
    auto clock = std::make_shared<CountingClock>();
    auto sim = platform::x11::make_key_sim(*display, clock, nullptr);
    struct Row {
        const char* name;
        bool says_it_answers;
        int waits;
    };
    const Row rows[] = {{"does not answer pings", false, 0}, {"never answers its pings", true, 1}};
    const std::string text = "na\u00efve caf\u00e9 fa\u00e7ade na\u00efve";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        UnreadWindow window(x_.display(), row.says_it_answers);
        clock->reset();
        {
            KeysForWindow aimed(*sim, window.id());
            ASSERT_TRUE(sim->prepare(text));
            for (std::size_t i = 0; i < text.size();) {
                const std::size_t start = i;
                (void)common::next_scalar(text, i);
                auto typed = sim->text(std::string_view(text).substr(start, i - start));
                ASSERT_TRUE(typed) << "at byte " << start << ": " << typed.error();
            }
        }
        sim->finish(); // as the holder of the simulator does when it lets go of it
        EXPECT_EQ(clock->pauses(), 0);
        EXPECT_EQ(clock->waits(), row.waits);
    }
    sim.reset();
    EXPECT_TRUE(wait_until([&] { return keyboard_mapping(x_.display()) == before; })) << "spare keys were left mapped";
}

// A window that reads its keys late (a busy program: Java's toolkit on a loaded machine) and cannot
// say when it has read them gets every character typed on spare keys, as one text and a character
// at a time as live typing types it: the spare keys keep their symbols until the window has had
// its time to read them (a pause after the keys would not do: this one reads them half a second
// later), and then go back: the keyboard mapping is as it was, with nothing more typed.
TEST_F(deliveryDesktop, AWindowThatReadsItsKeysLateGetsEveryCharacterOffTheKeymap) {
    start_desktop(false, common::real_clock());
    const auto before = keyboard_mapping(x_.display());
    const std::string text = "東京の会議は午後三時です。";
    for (const auto& typing : typings(text)) {
        SCOPED_TRACE(typing.name);
        LateReadingWindow window(x_.display(), std::chrono::milliseconds(500));
        typing.deliver(window.id());
        EXPECT_TRUE(wait_until([&] { return window.text() == text; })) << window.text();
    }
    EXPECT_TRUE(wait_until([&] { return keyboard_mapping(x_.display()) == before; })) << "spare keys were left mapped";
}

// Java's toolkit (Swing, AWT) answers no ping and, on a busy machine, reads its keys late: held
// still while the program types text off the keymap, as one text and a character at a time as
// live typing types it, and going on once the program is done, the window gets every character.
TEST_F(deliveryDesktop, AJavaWindowThatReadsItsKeysLateGetsEveryCharacterOffTheKeymap) {
    start_desktop(true, common::real_clock());
    const std::string text = "東京の会議は午後三時です。";
    for (const auto kind : {test_support::AppKind::Swing, test_support::AppKind::Awt}) {
        auto java = test_support::start_target_app(kind, x_.display(), home_.path(), "java-editor");
        java->focus();
        for (const auto& typing : typings(text)) {
            SCOPED_TRACE(std::string(java->name()) + " " + typing.name);
            {
                const auto busy = java->stopped();
                typing.deliver(java->window());
            }
            EXPECT_TRUE(java->wait_text(text)) << java->settled_text();
            java->clear();
        }
    }
}

// What the user holds does not change what the program types or pastes (with Control the letters
// would be shortcuts, with Shift capitals, with Alt menu keys), and the user's key is still held
// afterwards.
TEST_F(deliveryDesktop, TextIsTheSameWhateverModifierTheUserHolds) {
    start(false);
    struct Row {
        PasteMethod method;
        const char* held;   // as xdotool names it
        const char* keysym; // of that key
    };
    const Row rows[] = {{PasteMethod::Direct, "ctrl", "Control_L"}, {PasteMethod::Direct, "shift", "Shift_L"},
                        {PasteMethod::Direct, "alt", "Alt_L"},      {PasteMethod::CtrlV, "shift", "Shift_L"},
                        {PasteMethod::CtrlV, "alt", "Alt_L"}};
    test_support::UserKeyboard keyboard(x_.display());
    std::string expected;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.held) + (row.method == PasteMethod::Direct ? " typing" : " pasting"));
        change([&](AppSettings& s) { s.paste_method = row.method; });
        keyboard.key_down(row.held);
        auto r = paste_transcription(app_->app(), "Hello world €", {});
        EXPECT_TRUE(r) << r.error();
        expected += "Hello world €";
        EXPECT_TRUE(entry_shows(expected)) << control("entry").text;
        EXPECT_TRUE(key_held(row.keysym)) << "the user's key was let go";
        keyboard.key_up(row.held);
        // The copy of the user's key pressed again on the XTEST keyboard goes up with the user's.
        EXPECT_TRUE(wait_until([&] { return test_support::xtest_keyboard_keys_down(x_.display()).empty(); }));
        // The next row goes on from what the entry shows, right or wrong.
        expected = control("entry").text;
    }
}

// With Caps Lock on, text is typed as it is: letters of either case (the lock swaps them, so their
// Shift is swapped too) on the keymap and off it, and characters without case, as one text and a
// character at a time as live typing types them.
TEST_F(deliveryDesktop, TextIsTheSameWithCapsLockOn) {
    start(false);
    change([](AppSettings& s) { s.paste_method = PasteMethod::Direct; });
    test_support::UserKeyboard keyboard(x_.display());
    keyboard.key("Caps_Lock");
    auto r = paste_transcription(app_->app(), "Hello, World 42 éÉ", {});
    EXPECT_TRUE(r) << r.error();
    EXPECT_TRUE(entry_shows("Hello, World 42 éÉ")) << control("entry").text;
    for (const char* piece : {"M", "ü", "X", "Ü"}) {
        auto typed = paste_transcription(app_->app(), piece, {});
        EXPECT_TRUE(typed) << typed.error();
    }
    EXPECT_TRUE(entry_shows("Hello, World 42 éÉMüXÜ")) << control("entry").text;
    keyboard.key("Caps_Lock");
}

// The keyboard layouts of the desktop, and the group in force among them.
struct Layout {
    const char* layouts; // as setxkbmap takes them
    unsigned group;
};
void PrintTo(const Layout& l, std::ostream* out) { *out << l.layouts << " group " << l.group; }

class deliveryLayouts : public deliveryDesktop, public ::testing::WithParamInterface<Layout> {
protected:
    // The layouts are the desktop's before the program starts.
    void SetUp() override {
        const auto set = platform::run_process({"setxkbmap", "-display", x_.display(), "-layout", GetParam().layouts});
        ASSERT_TRUE(set && set->exit_code == 0) << "setxkbmap";
        Display* d = XOpenDisplay(x_.display().c_str());
        ASSERT_TRUE(d);
        XkbLockGroup(d, XkbUseCoreKbd, GetParam().group);
        XSync(d, False);
        XCloseDisplay(d);
    }
};

// On every layout, with either of its groups in force, the paste chords go out (their letter from
// a spare key where the group in force has none: a Cyrillic layout has no "v") and typed text is
// the text, not what its keys type in the group in force; the keyboard mapping is the layout's own
// again afterwards and no key is left down.
TEST_P(deliveryLayouts, PastesAndTypingWorkWhateverTheLayout) {
    start(false);
    const auto before = keyboard_mapping(x_.display());
    std::string expected;
    for (const auto method : {PasteMethod::CtrlV, PasteMethod::ShiftInsert, PasteMethod::Direct}) {
        SCOPED_TRACE(std::string("paste method ") + std::to_string(int(method)));
        change([&](AppSettings& s) { s.paste_method = method; });
        auto r = paste_transcription(app_->app(), "Hello, world", {});
        ASSERT_TRUE(r) << r.error();
        expected += "Hello, world";
        EXPECT_TRUE(entry_shows(expected)) << control("entry").text;
        expected = control("entry").text;
    }
    EXPECT_EQ(keyboard_mapping(x_.display()), before) << "spare keys were left mapped";
    EXPECT_TRUE(wait_until([&] { return test_support::keys_down_on_keyboards(x_.display()).empty(); }))
        << testing::PrintToString(test_support::keys_down_on_keyboards(x_.display()));
}

INSTANTIATE_TEST_SUITE_P(, deliveryLayouts,
                         ::testing::Values(Layout{"ru", 0}, Layout{"ru,us", 0}, Layout{"ru,us", 1}, Layout{"us,ru", 1},
                                           Layout{"de", 0}),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                             std::string name = info.param.layouts;
                             std::replace(name.begin(), name.end(), ',', '_');
                             return name + "_group" + std::to_string(info.param.group);
                         });

// A hold of the user's keys leaves the server's keys as the user's own make them. A key the user
// holds down into the hold neither repeats into the window while the hold keeps the keyboard nor
// stays down after it (the server repeats a key that is down into the focused window, also while
// its keyboard is held, and the release went to the hold); a key pressed during the hold arrives
// once and goes up with the user's release; a modifier pressed during the hold and let go after
// it leaves nothing down on the XTEST keyboard, so another program's "ABC" through XTEST (an
// on-screen keyboard, a remote desktop) keeps its capital; another program's Shift pressed through
// XTEST during the hold still holds when it ends. After each case no key is down on any keyboard.
TEST_F(deliveryDesktop, AHoldOfTheKeysLeavesThemAsTheUsersOwnMakeThem) {
    start(false);
    test_support::UserKeyboard keyboard(x_.display());
    const auto& hold_keys = delivery_->desktop().hold_keys;
    ASSERT_TRUE(hold_keys);
    // Longer than the server's delay before it repeats a key held down (660 ms on Xvfb).
    constexpr auto kPastTheRepeatDelay = std::chrono::milliseconds(1200);
    auto xdotool = [&](std::vector<std::string> args) { EXPECT_EQ(test_support::xdotool(x_.display(), args), 0); };
    struct Case {
        const char* what;
        // The user's keys (and another program's) before the hold, during it and after its end.
        std::function<void()> before, during, after;
        std::string added; // what the entry shows more at the end
    };
    const Case cases[] = {
        {"a key held into the hold and let go during it", [&] { keyboard.key_down("x"); },
         [&] {
             std::this_thread::sleep_for(kPastTheRepeatDelay);
             keyboard.key_up("x");
         },
         [] {}, "x"},
        {"a key pressed during the hold and let go after it; another program's press of it then",
         [] {}, [&] { keyboard.key_down("y"); },
         [&] {
             std::this_thread::sleep_for(std::chrono::milliseconds(200));
             keyboard.key_up("y");
             xdotool({"type", "y"});
         },
         "yy"},
        {"Shift pressed during the hold and let go after it; another program's ABC then", [] {},
         [&] { keyboard.key_down("shift"); },
         [&] {
             std::this_thread::sleep_for(std::chrono::milliseconds(200));
             keyboard.key_up("shift");
             xdotool({"type", "ABC"});
         },
         "ABC"},
        {"another program's Shift pressed during the hold and let go after it", [] {},
         [&] { xdotool({"keydown", "shift"}); },
         [&] {
             xdotool({"key", "q"});
             xdotool({"keyup", "shift"});
         },
         "Q"},
        {"keys typed during the hold", [] {},
         [&] {
             keyboard.type("abc");
             xdotool({"type", "de"});
         },
         [] {}, "abcde"},
    };
    std::uint64_t id = 0;
    std::string expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        auto hold = hold_keys(++id);
        ASSERT_TRUE(hold) << hold.error();
        c.during();
        ASSERT_TRUE((*hold)->release({}));
        c.after();
        expected += c.added;
        EXPECT_TRUE(entry_shows(expected)) << control("entry").text;
        std::this_thread::sleep_for(kPastTheRepeatDelay);
        EXPECT_EQ(control("entry").text, expected) << "a key repeated into the window";
        EXPECT_TRUE(wait_until([&] { return test_support::keys_down_on_keyboards(x_.display()).empty(); }))
            << testing::PrintToString(test_support::keys_down_on_keyboards(x_.display()));
        expected = control("entry").text;
    }
}

// The user's keys around a typed trigger: Shift pressed right after it and let go once the
// expansion has landed leaves nothing down, so the XTest-typed "ABC" that follows keeps its
// capital; a letter typed right after the trigger arrives once, after the phrase.
TEST_F(deliveryDesktop, KeysPressedAroundATypedTriggerLeaveNoKeyDown) {
    start(false);
    auto controller = std::make_shared<TypedExpanderController>();
    app_->app().manage(controller);
    controller->start(app_->app());
    ASSERT_TRUE(controller->running());
    test_support::UserKeyboard keyboard(x_.display());
    auto idle = [&] { return wait_until([&] { return try_text_delivery(app_->app())->synthetic_inputs_in_flight() == 0; }); };
    keyboard.type("note .fu");
    keyboard.key_down("shift");
    ASSERT_TRUE(entry_shows("note follow up")) << control("entry").text;
    ASSERT_TRUE(idle());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    keyboard.key_up("shift");
    EXPECT_TRUE(wait_until([&] { return test_support::keys_down_on_keyboards(x_.display()).empty(); }))
        << testing::PrintToString(test_support::keys_down_on_keyboards(x_.display()));
    EXPECT_EQ(test_support::xdotool(x_.display(), {"type", "ABC"}), 0);
    EXPECT_TRUE(entry_shows("note follow upABC")) << control("entry").text;

    std::this_thread::sleep_for(std::chrono::milliseconds(400)); // past the expansion's quiet time
    keyboard.type(" .fu");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    keyboard.key_down("x");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    keyboard.key_up("x");
    EXPECT_TRUE(entry_shows("note follow upABC follow upx")) << control("entry").text;
    ASSERT_TRUE(idle());
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(control("entry").text, "note follow upABC follow upx") << "a key repeated into the window";
    EXPECT_TRUE(test_support::keys_down_on_keyboards(x_.display()).empty())
        << testing::PrintToString(test_support::keys_down_on_keyboards(x_.display()));
    controller->stop();
}

// The user types on while the program pastes: a letter every millisecond from the paste's start
// until after it, so that one comes at every moment of the chord and of its hold. Each arrives as
// typed (none with the chord's Control or Shift, which would make it a shortcut or a capital),
// none is lost and none changes places; the pasted text lands whole among them. (The window has
// taken the first letters before the paste starts: letters it has not read yet would only hold up
// its fetch of the pasted text, which the paste waits for a second at most.)
TEST_F(deliveryDesktop, KeysTypedAtAnyMomentOfAPasteChordArriveAsTyped) {
    start(false);
    const std::string pasted = "0123456789";
    std::string before;
    // (A GTK entry takes Control+Shift+V for nothing: that chord is for terminals.)
    for (const auto method : {PasteMethod::CtrlV, PasteMethod::ShiftInsert}) {
        SCOPED_TRACE(std::string("paste method ") + std::to_string(int(method)));
        change([&](AppSettings& s) { s.paste_method = method; });
        constexpr std::size_t kFirst = 10;
        std::atomic<std::size_t> typed_count{0};
        std::atomic<bool> go{false}, paste_done{false};
        std::string typed;
        std::thread typist([&] {
            test_support::UserKeyboard keyboard(x_.display());
            for (std::size_t i = 0, after = 0; after < 20; ++i) {
                if (i == kFirst)
                    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const char letter = char('a' + i % 26);
                keyboard.type(std::string(1, letter));
                typed += letter;
                typed_count = typed.size();
                if (paste_done) ++after;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const bool first_taken = wait_until([&] { return typed_count >= kFirst; }) &&
                                 entry_shows(before + std::string("abcdefghijklmnopqrstuvwxyz").substr(0, kFirst));
        go = true;
        if (!first_taken) {
            paste_done = true;
            typist.join();
            FAIL() << "the window did not take the first letters: " << control("entry").text;
        }
        auto r = paste_transcription(app_->app(), pasted, {});
        paste_done = true;
        typist.join();
        ASSERT_TRUE(r) << r.error();
        const auto length = before.size() + typed.size() + pasted.size();
        EXPECT_TRUE(wait_until([&] { return control("entry").text.size() >= length; })) << control("entry").text;
        auto shown = control("entry").text;
        ASSERT_TRUE(shown.starts_with(before)) << shown;
        auto added = shown.substr(before.size());
        const auto at = added.find(pasted);
        ASSERT_NE(at, std::string::npos) << "the pasted text is not whole: " << added;
        added.erase(at, pasted.size());
        EXPECT_EQ(added, typed) << "typed " << typed.size() << " letters";
        before = shown;
    }
}

// The program's modifiers are down only while the keys that need them go out back to back, never
// across a pause: a run of Shift+arrow keys paced by the character delay has Shift go down and up
// around each arrow, so a key of a keyboard the server reads itself (it does during the run's
// grab) that comes in a pause meets no Shift. The arrows still select as one run.
TEST_F(deliveryDesktop, AShiftRunHoldsShiftOnlyAroundEachArrow) {
    start(false);
    change([](AppSettings& s) { s.paste_method = PasteMethod::Direct; });
    ASSERT_TRUE(paste_transcription(app_->app(), "abcdef", {}));
    ASSERT_TRUE(entry_shows("abcdef")) << control("entry").text;
    test_support::XtestKeyLog log(x_.display());
    const KeystrokePlan plan{CaretKey::ShiftLeft, CaretKey::ShiftLeft, CaretKey::ShiftLeft};
    auto sent = send_field_keystrokes(app_->app(), *delivery_, plan);
    ASSERT_TRUE(sent) << sent.error().message;
    const unsigned shift = log.keycode(XK_Shift_L), left = log.keycode(XK_Left);
    std::vector<std::pair<unsigned, bool>> around_each;
    for (int i = 0; i < 3; ++i) around_each.insert(around_each.end(), {{shift, true}, {left, true}, {left, false}, {shift, false}});
    EXPECT_EQ(log.keys(), around_each);
    // The three arrows selected "def": the text typed next takes its place.
    ASSERT_TRUE(paste_transcription(app_->app(), "X", {}));
    EXPECT_TRUE(entry_shows("abcX")) << control("entry").text;
}

// Keys the user presses while live text is typed land between the program's characters: none of
// the program's characters is lost or changed, and none of the user's.
TEST_F(deliveryDesktop, KeysTheUserPressesDuringLiveTypingChangeNothing) {
    start(false);
    std::string text;
    while (text.size() < 300) text += "patient reports mild pain since monday ";
    auto injector = ensure_field_injector(app_->app());
    ASSERT_TRUE(injector);
    queue_injector_type(*injector, text, 2, window_);
    ASSERT_TRUE(wait_until([&] { return control("entry").text.size() >= 20; }));
    // (A connection opened while the program types: it must not wait for the typing to end.)
    test_support::UserKeyboard keyboard(x_.display());
    keyboard.key_down("shift");
    for (int i = 0; i < 3; ++i) keyboard.key("q");
    keyboard.key_up("shift");
    auto flushed = flush_field_injector(app_->app(), *injector);
    ASSERT_TRUE(flushed) << flushed.error();
    EXPECT_EQ(flushed->undelivered, "");
    ASSERT_TRUE(wait_until([&] { return control("entry").text.size() >= text.size() + 3; }));
    auto shown = control("entry").text;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 'Q'), 3) << shown;
    std::erase(shown, 'Q');
    EXPECT_EQ(shown, text);
}

// A long text the keymap cannot type arrives whole and in order, success is reported only then,
// the keyboard mapping changes once per batch of spare keys (not once or twice per character)
// and is as it was afterwards.
TEST_F(deliveryDesktop, ALongCjkTextArrivesWhole) {
    start(false);
    const auto before = keyboard_mapping(x_.display());
    MappingWatcher watcher(x_.display());
    change([](AppSettings& s) { s.paste_method = PasteMethod::Direct; });
    const auto text = cjk_text(2099);
    auto r = paste_transcription(app_->app(), text, {});
    EXPECT_TRUE(r) << r.error();
    EXPECT_TRUE(wait_until([&] { return control("entry").text == text; }, std::chrono::seconds(60)))
        << control("entry").text.size() << " bytes of " << text.size();
    EXPECT_EQ(keyboard_mapping(x_.display()), before);
    // A batch takes 19 spare keys here, two characters to a key: about 40 characters a change (the
    // core keyboard announces each change twice: its own, and its XTEST keyboard's when the keys
    // come from there).
    const auto notifies = watcher.changes();
    EXPECT_LE(notifies, 150u);
}

// Text is for the window it was meant for: when the user has gone to another window, or that
// window is gone, nothing goes into the other window (no text, no submit key), and what did not
// arrive is handed back or left on the clipboard.
TEST_F(deliveryDesktop, TextNeverGoesIntoABystanderWindow) {
    start(true);
    other_.emplace(x_.display(), "delivery-other", home_.path(), "view");
    const platform::WindowId other = other_->id();
    ASSERT_TRUE(focus(window_));
    auto injector = ensure_field_injector(app_->app());
    ASSERT_TRUE(injector);
    queue_injector_type(*injector, "typed live ", 0, window_);
    auto flushed = flush_field_injector(app_->app(), *injector);
    ASSERT_TRUE(flushed && flushed->undelivered.empty());
    EXPECT_TRUE(entry_shows("typed live "));

    ASSERT_TRUE(focus(other));
    queue_injector_type(*injector, "not here", 0, window_);
    flushed = flush_field_injector(app_->app(), *injector);
    ASSERT_TRUE(flushed) << flushed.error();
    EXPECT_EQ(flushed->undelivered, "not here");
    EXPECT_FALSE(flushed->some_arrived);

    change([](AppSettings& s) {
        s.paste_method = PasteMethod::Direct;
        s.auto_submit = true;
    });
    ASSERT_TRUE(focus(window_));
    editor_->close();
    ASSERT_TRUE(wait_until([&] { return delivery_->focused_window() == other; })) << "the window manager focuses the other";
    auto r = paste_transcription(app_->app(), "Hello there", {}, window_);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->on_clipboard, "Hello there");
    EXPECT_FALSE(r->partly_delivered);
    EXPECT_EQ(xclip_out(), "Hello there");
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // time for keys that should not come
    EXPECT_EQ(other_->control("view").text, "");
    EXPECT_EQ(other_->control("entry").text, "");
}

TEST_F(deliveryDesktop, PastingBringsThePreviousClipboardBack) {
    start(false);
    {
        std::ofstream f(home_ / "img.png", std::ios::binary);
        f << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(300000, 'p'); // past one request: sent in pieces
    }
    struct Row {
        PasteMethod method;
        bool image;
    } rows[] = {{PasteMethod::CtrlV, false}, {PasteMethod::ShiftInsert, false}, {PasteMethod::CtrlV, true}};
    std::string expected;
    for (const auto& row : rows) {
        if (row.image) xclip_in(home_ / "img.png", {"-t", "image/png"});
        else offer_previous_text();
        paste_with(row.method);
        expected += "pasted";
        EXPECT_TRUE(entry_shows(expected)) << control("entry").text;
        if (row.image) {
            std::ifstream in(home_ / "img.png", std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), {});
            EXPECT_TRUE(clipboard_comes_back(bytes, {"-t", "image/png"})) << "the image did not come back as it was";
        } else {
            EXPECT_TRUE(clipboard_comes_back("previous text")) << xclip_out();
        }
    }
}

// A window held up by a busy machine when it gets the paste chord asks for the text seconds later:
// the text is still offered then, and the previous contents come back once that window has fetched
// it, for either paste method. A clipboard history that fetches every new text at once is not that
// window. (The program's own clock: a user's machine does not stretch the program's waits.)
TEST_F(deliveryDesktop, AWindowHeldUpWhenItGetsThePasteChordStillGetsThePastedText) {
    start(false, "entry", common::real_clock());
    other_.emplace(x_.display(), "delivery-held-up", home_.path(), "entry", std::chrono::milliseconds(1500));
    ASSERT_TRUE(focus(other_->id()));
    struct Row {
        PasteMethod method;
        bool history;
    } rows[] = {{PasteMethod::CtrlV, false}, {PasteMethod::ShiftInsert, false}, {PasteMethod::CtrlV, true}};
    std::string expected;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("paste method ") + std::to_string(int(row.method)) + (row.history ? " with a clipboard history" : ""));
        std::optional<test_support::ClipboardHistory> history;
        if (row.history) history.emplace(x_.display());
        offer_previous_text();
        paste_with(row.method);
        expected += "pasted";
        EXPECT_TRUE(wait_until([&] { return other_->control("entry").text == expected; })) << other_->control("entry").text;
        EXPECT_TRUE(clipboard_comes_back("previous text")) << xclip_out();
        if (history) { EXPECT_GT(history->fetched(), 0); }
        // The next row goes on from what the entry shows, right or wrong.
        expected = other_->control("entry").text;
    }
}

// Another program copies an instant before the program offers a text of its own (a paste's save
// and offer), before the news of its ownership has reached the program: the program keeps that
// program's text as the one to give back, not its own earlier offer, and serves its new text.
TEST(deliveryClipboard, AClipboardTakenAnInstantBeforeAnOfferIsSavedAndTheNewTextServed) {
    test_support::Xvfb x;
    Display* keeper = XOpenDisplay(x.display().c_str()); // the server resets when its last client leaves
    auto clipboard = platform::x11::open_clipboard(x.display());
    ASSERT_TRUE(clipboard) << clipboard.error();
    test_support::ClipboardOwner other(x.display());
    auto text_of = [](const platform::ClipboardContents& c) {
        for (const auto& [target, bytes] : c.targets)
            if (target == "UTF8_STRING") return bytes.str();
        return std::string("(none)");
    };
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        ASSERT_TRUE((*clipboard)->write_text("ours"));
        other.copy("theirs " + std::to_string(i));
        EXPECT_EQ(text_of((*clipboard)->save()), "theirs " + std::to_string(i));
        other.copy("theirs again");
        ASSERT_TRUE((*clipboard)->write_text("pasted " + std::to_string(i)));
        EXPECT_EQ(test_support::fetch_clipboard_text(x.display()).value_or("(refused)"), "pasted " + std::to_string(i));
    }
    clipboard->reset();
    XCloseDisplay(keeper);
}

// A clipboard let go while its window's events are handled (another program takes the clipboard
// from it as it goes): the display's thread never holds the last of it, which ended the display
// from its own thread, left the connection open and ran the thread on in freed memory.
TEST(deliveryClipboard, AClipboardLetGoWhileItsEventsAreHandledEndsCleanly) {
    test_support::Xvfb x;
    Display* keeper = XOpenDisplay(x.display().c_str()); // the server resets when its last client leaves
    test_support::ClipboardOwner other(x.display());
    test_support::LogCapture logs;
    for (int i = 0; i < 300; ++i) {
        auto clipboard = platform::x11::open_clipboard(x.display());
        ASSERT_TRUE(clipboard) << clipboard.error();
        ASSERT_TRUE((*clipboard)->write_text("ours"));
        other.copy("theirs"); // the server tells our window that it lost the clipboard
        clipboard->reset();
    }
    EXPECT_EQ(logs.messages(common::log::Level::Error), std::vector<std::string>{});
    XCloseDisplay(keeper);
}

// A paste into the window the paste before went to asks the server nothing about that window or
// its ancestors, so the clipboard's thread is free to serve the window's fetch when it comes (it
// walked the window's tree again after every chord, six requests and more that the window's fetch
// waited behind); the window's going, or its ancestor's, still ends the wait, and the window shown
// again is waited for again.
TEST(deliveryClipboard, APasteIntoTheWindowOfThePasteBeforeLooksNothingUpAndItsGoingStillEndsTheWait) {
    using namespace std::chrono_literals;
    test_support::Xvfb x;
    Display* d = XOpenDisplay(x.display().c_str());
    const Window toplevel = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    const Window focus = XCreateSimpleWindow(d, toplevel, 0, 0, 10, 10, 0, 0, 0); // a toolkit's child window
    XMapWindow(d, focus);
    XMapWindow(d, toplevel);
    XSync(d, False);
    auto clipboard = platform::x11::open_clipboard(x.display());
    ASSERT_TRUE(clipboard) << clipboard.error();
    ASSERT_TRUE((*clipboard)->write_text("pasted"));
    const XID ours = XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False));
    auto gone = [&] { return (*clipboard)->wait_fetched(focus, (*clipboard)->mark(), 0ms).gone; };
    // The window lookups of a paste's wait for a window that is there.
    auto lookups_of_a_wait = [&] {
        return test_support::requests_of(x.display(), ours, {X_GetWindowAttributes, X_QueryTree}, [&] { EXPECT_FALSE(gone()); });
    };
    EXPECT_GT(lookups_of_a_wait(), 0u) << "the first paste watches nothing";
    EXPECT_EQ(lookups_of_a_wait(), 0u);
    XUnmapWindow(d, toplevel);
    XSync(d, False);
    EXPECT_TRUE(wait_until(gone)) << "the window's ancestor was hidden";
    XMapWindow(d, toplevel);
    XSync(d, False);
    EXPECT_TRUE(wait_until([&] { return !gone(); })) << "the window was shown again";
    EXPECT_EQ(lookups_of_a_wait(), 0u);
    XDestroyWindow(d, focus);
    XSync(d, False);
    EXPECT_TRUE(wait_until(gone)) << "the window was destroyed";
    clipboard->reset();
    XCloseDisplay(d);
}

// A paste's text is served to the program of the window it is for alone: another program that asks
// for the clipboard meanwhile (a clipboard history) is answered once the offer has gone, with the
// user's contents that came back, while the window's program, which fetches through a connection
// of its own, gets the text at once.
TEST(deliveryClipboard, APastesTextGoesToItsWindowsProgramAloneAndAnotherGetsWhatComesBack) {
    test_support::Xvfb x;
    Display* keeper = XOpenDisplay(x.display().c_str()); // the server resets when its last client leaves
    auto clipboard = platform::x11::open_clipboard(x.display());
    ASSERT_TRUE(clipboard) << clipboard.error();
    test_support::TempDir folder;
    ChildProcess paster({(test_support::binary_dir() / "tests" / "two_connection_paster").string(), "clipboard-paster"},
                        {{"DISPLAY", x.display()}}, folder.path());
    ASSERT_TRUE(wait_until([&] { return paster.out().find("window ") != std::string::npos; })) << paster.err();
    const auto window = std::stoul(paster.out().substr(paster.out().find("window ") + 7));
    ASSERT_TRUE((*clipboard)->write_text("the user's text"));
    auto saved = (*clipboard)->swap_text("dictated", window);
    ASSERT_TRUE(saved) << saved.error();
    auto other = std::async(std::launch::async, [&] { return test_support::fetch_clipboard_text(x.display()); });
    EXPECT_EQ(test_support::xdotool(x.display(), {"key", "ctrl+v"}), 0);
    EXPECT_TRUE(wait_until([&] { return paster.out().find("pasted dictated\n") != std::string::npos; })) << paster.out();
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "another program got the text";
    ASSERT_TRUE((*clipboard)->restore(std::move(*saved)));
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(other.get().value_or("(refused)"), "the user's text");
    clipboard->reset();
    XCloseDisplay(keeper);
}

// A window's program fetches the text through a connection of its own (as Alacritty does) so soon
// after the chord that the fetch is served before the paste's wait begins to watch that window: the
// fetch counts all the same, and another program's fetch made as early does not. A clipboard of its
// own for each row: nothing is watched yet at a first paste. (The fetch of the first paste was not
// counted whenever it came before the wait: "not pasted", the text left on the clipboard.)
TEST(deliveryClipboard, AFetchServedBeforeThePastesWaitCountsForTheWindowsProgramAlone) {
    test_support::Xvfb x;
    Display* keeper = XOpenDisplay(x.display().c_str()); // the server resets when its last client leaves
    test_support::TempDir folder;
    ChildProcess paster({(test_support::binary_dir() / "tests" / "two_connection_paster").string(), "early-paster"},
                        {{"DISPLAY", x.display()}}, folder.path());
    ASSERT_TRUE(wait_until([&] { return paster.out().find("window ") != std::string::npos; })) << paster.err();
    const auto window = std::stoul(paster.out().substr(paster.out().find("window ") + 7));
    struct Row {
        std::string_view name;
        bool by_the_window; // the window's program fetches (else another program)
    } rows[] = {{"the window's program", true}, {"another program", false}};
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name));
        auto clipboard = platform::x11::open_clipboard(x.display());
        ASSERT_TRUE(clipboard) << clipboard.error();
        const std::string text = "early " + std::to_string(++n);
        ASSERT_TRUE((*clipboard)->write_text(text, true));
        const auto since = (*clipboard)->mark();
        if (row.by_the_window) {
            EXPECT_EQ(test_support::xdotool(x.display(), {"key", "ctrl+v"}), 0);
            ASSERT_TRUE(wait_until([&] { return paster.out().find("pasted " + text + "\n") != std::string::npos; }))
                << paster.out();
        } else {
            ASSERT_EQ(test_support::fetch_clipboard_text(x.display()).value_or("(refused)"), text);
        }
        const auto fetch = (*clipboard)->wait_fetched(window, since, std::chrono::milliseconds(0));
        EXPECT_EQ(fetch.fetched, row.by_the_window);
        EXPECT_EQ(fetch.asked, row.by_the_window);
        clipboard->reset();
    }
    XCloseDisplay(keeper);
}

// The user's clipboard comes back once the window that fetched a paste has no more use for it, on
// the clipboard's own clock, moved by hand: a window that read it once has it back after the
// settle time (it came back a second later, in every window); one that asks again waits for quiet;
// a restore held back (the program's keys going out, the user's held) gives the window the settle
// time again from then, so a read it could only make once the hold is over still gets the text
// (Chromium pastes its second read, which it makes when a hold of the user's keys ends: the
// restore came at once, and the paste was dropped).
TEST(deliveryClipboard, TheUsersClipboardComesBackOnceTheWindowHasNoMoreUseForThePaste) {
    using namespace std::chrono_literals;
    test_support::Xvfb x;
    Display* keeper = XOpenDisplay(x.display().c_str()); // the server resets when its last client leaves
    test_support::TempDir folder;
    ChildProcess paster({(test_support::binary_dir() / "tests" / "two_connection_paster").string(), "restore-paster"},
                        {{"DISPLAY", x.display()}}, folder.path());
    ASSERT_TRUE(wait_until([&] { return paster.out().find("window ") != std::string::npos; })) << paster.err();
    const auto window = std::stoul(paster.out().substr(paster.out().find("window ") + 7));
    // The window pastes (through its other connection, as Alacritty does) and has the text.
    auto window_pastes = [&](const std::string& text) {
        const std::string line = "pasted " + text + "\n";
        std::size_t before = 0;
        for (auto at = paster.out().find(line); at != std::string::npos; at = paster.out().find(line, at + 1)) ++before;
        EXPECT_EQ(test_support::xdotool(x.display(), {"key", "ctrl+v"}), 0);
        return wait_until([&] {
            std::size_t n = 0;
            const auto out = paster.out();
            for (auto at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
            return n > before;
        });
    };
    constexpr auto kSettle = 100ms;
    constexpr auto kQuiet = 1000ms;
    struct Row {
        std::string_view name;
        bool reads_again; // the window asks for the offer again after its fetch
        bool held;        // the restore is held back first, past the quiet
        std::chrono::milliseconds not_back_after, back_after; // since the restore began (or was let go)
    } rows[] = {
        {"a window that reads the paste once", false, false, 60ms, kSettle},
        {"a window that reads it again", true, false, kSettle + 400ms, kQuiet},
        {"a restore held back past the quiet", false, true, 60ms, kSettle},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name));
        auto clock = std::make_shared<common::FakeClock>();
        auto clipboard = platform::x11::open_clipboard(x.display(), clock);
        ASSERT_TRUE(clipboard) << clipboard.error();
        const std::string users = "the user's text " + std::to_string(++n);
        const std::string text = "dictated " + std::to_string(n);
        ASSERT_TRUE((*clipboard)->write_text(users));
        auto saved = (*clipboard)->swap_text(text, window);
        ASSERT_TRUE(saved) << saved.error();
        const auto since = (*clipboard)->mark();
        ASSERT_TRUE(window_pastes(text)) << paster.out();
        ASSERT_TRUE((*clipboard)->wait_fetched(window, since, 30s).fetched);
        std::atomic<bool> held = row.held;
        std::atomic<int> asked_to_restore = 0;
        (*clipboard)->restore_when_quiet(std::move(*saved), platform::Selection::Clipboard, window, kSettle, kQuiet, 10s, [&] {
            ++asked_to_restore;
            return !held.load();
        });
        if (row.reads_again) {
            ASSERT_TRUE(window_pastes(text)) << paster.out();
        }
        if (row.held) {
            clock->advance(kQuiet + 500ms);
            ASSERT_TRUE(wait_until([&] { return asked_to_restore.load() > 0; }));
            held = false;
        }
        // Another program's request is answered once the offer has changed: with the user's text.
        auto other = std::async(std::launch::async, [&] { return test_support::fetch_clipboard_text(x.display()); });
        clock->advance(row.not_back_after);
        EXPECT_EQ(other.wait_for(300ms), std::future_status::timeout) << "the user's text came back too soon";
        clock->advance(row.back_after);
        ASSERT_EQ(other.wait_for(30s), std::future_status::ready) << "the user's text did not come back";
        EXPECT_EQ(other.get().value_or("(refused)"), users);
        clipboard->reset();
    }
    XCloseDisplay(keeper);
}

// A text of `size` bytes in lines that differ, so a piece out of place shows.
std::string large_text(std::size_t size) {
    std::string text;
    for (std::size_t line = 0; text.size() < size; ++line) text += "line " + std::to_string(line) + " of the copied text\n";
    text.resize(size);
    return text;
}

// 40 MB is more than a paste keeps of the clipboard: the transfer is given up part of the way, and
// xclip, which answers nobody while a transfer is open, is let finish it. The paste and the next
// one land, and xclip, having lost the clipboard, ends.
TEST_F(deliveryDesktop, AClipboardTooLargeToKeepLeavesTheNextPastesWorking) {
    start(false);
    {
        std::ofstream f(home_ / "large.txt", std::ios::binary);
        f << large_text(40u << 20);
    }
    ChildProcess xclip({"/usr/bin/xclip", "-quiet", "-i", "-selection", "clipboard", (home_ / "large.txt").string()},
                       {{"DISPLAY", x_.display()}}, home_.path());
    ASSERT_TRUE(wait_until([&] { return xclip_out({"-t", "TARGETS"}).find("UTF8_STRING") != std::string::npos; }))
        << xclip.err();
    change([](AppSettings& s) { s.paste_method = PasteMethod::CtrlV; });
    auto first = paste_transcription(app_->app(), "first", {});
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(entry_shows("first")) << control("entry").text;
    auto second = paste_transcription(app_->app(), "second", {});
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(entry_shows("firstsecond")) << control("entry").text;
    EXPECT_TRUE(xclip.wait(std::chrono::seconds(30)).has_value()) << "xclip is still held in its transfer";
}

// A GTK program offers its 6 MB text in six encodings and converts it anew for each (a second and
// more for one encoding): the paste reads it once, in UTF-8, lands, and offers it again afterwards,
// whole, in the encodings the owner offered.
TEST_F(deliveryDesktop, AGtkOwnersLargeTextIsReadOnceAndOfferedAgainAfterAPaste) {
    start(false);
    const std::string text = large_text(6u << 20);
    {
        std::ofstream f(home_ / "copied.txt", std::ios::binary);
        f << text;
    }
    ChildProcess owner({(test_support::binary_dir() / "tests" / "clip_owner").string(), (home_ / "copied.txt").string()},
                       {{"DISPLAY", x_.display()}}, home_.path());
    ASSERT_TRUE(wait_until([&] { return owner.out().find("owned") != std::string::npos; })) << owner.err();
    change([](AppSettings& s) { s.paste_method = PasteMethod::CtrlV; });
    auto r = paste_transcription(app_->app(), "pasted", {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(entry_shows("pasted")) << control("entry").text;
    std::vector<std::string> asked;
    {
        std::istringstream lines(owner.out());
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("asked ")) asked.push_back(line.substr(6));
    }
    EXPECT_EQ(asked, std::vector<std::string>{"UTF8_STRING"}) << "the owner converted its text more than once";
    ASSERT_TRUE(wait_until([&] { return xclip_out({"-t", "TARGETS"}).find("COMPOUND_TEXT") != std::string::npos; }))
        << "the previous contents did not come back";
    for (const char* target : {"UTF8_STRING", "STRING", "text/plain", "TEXT"}) {
        auto back = platform::run_process({"xclip", "-o", "-selection", "clipboard", "-t", target}, std::chrono::seconds(30),
                                          8u << 20);
        ASSERT_TRUE(back) << target << ": " << back.error();
        EXPECT_EQ(back->output.size(), text.size()) << target;
        EXPECT_TRUE(back->output == text) << target << ": the text came back changed";
    }
}

TEST_F(deliveryDesktop, AccessibilityJumpsSelectBlanks) {
    start(false);
    change([](AppSettings& s) { s.paste_method = PasteMethod::Direct; });
    ASSERT_TRUE(paste_transcription(app_->app(), "Dear [name], see *** now", {}));
    ASSERT_TRUE(entry_shows("Dear [name], see *** now"));
    ASSERT_TRUE(accessible_text_is("Dear [name], see *** now"));
    delivery_->clear_insertion_record(); // only the control itself can tell where the blanks are
    EXPECT_EQ(jump_to_field(app_->app(), FieldJumpDirection::next()), FieldJumpResult::ViaUiAutomation);
    ASSERT_TRUE(wait_until([&] { return control("entry").start == 5 && control("entry").end == 11; }))
        << control("entry").start << "-" << control("entry").end;
    EXPECT_EQ(jump_to_field(app_->app(), FieldJumpDirection::next()), FieldJumpResult::ViaUiAutomation);
    ASSERT_TRUE(wait_until([&] { return control("entry").start == 17 && control("entry").end == 20; }));
    EXPECT_EQ(jump_to_field(app_->app(), FieldJumpDirection::previous()), FieldJumpResult::ViaUiAutomation);
    ASSERT_TRUE(wait_until([&] { return control("entry").start == 5 && control("entry").end == 11; }));
    ASSERT_TRUE(lock_keyboard_simulator(app_->app())->sim().text("Bob"));
    EXPECT_TRUE(entry_shows("Dear Bob, see *** now"));
    EXPECT_EQ(clear_remaining_fields(app_->app()), FieldJumpResult::ViaUiAutomation);
    EXPECT_TRUE(entry_shows("Dear Bob, see  now"));
}

TEST_F(deliveryDesktop, ATypedDotKeyExpands) {
    start(false);
    auto controller = std::make_shared<TypedExpanderController>();
    app_->app().manage(controller);
    controller->start(app_->app());
    ASSERT_TRUE(controller->running());
    test_support::UserKeyboard keyboard(x_.display());
    keyboard.type("note .fu");
    EXPECT_TRUE(entry_shows("note follow up")) << control("entry").text;
    // The program's own typing is not the user's: typed once the expansion has ended and its quiet
    // time is over, it is left as it is.
    ASSERT_TRUE(wait_until([&] { return try_text_delivery(app_->app())->synthetic_inputs_in_flight() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(lock_keyboard_simulator(app_->app())->sim().text(" see file.fu"));
    ASSERT_TRUE(wait_until([&] { return control("entry").text.ends_with("see file.fu"); })) << control("entry").text;
    const auto typed = control("entry").text;
    EXPECT_FALSE(wait_until([&] { return control("entry").text != typed; }, std::chrono::seconds(1)))
        << "expanded: " << control("entry").text;
    // Another program's synthetic keys (an on-screen keyboard, a remote desktop; xdotool here) are
    // the user's typing: its trigger expands.
    EXPECT_EQ(test_support::xdotool(x_.display(), {"type", " and .fu"}), 0);
    EXPECT_TRUE(entry_shows(typed + " and follow up")) << control("entry").text;
    controller->stop();
}

// The user types a letter at a moment after a typed trigger, on the server's keyboard or through
// another program's XTest keys: an instant after it (before the program can take the keyboard),
// while the trigger is erased and the phrase pasted, during the jump's arrows and during its
// selection of the field. The letter arrives after the phrase and the jump, once: it fills the
// field the jump selected. (Keys are paced 5 ms apart: the jump's 90 keys take about 450 ms.)
TEST_F(deliveryDesktop, AKeyTypedAfterATypedTriggerArrivesAfterItsPhraseAndJump) {
    start(false);
    change([](AppSettings& s) {
        s.field_auto_jump = true;
        s.field_stream_char_delay_ms = 5;
    });
    auto controller = std::make_shared<TypedExpanderController>();
    app_->app().manage(controller);
    controller->start(app_->app());
    ASSERT_TRUE(controller->running());
    test_support::UserKeyboard keyboard(x_.display());
    XtestTypist typist(x_.display());
    struct Row {
        std::chrono::milliseconds after;
        bool xtest; // another program's XTest keys, else the server's keyboard
        char letter;
    } rows[] = {{std::chrono::milliseconds(0), false, 'q'},   {std::chrono::milliseconds(0), true, 'w'},
                {std::chrono::milliseconds(30), false, 'z'},  {std::chrono::milliseconds(30), true, 'x'},
                {std::chrono::milliseconds(150), false, 'v'}, {std::chrono::milliseconds(150), true, 'b'},
                {std::chrono::milliseconds(350), false, 'n'}, {std::chrono::milliseconds(350), true, 'm'}};
    std::string expected;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.after.count()) + " ms after the trigger, " + (row.xtest ? "XTest" : "keyboard"));
        std::this_thread::sleep_for(std::chrono::milliseconds(400)); // past the last expansion's quiet time
        keyboard.key("End");
        auto type = [&](std::string_view text) {
            if (row.xtest) typist.type(text);
            else keyboard.type(std::string(text));
        };
        type(" .re");
        if (row.after.count() > 0) std::this_thread::sleep_for(row.after);
        type(std::string(1, row.letter));
        std::string phrase(kInvoicePhrase);
        phrase.replace(phrase.find("[subject]"), 9, std::string(1, row.letter));
        expected += " " + phrase;
        EXPECT_TRUE(entry_shows(expected)) << control("entry").text;
        expected = control("entry").text;
    }
    controller->stop();
}

TEST_F(deliveryDesktop, LiveTypingTypesSettledWordsAndHoldsAnAliasPrefix) {
    start(false);
    auto typing = make_live_typing(app_->app().weak_from_this());
    auto s = settings();
    typing->begin_stream(s);
    auto stream = build_field_stream(s);
    auto step = [&](std::string committed, std::uint32_t flags) {
        stream.committed = std::move(committed);
        auto st = typing->step(stream, flags);
        if (st.deliver) st.deliver(stream.char_delay_ms);
    };
    const std::uint32_t words = kFlagPunctuationCompletesWord | kFlagCleanWordCompletes;
    step("please insert sign", words);
    step("please insert sign off ", words | kFlagSettled);
    auto injector = ensure_field_injector(app_->app());
    ASSERT_TRUE(injector);
    ASSERT_TRUE(flush_field_injector(app_->app(), *injector));
    EXPECT_TRUE(entry_shows("please insert")) << control("entry").text;
    // At the pause the complete alias (which also begins a longer one) goes as its phrase.
    step("please insert sign off ", words | kFlagSettled | kFlagLongPause);
    ASSERT_TRUE(flush_field_injector(app_->app(), *injector));
    EXPECT_TRUE(entry_shows("please insert follow up")) << control("entry").text;
    EXPECT_EQ(stream.inserted_phrase_ids, std::vector<std::int64_t>{1});
    typing->end_stream();
}

TEST_F(deliveryDesktop, RaisingAWindowUnderAWindowManager) {
    start(true);
    other_.emplace(x_.display(), "delivery-other", home_.path());
    const platform::WindowId other = other_->id();
    auto focus_api = delivery_->desktop().focus;
    // The window manager makes a new window the active one in its own time after it shows: the
    // raises start once it has, or its late activation would undo them.
    ASSERT_TRUE(wait_until([&] { return focus_api->foreground_window() == other; }));
    EXPECT_TRUE(focus(window_));
    EXPECT_EQ(focus_api->foreground_window(), window_);
    EXPECT_TRUE(focus(other));
    EXPECT_EQ(focus_api->foreground_window(), other);
    EXPECT_TRUE(focus(window_));
    EXPECT_EQ(focus_api->foreground_window(), window_);
    change([](AppSettings& s) { s.paste_method = PasteMethod::CtrlV; });
    ASSERT_TRUE(paste_transcription(app_->app(), "here", {}));
    EXPECT_TRUE(entry_shows("here"));
    EXPECT_EQ(other_->control("entry").text, "");
    Display* d = XOpenDisplay(x_.display().c_str());
    XDestroyWindow(d, Window(other));
    XSync(d, False);
    XCloseDisplay(d);
    EXPECT_FALSE(focus(other)) << "a window that is gone";
}

} // namespace

// ---- the applications users dictate into: terminals, a browser, gVim ------------------------------

namespace {

// The title of a window (_NET_WM_NAME, as UTF-8); "" when it has none.
std::string window_title(const std::string& display, unsigned long window) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return {};
    std::string title;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, Window(window), XInternAtom(d, "_NET_WM_NAME", False), 0, 65536, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &n, &after, &data) == Success &&
        data)
        title.assign(reinterpret_cast<const char*>(data), n);
    if (data) XFree(data);
    XCloseDisplay(d);
    return title;
}

// A real application started on the test's display, with its window found by the title it was
// given (throws when it does not show).
class RealWindow {
public:
    RealWindow(const std::string& display, const std::filesystem::path& folder, std::vector<std::string> argv,
               const std::string& title)
        : display_(display), program_(std::move(argv), {{"DISPLAY", display}}, folder) {
        test_support::X11Windows look(display);
        const bool shown = test_support::eventually(
            [&] {
                for (auto w : look.find(title))
                    if (look.viewable(w)) {
                        window_ = w;
                        return true;
                    }
                return false;
            },
            std::chrono::seconds(60));
        if (!shown) throw std::runtime_error(title + " did not show: " + program_.err());
    }
    platform::WindowId window() const { return window_; }
    std::string title() const { return window_title(display_, window_); }

private:
    std::string display_;
    ChildProcess program_;
    unsigned long window_ = 0;
};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A terminal (xterm, or LXTerminal: a VTE terminal) whose shell runs `cat` into a file with the
// terminal's line editing off, so every key arrives at once, and writes a line into a second file
// at each interrupt (SIGINT).
class Terminal {
public:
    Terminal(const std::string& display, const std::filesystem::path& folder, const std::string& program)
        : out_(folder / (program + ".out")), interrupts_(folder / (program + ".int")) {
        const auto script = folder / (program + ".sh");
        std::ofstream(script) << "#!/bin/bash\nstty -echoctl -icanon\ntrap 'echo INT >> " << interrupts_.string()
                              << "' INT\nwhile :; do cat >> " << out_.string() << "; done\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        const std::string title = program + "-target";
        std::vector<std::string> argv =
            program == "xterm"   ? std::vector<std::string>{"/usr/bin/xterm", "-title", title, "-e", script.string()}
            : program == "urxvt" ? std::vector<std::string>{"/usr/bin/urxvt", "-title", title, "-e", script.string()}
                                 : std::vector<std::string>{"/usr/bin/lxterminal", "--no-remote", "-t", title, "-e",
                                                            script.string()};
        window_.emplace(display, folder, std::move(argv), title);
        // The shell is ready once it reads: its first key arrives in the file.
        if (!test_support::eventually([&] { return std::filesystem::exists(out_); }, std::chrono::seconds(30)))
            throw std::runtime_error(program + "'s shell did not start");
    }
    platform::WindowId window() const { return window_->window(); }
    std::string text() const { return read_file(out_); }
    std::size_t interruptions() const {
        const auto lines = read_file(interrupts_);
        return std::size_t(std::count(lines.begin(), lines.end(), '\n'));
    }

private:
    std::filesystem::path out_, interrupts_;
    std::optional<RealWindow> window_;
};

// Chromium showing a page of ours whose text area writes its text into the window's title
// ("ta:" and the text as a JSON string, which keeps its spaces) on every change.
class Browser {
public:
    Browser(const std::string& display, const std::filesystem::path& folder) {
        const auto page = folder / "text_area.html";
        std::ofstream(page) << "<!doctype html><html><head><title>ta:</title></head><body>"
                               "<textarea id=t autofocus style='width:90%;height:300px'></textarea><script>"
                               "const t=document.getElementById('t');"
                               "const report=()=>{document.title='ta:'+JSON.stringify(t.value);};"
                               "t.addEventListener('input',report);t.focus();</script></body></html>";
        window_.emplace(display, folder,
                        std::vector<std::string>{"/usr/bin/chromium", "--no-sandbox", "--disable-gpu",
                                                 "--user-data-dir=" + (folder / "chromium").string(), "--no-first-run",
                                                 "--app=file://" + page.string()},
                        "ta:");
    }
    platform::WindowId window() const { return window_->window(); }
    // The text area's text (ASCII texts only: the JSON string is read back without escapes).
    std::string text() const {
        const auto title = window_->title();
        if (!title.starts_with("ta:\"") || !title.ends_with('"')) return title;
        return title.substr(4, title.size() - 5);
    }

private:
    std::optional<RealWindow> window_;
};

// gVim in insert mode that writes its buffer into a file at every change.
class Gvim {
public:
    Gvim(const std::string& display, const std::filesystem::path& folder) : out_(folder / "gvim.out") {
        window_.emplace(display, folder,
                        std::vector<std::string>{"/usr/bin/gvim", "-f", "-N", "-u", "NONE", "-i", "NONE", "-n", "-c",
                                                 "set title titlestring=gvim-target", "-c",
                                                 "autocmd TextChanged,TextChangedI * silent! write! " + out_.string(), "-c",
                                                 "startinsert"},
                        "gvim-target");
    }
    platform::WindowId window() const { return window_->window(); }
    // The buffer without the line end the file gets.
    std::string text() const {
        auto text = read_file(out_);
        if (text.ends_with('\n')) text.pop_back();
        return text;
    }

private:
    std::filesystem::path out_;
    std::optional<RealWindow> window_;
};

} // namespace

namespace {

// Puts `text` on PRIMARY with xclip (as a user's mouse selection in another window), once xclip
// owns it.
void select_elsewhere(Display* keeper, const std::filesystem::path& folder, const std::string& text) {
    const auto file = folder / "selected.txt";
    std::ofstream(file) << text;
    const Atom primary = XInternAtom(keeper, "PRIMARY", False);
    const Window before = XGetSelectionOwner(keeper, primary);
    ASSERT_TRUE(platform::run_process({"xclip", "-i", "-selection", "primary", file.string()}));
    ASSERT_TRUE(wait_until([&] { return XGetSelectionOwner(keeper, primary) != before; })) << "xclip did not take PRIMARY";
}

std::string primary_text() {
    auto r = platform::run_process({"xclip", "-o", "-selection", "primary"}, std::chrono::seconds(10), 1u << 20);
    return r ? r->output : "";
}

} // namespace

// Chromium reads the clipboard twice for one paste and pastes what the second read got: the
// dictation lands (not the previous clipboard), and the previous clipboard comes back afterwards.
TEST_F(deliveryDesktop, ABrowserGetsTheDictationNotThePreviousClipboard) {
    start(true);
    Browser browser(x_.display(), home_.path());
    ASSERT_TRUE(focus(browser.window()));
    change([](AppSettings& s) { s.paste_method = PasteMethod::CtrlV; });
    std::string expected;
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("dictation " + std::to_string(i));
        offer_previous_text();
        const std::string text = "pasted " + std::to_string(i);
        auto r = paste_transcription(app_->app(), text, {});
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->on_clipboard.empty()) << r->on_clipboard;
        expected += text;
        EXPECT_TRUE(wait_until([&] { return browser.text() == expected; })) << browser.text();
        EXPECT_TRUE(clipboard_comes_back("previous text")) << xclip_out();
        expected = browser.text();
    }
}

// Terminals paste with Shift+Insert, which reads PRIMARY (xterm has no other paste key; Control+V
// is a key of its own there): with the default paste method and with Shift+Insert chosen, the
// dictation and a phrase land in xterm and in LXTerminal, the program there is not interrupted,
// and the user's clipboard and selection both come back.
TEST_F(deliveryDesktop, TerminalsGetTheTextThroughTheirPasteKey) {
    start(true);
    for (const std::string program : {"xterm", "lxterminal"}) {
        SCOPED_TRACE(program);
        Terminal terminal(x_.display(), home_.path(), program);
        ASSERT_TRUE(focus(terminal.window()));
        std::string expected;
        for (const auto method : {PasteMethod::CtrlV, PasteMethod::ShiftInsert}) {
            SCOPED_TRACE("paste method " + std::to_string(int(method)));
            change([&](AppSettings& s) { s.paste_method = method; });
            offer_previous_text();
            select_elsewhere(keeper_, home_.path(), "mouse selection");
            auto r = paste_transcription(app_->app(), "dictated", {});
            ASSERT_TRUE(r) << r.error();
            EXPECT_TRUE(r->on_clipboard.empty()) << r->on_clipboard;
            expected += "dictated";
            EXPECT_TRUE(wait_until([&] { return terminal.text() == expected; })) << terminal.text();
            EXPECT_TRUE(paste_text("follow up ", app_->app()));
            expected += "follow up ";
            EXPECT_TRUE(wait_until([&] { return terminal.text() == expected; })) << terminal.text();
            EXPECT_TRUE(clipboard_comes_back("previous text")) << xclip_out();
            EXPECT_TRUE(wait_until([&] { return primary_text() == "mouse selection"; })) << primary_text();
            expected = terminal.text();
        }
        EXPECT_EQ(terminal.interruptions(), 0u);
    }
}

// A window may take Control and Shift pressed and let go with no key between them for a gesture of
// its own: urxvt (with its default resources) then turns the next key into its keycap picture, a
// space into "␣", and eats a Shift+Insert. The program leaves it no such pair: not when its grab
// takes a chord's key (the user's Ctrl+Shift+U), and not when it gives back the Control and Shift
// the user holds after its own keys; the keys after them arrive as typed.
TEST_F(deliveryDesktop, NoWindowIsLeftControlAndShiftWithNoKeyBetween) {
    start(true);
    change([](AppSettings& s) { s.paste_method = PasteMethod::Direct; });
    Terminal terminal(x_.display(), home_.path(), "urxvt");
    ASSERT_TRUE(focus(terminal.window()));
    auto display = platform::x11::X11Display::open({.name = x_.display(), .clock = nullptr});
    auto raw = platform::x11::RawInputSource::open({x_.display()});
    ASSERT_TRUE(display && raw);
    auto grabs = platform::x11::KeyGrabs::create(*display, *raw);
    ASSERT_TRUE(grabs) << grabs.error();
    std::atomic<int> fired{0};
    auto chord = platform::parse_key_chord("ctrl+shift+u");
    ASSERT_TRUE(chord);
    ASSERT_TRUE((*grabs)->grab(*chord, {.pressed = [&] { ++fired; }, .released = [] {}}));
    test_support::UserKeyboard keyboard(x_.display());

    // Fingers leave a chord well after the program has its press: here once the program's display
    // thread is done with it.
    keyboard.key_down("ctrl+shift+u");
    ASSERT_TRUE(wait_until([&] { return fired == 1; })) << "the chord did not fire";
    ASSERT_TRUE((*display)->run([](Display*) {}));
    keyboard.key_up("ctrl+shift+u");
    EXPECT_EQ(test_support::xdotool(x_.display(), {"type", " abc"}), 0);
    EXPECT_TRUE(wait_until([&] { return terminal.text() == " abc"; })) << terminal.text();

    keyboard.key_down("ctrl+shift");
    auto r = paste_transcription(app_->app(), "hello", {});
    ASSERT_TRUE(r) << r.error();
    keyboard.key_up("ctrl+shift");
    EXPECT_EQ(test_support::xdotool(x_.display(), {"type", " x"}), 0);
    EXPECT_TRUE(wait_until([&] { return terminal.text() == " abchello x"; })) << terminal.text();
    EXPECT_TRUE(wait_until([&] { return test_support::keys_down_on_keyboards(x_.display()).empty(); }))
        << testing::PrintToString(test_support::keys_down_on_keyboards(x_.display()));
}

// gVim takes Control+V (and Shift+Insert, Control+Shift+V) as keys of its own in insert mode: the
// dictation and a phrase are typed there, and nothing of a chord is written into the buffer.
TEST_F(deliveryDesktop, GvimGetsTheTextTyped) {
    start(true);
    Gvim gvim(x_.display(), home_.path());
    ASSERT_TRUE(focus(gvim.window()));
    offer_previous_text();
    change([](AppSettings& s) { s.paste_method = PasteMethod::CtrlV; });
    auto r = paste_transcription(app_->app(), "Dear Bob,", {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(wait_until([&] { return gvim.text() == "Dear Bob,"; })) << gvim.text();
    EXPECT_TRUE(paste_text(" follow up", app_->app()));
    EXPECT_TRUE(wait_until([&] { return gvim.text() == "Dear Bob, follow up"; })) << gvim.text();
    EXPECT_EQ(xclip_out(), "previous text");
}

// A window that gets the paste chord and never fetches the text (xterm has no Control+Shift+V),
// or that is closed or hidden when the chord arrives: the dictation is handed back on the
// clipboard, and the outcome says it was not taken. The window's going is noticed at once: the
// program's waits here are stretched twenty times (PatientClock), so a wait for the window's
// answer would take minutes.
TEST_F(deliveryDesktop, APasteTheWindowNeverFetchesIsHandedBack) {
    start(true);
    {
        Terminal terminal(x_.display(), home_.path(), "xterm");
        ASSERT_TRUE(focus(terminal.window()));
        change([](AppSettings& s) { s.paste_method = PasteMethod::CtrlShiftV; });
        offer_previous_text();
        auto r = paste_transcription(app_->app(), "no paste key here", {});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->on_clipboard, "no paste key here");
        EXPECT_EQ(r->why, HandedBack::NotTaken);
        EXPECT_FALSE(r->partly_delivered);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // time for a restore that should not come
        EXPECT_EQ(xclip_out(), "no paste key here");
        EXPECT_EQ(terminal.interruptions(), 0u);
    }
    change([](AppSettings& s) { s.paste_method = PasteMethod::CtrlV; });
    struct Row {
        std::string on_paste;
        std::chrono::milliseconds stall; // the window goes before it can answer whether it read the chord
    };
    for (const Row& row : {Row{"close", {}}, Row{"hide", {}}, Row{"close", std::chrono::milliseconds(1500)},
                           Row{"hide", std::chrono::milliseconds(1500)}}) {
        const auto& on_paste = row.on_paste;
        SCOPED_TRACE(on_paste + " after " + std::to_string(row.stall.count()) + " ms");
        test_support::TextWindow window(x_.display(), "delivery-" + on_paste, home_.path(), "entry", row.stall, on_paste);
        ASSERT_TRUE(focus(window.id()));
        offer_previous_text();
        auto pasted = std::async(std::launch::async, [&] { return paste_transcription(app_->app(), "gone " + on_paste, {}); });
        ASSERT_EQ(pasted.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the paste waited for a window that is gone";
        auto r = pasted.get();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->on_clipboard, "gone " + on_paste);
        EXPECT_EQ(r->why, HandedBack::NotTaken);
        EXPECT_EQ(xclip_out(), "gone " + on_paste);
    }
}

// A window whose program fetches the paste through another X connection of its own (Alacritty
// does, for either paste key): the paste counts as taken, by the window's process, and the user's
// clipboard comes back.
TEST_F(deliveryDesktop, APasteFetchedByAnotherConnectionOfTheWindowsProgramIsTaken) {
    start_desktop(false);
    ChildProcess paster({(test_support::binary_dir() / "tests" / "two_connection_paster").string(), "delivery-paster"},
                        {{"DISPLAY", x_.display()}}, home_.path());
    ASSERT_TRUE(wait_until([&] { return paster.out().find("window ") != std::string::npos; })) << paster.err();
    const auto window = std::stoul(paster.out().substr(paster.out().find("window ") + 7));
    ASSERT_TRUE(focus(window));
    int n = 0;
    for (const auto method : {PasteMethod::CtrlV, PasteMethod::ShiftInsert}) {
        const std::string text = "pasted " + std::to_string(++n);
        SCOPED_TRACE(text);
        change([&](AppSettings& s) { s.paste_method = method; });
        offer_previous_text();
        auto r = paste_transcription(app_->app(), text, {});
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->on_clipboard.empty()) << "handed back: " << r->on_clipboard;
        EXPECT_TRUE(wait_until([&] { return paster.out().find("pasted " + text + "\n") != std::string::npos; })) << paster.out();
        EXPECT_TRUE(clipboard_comes_back("previous text")) << xclip_out();
    }
}

// A clipboard manager that takes every new clipboard text over and keeps it in its history (CopyQ
// with a command that copies each text it sees): a paste's text is served to the window's program
// alone, so the manager neither keeps it nor takes it over. Each paste lands and counts as taken,
// and the user's clipboard comes back, for either paste key. (The program's own clock: its restore
// comes at the time a user's machine gives it.)
TEST_F(deliveryDesktop, AClipboardManagerNeitherKeepsNorTakesOverAPastedText) {
    start(false, "entry", common::real_clock());
    test_support::ClipboardManager manager(x_.display(), home_ / "clipboard-manager");
    std::string expected;
    int n = 0;
    for (const auto method : {PasteMethod::CtrlV, PasteMethod::ShiftInsert, PasteMethod::CtrlV}) {
        const std::string text = "dictated " + std::to_string(++n);
        // (A manager that sees the text it holds copied again changes nothing.)
        const std::string previous = "previous text " + std::to_string(n);
        SCOPED_TRACE(text);
        change([&](AppSettings& s) { s.paste_method = method; });
        // The user copies, and the manager takes the copy over.
        ASSERT_TRUE(manager.takes_over_copy(previous, std::chrono::seconds(30))) << "the manager did not take the copy over";
        paste_and_give_back(text, previous, expected);
        const auto history = manager.history();
        ASSERT_TRUE(history) << "the clipboard manager does not answer";
        EXPECT_EQ(history->find("dictated"), std::string::npos) << *history;
    }
}

// Parcellite as it comes: it reads the clipboard twice a second, keeps every text in its history
// file, and takes the clipboard over with its last text when the clipboard holds none.
class Parcellite {
public:
    Parcellite(const std::string& display, const std::filesystem::path& home)
        : home_(home), display_(display),
          process_({"/usr/bin/parcellite", "-n"}, {{"DISPLAY", display}, {"HOME", home.string()}}, home) {
        // Ready once a text copied is in its history.
        const auto file = home_ / "ready.txt";
        std::ofstream(file) << "parcellite is ready";
        if (!platform::run_process({"xclip", "-i", "-selection", "clipboard", file.string()}, std::chrono::seconds(10)))
            throw std::runtime_error("xclip did not copy");
        if (!test_support::eventually([&] { return history().find("parcellite is ready") != std::string::npos; },
                                      std::chrono::seconds(60)))
            throw std::runtime_error("parcellite did not start: " + process_.err());
    }
    std::string history() const { return read_file(home_ / ".local" / "share" / "parcellite" / "history"); }

private:
    std::filesystem::path home_;
    std::string display_;
    ChildProcess process_;
};

// A clipboard manager that takes the clipboard over whenever it holds no text (Parcellite): a
// paste's offer, held back from it, does not look empty to it, so it neither takes the clipboard
// over (the window would paste its last text) nor keeps the text, and the user's clipboard comes
// back. (The program's own clock: its restore comes at the time a user's machine gives it.)
TEST_F(deliveryDesktop, AClipboardManagerThatFillsAnEmptyClipboardLeavesAPasteAlone) {
    start(false, "entry", common::real_clock());
    std::filesystem::create_directories(home_ / "parcellite");
    Parcellite manager(x_.display(), home_ / "parcellite");
    change([&](AppSettings& s) { s.paste_method = PasteMethod::CtrlV; });
    std::string expected;
    for (int n = 1; n <= 3; ++n) {
        const std::string text = "dictated " + std::to_string(n);
        const std::string previous = "previous text " + std::to_string(n);
        SCOPED_TRACE(text);
        std::ofstream(home_ / "prev.txt") << previous;
        xclip_in(home_ / "prev.txt");
        ASSERT_TRUE(wait_until([&] { return manager.history().find(previous) != std::string::npos; }))
            << "the manager did not see the copy";
        paste_and_give_back(text, previous, expected);
        // Long enough for two of its reads of the clipboard.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        EXPECT_EQ(manager.history().find("dictated"), std::string::npos);
        EXPECT_EQ(xclip_out(), previous);
    }
}

// The cleanup and review shortcuts copy the selection beside a clipboard manager that takes every
// new text over: the sentinel that tells a copy that landed apart from one that never did is served
// to the window's program alone, so no manager keeps it in its history or takes the clipboard over
// with it after the window's copy (which made the copy look as if it never came); the window's
// text is read, and the user's clipboard comes back. With a manager whose takeover lands after the
// next copy (a test's), CopyQ copying each text it sees, and Parcellite.
TEST_F(deliveryDesktop, ACopyBesideAClipboardManagerReadsTheWindowsSelection) {
    start(false, "entry", common::real_clock());
    // A manager started in a folder of its own: its history, and whether it is done with a text
    // copied by a window other than `copier` (it has kept the text, and taken it over if it does).
    struct Running {
        std::function<std::string()> history;
        std::function<bool(const std::string& text, Window copier)> settled;
    };
    const Atom clipboard = XInternAtom(keeper_, "CLIPBOARD", False);
    const auto owner = [&] { return XGetSelectionOwner(keeper_, clipboard); };
    struct Manager {
        std::string_view name;
        std::function<Running(const std::filesystem::path& folder)> run;
    };
    const Manager managers[] = {
        {"late", [&](const std::filesystem::path&) {
             auto m = std::make_shared<test_support::LateClipboardKeeper>(x_.display());
             return Running{[m] { return m->history(); }, [m](const std::string& text, Window) { return m->holds(text); }};
         }},
        {"copyq", [&](const std::filesystem::path& folder) {
             auto m = std::make_shared<test_support::ClipboardManager>(x_.display(), folder);
             auto history = [m] { return m->history().value_or("(it does not answer)"); };
             return Running{history, [history, owner](const std::string& text, Window copier) {
                                return history().find(text) != std::string::npos && owner() != copier;
                            }};
         }},
        {"parcellite", [&](const std::filesystem::path& folder) {
             std::filesystem::create_directories(folder);
             auto m = std::make_shared<Parcellite>(x_.display(), folder);
             auto history = [m] { return m->history(); };
             return Running{history, [history](const std::string& text, Window) {
                                return history().find(text) != std::string::npos;
                            }};
         }},
    };
    for (const auto& manager : managers) {
        SCOPED_TRACE(manager.name);
        const auto running = manager.run(home_ / std::string(manager.name));
        for (int n = 1; n <= 3; ++n) {
            const std::string selected = "selected words " + std::to_string(n);
            const std::string previous = "previous text " + std::to_string(n);
            SCOPED_TRACE(selected);
            std::ofstream(home_ / "prev.txt") << previous;
            xclip_in(home_ / "prev.txt");
            const Window copier = owner();
            ASSERT_TRUE(wait_until([&] { return running.settled(previous, copier); })) << "the manager did not see the copy";
            EXPECT_EQ(test_support::xdotool(x_.display(), {"key", "ctrl+a"}), 0);
            EXPECT_EQ(test_support::xdotool(x_.display(), {"type", selected}), 0);
            ASSERT_TRUE(entry_shows(selected)) << control("entry").text;
            EXPECT_EQ(test_support::xdotool(x_.display(), {"key", "ctrl+a"}), 0);
            auto copied = copy_selection(app_->app());
            ASSERT_TRUE(copied) << copied.error();
            ASSERT_TRUE(*copied) << "nothing was read";
            EXPECT_EQ((*copied)->selected, selected);
            // (The cleanup gives the clipboard back once the text is cleaned, after the manager's
            // takeover of the window's copy.)
            EXPECT_TRUE(wait_until([&] { return running.settled(selected, None); })) << "the manager did not see the copy";
            restore_saved_clipboard(app_->app(), (*copied)->saved);
            EXPECT_TRUE(clipboard_comes_back(previous)) << xclip_out();
            EXPECT_TRUE(wait_until([&] { return running.settled(previous, None); })) << "the manager did not see it come back";
            EXPECT_EQ(running.history().find("corvane-clip-sentinel"), std::string::npos) << running.history();
        }
    }
}

// The review and cleanup shortcuts read a terminal's selection without a key that interrupts its
// program (Control+C does; in xterm Control+Shift+C too): xterm's from PRIMARY, LXTerminal's with
// its copy key. Where the terminal has no selection of its own, xterm is sent nothing at all.
TEST_F(deliveryDesktop, ReadingATerminalsSelectionInterruptsNothing) {
    start(true);
    struct Row {
        std::string program;
        int line_y; // where the first line of text is, in the window
    };
    for (const Row& row : {Row{"xterm", 8}, Row{"lxterminal", 36}}) {
        SCOPED_TRACE(row.program);
        Terminal terminal(x_.display(), home_.path(), row.program);
        ASSERT_TRUE(focus(terminal.window()));
        EXPECT_EQ(test_support::xdotool(x_.display(), {"type", "alpha beta gamma"}), 0);
        ASSERT_TRUE(wait_until([&] { return terminal.text() == "alpha beta gamma"; })) << terminal.text();
        // The user selects the line with a triple click.
        EXPECT_EQ(test_support::xdotool(x_.display(), {"mousemove", "--window", std::to_string(terminal.window()), "20",
                                                       std::to_string(row.line_y), "click", "--repeat", "3", "--delay", "80", "1"}),
                  0);
        ASSERT_TRUE(wait_until([&] { return primary_text().starts_with("alpha beta gamma"); })) << primary_text();
        offer_previous_text();
        auto copied = copy_selection(app_->app());
        ASSERT_TRUE(copied) << copied.error();
        EXPECT_TRUE(*copied) << "nothing was read";
        if (*copied) {
            EXPECT_EQ(common::trim_ws((*copied)->selected), "alpha beta gamma");
            restore_saved_clipboard(app_->app(), (*copied)->saved);
        }
        EXPECT_EQ(xclip_out(), "previous text");
        // Another program's selection: the terminal shows none of its own.
        select_elsewhere(keeper_, home_.path(), "someone else's");
        auto nothing = copy_selection(app_->app());
        ASSERT_TRUE(nothing) << nothing.error();
        EXPECT_FALSE(*nothing) << (*nothing)->selected;
        EXPECT_EQ(xclip_out(), "previous text");
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // time for an interrupt that should not come
        EXPECT_EQ(terminal.interruptions(), 0u);
        EXPECT_EQ(terminal.text(), "alpha beta gamma");
    }
}

// Field keys planned over a record that the window no longer matches select the user's text, not
// the blank. Where the control cannot be read (no accessibility here, as Firefox has none on a
// desktop without assistive technology), the program looks at what the window selected, which X11
// programs put in PRIMARY, before anything is typed over it. In each window: with the record true
// the keys select the blank and the next words fill it; with a character in the window that the
// record lacks, after the blank (as an application's own change of its text puts it), nothing is
// overwritten and the next words land beside the blank.
TEST_F(deliveryDesktop, FieldKeysCountOnlyWhatTheWindowShowsSelected) {
    start_desktop(true);
    if (HasFatalFailure()) return;
    delivery_->desktop().automation = nullptr;
    // Insertions are recorded while the typed expander runs.
    delivery_->expander_flags().running = true;
    delivery_->expander_flags().mouse_raw_input = true;
    using test_support::AppKind;
    for (const auto kind : {AppKind::FirefoxTextarea, AppKind::FirefoxContentEditable, AppKind::GtkTextView, AppKind::Chromium}) {
        const std::string name(test_support::app_kind_name(kind));
        SCOPED_TRACE(name);
        auto app = test_support::start_target_app(kind, x_.display(), home_ / name, "checked-" + name);
        for (const bool off : {false, true}) {
            SCOPED_TRACE(off ? "a character the record lacks" : "the record true");
            app->clear();
            app->focus();
            ASSERT_TRUE(paste_text("Dear [name] ok", app_->app(), app->window()));
            ASSERT_TRUE(app->wait_text("Dear [name] ok")) << app->settled_text();
            if (off) {
                XtestTypist(x_.display()).type("x");
                ASSERT_TRUE(app->wait_text("Dear [name] okx")) << app->settled_text();
            }
            EXPECT_EQ(jump_to_field(app_->app(), FieldJumpDirection::next()),
                      off ? FieldJumpResult::NoField : FieldJumpResult::ViaKeystrokes);
            ASSERT_TRUE(lock_keyboard_simulator(app_->app())->sim().text("Bob"));
            const std::string expected = off ? "Dear [name] Bobokx" : "Dear Bob ok";
            EXPECT_TRUE(app->wait_text(expected)) << app->settled_text();
        }
    }
}

// A control that takes no text fetches a paste and changes nothing (a GTK text view with editing
// off): where the accessibility layer says it is not editable, a dictation, pasted or typed, and a
// cleaned selection are handed back on the clipboard, and nothing is sent to the window. A
// terminal's screen, which it never calls editable, still gets the text.
TEST_F(deliveryDesktop, AControlThatTakesNoTextGetsNone) {
    start_desktop(true);
    if (HasFatalFailure()) return;
    using test_support::AppKind;
    test_support::TargetOptions read_only;
    read_only.read_only = true;
    auto view = test_support::start_target_app(AppKind::GtkTextView, x_.display(), home_ / "view", "read-only-view", read_only);
    // The accessibility layer shows the focused control's text (once it knows the window).
    const auto shows_focused_text = [&] {
        return wait_until(
            [&] {
                auto connection = delivery_->desktop().automation->connect();
                return connection && connection->focused_text().has_value();
            },
            std::chrono::seconds(30));
    };
    view->focus();
    ASSERT_TRUE(shows_focused_text()) << "the accessibility layer does not show the text view";
    for (const auto method : {PasteMethod::CtrlV, PasteMethod::Direct}) {
        SCOPED_TRACE("paste method " + std::to_string(int(method)));
        change([&](AppSettings& s) { s.paste_method = method; });
        offer_previous_text();
        test_support::XtestKeyLog log(x_.display());
        auto out = paste_transcription(app_->app(), "dictated", {}, view->window());
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->on_clipboard, "dictated");
        EXPECT_EQ(out->why, HandedBack::ReadOnly);
        EXPECT_EQ(xclip_out(), "dictated");
        EXPECT_TRUE(log.keys().empty()) << "keys went to the window";
    }
    offer_previous_text();
    auto cleaned = paste_over_selection("The patient", app_->app());
    ASSERT_FALSE(cleaned);
    EXPECT_TRUE(paste_not_taken(cleaned.error())) << cleaned.error();
    EXPECT_EQ(xclip_out(), "The patient");
    EXPECT_EQ(view->settled_text(), test_support::kReadOnlyText);

    auto terminal = test_support::start_target_app(AppKind::LXTerminal, x_.display(), home_ / "terminal", "vte-terminal");
    terminal->focus();
    ASSERT_TRUE(shows_focused_text()) << "the accessibility layer does not show the terminal's screen";
    change([](AppSettings& s) { s.paste_method = PasteMethod::Direct; });
    auto typed = paste_transcription(app_->app(), "dictated", {}, terminal->window());
    ASSERT_TRUE(typed) << typed.error();
    EXPECT_EQ(typed->on_clipboard, "");
    EXPECT_TRUE(terminal->wait_text("dictated")) << terminal->settled_text();
}
