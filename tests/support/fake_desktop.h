#pragma once
// One scriptable desktop for tests of text delivery and of everything that types, pastes, copies
// or refocuses: windows that each hold one text control (text, anchor and caret), the foreground
// and focus windows, the keyboard simulator with its key log and failures on demand, the
// clipboard with its targets and fetches, the accessibility view of the focused control (which can
// refuse, fail a named call or hang), raw key and mouse-button records, key translation, and an
// input method that converts typed text on demand.
//
// Keys sent through the simulator act on the focused control as a text field would: arrows with
// and without Shift, Delete, Backspace, Return, Tab, Control+V / Shift+Insert (paste from the
// clipboard) and Control+C (copy the selection); in a window whose class is a terminal's
// (set_window_class), Control+V pastes nothing, Control+Shift+V pastes the clipboard and
// Control+Shift+C copies the selection, an empty text when nothing is selected (as in a VTE
// terminal), and Shift+Insert pastes PRIMARY. Every simulated key also comes out as a raw
// record marked injected and the program's own; keys the test "types" as the user come out as
// neither (emit() sends records of any kind: another program's injected keys, say).
// Thread-safe.
#include "platform/desktop.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace test_support {

using corvane::platform::WindowId;

// One entry of the key log: a press or a release (a click logs both).
struct KeyEvent {
    std::uint16_t vk = 0;
    bool press = true;
    bool operator==(const KeyEvent&) const = default;
};

class FakeDesktop : public std::enable_shared_from_this<FakeDesktop> {
public:
    static std::shared_ptr<FakeDesktop> create(std::shared_ptr<common::Clock> clock = nullptr);
    ~FakeDesktop();

    // The faces of this desktop; make_key_sim hands out simulators that act on it.
    corvane::platform::Desktop desktop();

    // ---- windows ---------------------------------------------------------------------------------
    WindowId add_window(std::string title = {});
    // Makes the window the foreground and focus window (0: none).
    void focus(WindowId window);
    void close_window(WindowId window);
    WindowId foreground() const;
    // The window's WM_CLASS (a window has none until it is given one).
    void set_window_class(WindowId window, std::string instance, std::string name);
    // How often the program read the window's class.
    int window_class_reads(WindowId window) const;
    // The focus query fails (the focus window is then unknown).
    void fail_focus_query(bool fail);
    // force_foreground_window does nothing and answers false.
    void refuse_foreground(bool refuse);
    // The window's control takes no text: typed and pasted text and erase keys change nothing in
    // it (a paste is still fetched), and accessibility answers that it is not editable.
    void set_read_only(WindowId window, bool read_only);
    // What the window selects with Shift and the arrows goes to PRIMARY, owned by the window, as X11
    // programs do (true from the start); false: a window that puts nothing there.
    void publish_selection(WindowId window, bool publish);
    // Offsets in characters.
    void set_control(WindowId window, std::string text, std::size_t anchor, std::size_t caret);
    void set_control(WindowId window, std::string text); // caret at the end
    std::string text(WindowId window) const;
    // (anchor, caret)
    std::pair<std::size_t, std::size_t> selection(WindowId window) const;
    std::string selected_text(WindowId window) const;

    // ---- keys ------------------------------------------------------------------------------------
    std::vector<KeyEvent> key_log() const;
    void clear_key_log();
    // Batches typed through KeySim::text, in order.
    std::vector<std::string> typed() const;
    // The n-th simulator call from now (0 = the next; key() and text() count one each) fails.
    void fail_call(std::size_t n, std::string error = "key refused");
    // Every simulator call from now fails (true) or none does (false).
    void fail_all_calls(bool fail, std::string error = "key refused");
    // Runs after each simulator call that went through (any thread); for scripting mid-operation.
    void on_call(std::function<void()> hook);
    std::size_t calls() const;
    // Keys the simulator holds down now.
    std::set<std::uint16_t> held_by_simulator() const;
    // A key the user holds (seen by Modifiers, not by the key log).
    void hold_user_key(std::uint16_t vk, bool down);

    // ---- clipboard -------------------------------------------------------------------------------
    void set_clipboard_text(std::string text);
    void set_clipboard(corvane::platform::ClipboardContents contents);
    corvane::platform::ClipboardContents clipboard() const;
    std::optional<std::string> clipboard_text() const;
    void fail_clipboard_write(std::optional<std::string> error);
    // Programs that fetched the clipboard's text so far (pastes into the controls).
    int fetches() const;
    // A pasted text lands in the control `lag` after its fetch, at the caret of that moment (when
    // the next key or accessibility call comes after it), as GTK 4 takes a paste in once its own
    // read of the clipboard has ended; keys handled before then act on the text without it.
    void lag_pastes(std::optional<std::chrono::milliseconds> lag);
    // PRIMARY: its contents, and the window whose program owns it (0: this program or nobody).
    void set_primary(WindowId owner, std::string text);
    std::optional<std::string> primary_text() const;

    // ---- input methods ---------------------------------------------------------------------------
    // An input method in a converting engine takes the keys typed into the controls (true) or none
    // does (false, the start): the desktop's input method says so, and while it converts, a text
    // typed through the simulator arrives as what the engine made of it: kConvertedTyping.
    void convert_typing(bool on);
    static constexpr std::string_view kConvertedTyping = "炊け";

    // ---- accessibility ---------------------------------------------------------------------------
    enum class AutomationMode { Normal, Unavailable, Unsupported, Hang };
    void set_automation_mode(AutomationMode mode);
    // The named call ("GetText", "Select", "GetFocusedElement") fails with the code.
    void fail_automation_call(std::string call, std::uint32_t code);
    void clear_automation_failures();
    // The next call of that name ("GetText") hangs until release_hang(), then goes on as usual.
    void hang_call(std::string call);
    // Select leaves the caret at the range's end, selects nothing and fails, as a control that
    // takes a selection only as a caret move (GTK 4 with a selection already there).
    void select_moves_caret_only(bool on);
    // Hanging calls return (with a failure) once released; a call held by hang_call goes on.
    void release_hang();
    int automation_connections() const;
    int hanging_calls() const;

    // ---- holding the user's keys -----------------------------------------------------------------
    // While the program holds the keys (Desktop::hold_keys), the user's keys reach no control: they
    // come out as raw records as usual and are kept; released, the hold's first keys and then the
    // kept ones act on the focused control as the program's own keys. Keycodes are the virtual keys.
    // fn runs when a hold starts, before it holds anything: keys it types reach the control, as keys
    // typed an instant before the program could take the keyboard. A hold started while one is in
    // force does nothing.
    void on_hold(std::function<void()> fn);
    int holds_started() const;
    bool holding() const;

    // ---- raw input and translation ---------------------------------------------------------------
    // The user presses and releases a key: raw records (not injected), and its character, as
    // translated with the user's held keys, goes into the focused control.
    void user_key(std::uint16_t vk);
    void user_text(std::string_view text); // one user_key per character that the translator maps
    void user_press(std::uint16_t vk);
    void user_release(std::uint16_t vk);
    void user_click(std::uint8_t button = 1);
    void emit(const corvane::platform::RawRecord& record);
    // Mouse-button records are refused at subscription.
    void refuse_buttons(bool refuse);
    // Subscriptions (made from now) fail, or block until hang_subscribe(false).
    void fail_subscribe(bool fail);
    void hang_subscribe(bool hang);
    // Raw records handed to subscribers so far (each delivery to each subscriber counts).
    std::uint64_t delivered() const;
    int subscribers() const;
    int subscriptions_made() const;
    // The key types `lower`, or `upper` with Shift or Caps Lock. Letters, digits, space, ".",
    // "," and "-" of a US layout are mapped from the start.
    void map_key(std::uint16_t vk, char32_t lower, char32_t upper);
    // The virtual key mapped to a character (0 when none).
    std::uint16_t vk_for(char32_t c) const;

private:
    struct Control {
        std::u32string text;
        std::size_t anchor = 0, caret = 0;
        std::string title;
        bool open = true;
        std::optional<corvane::platform::WindowClass> wm_class;
        bool read_only = false;
        bool publishes_selection = true;
        int class_reads = 0; // of wm_class, through the focus face
    };
    class Sim;
    class Clip;
    class FocusFace;
    class Mods;
    class Automation;
    class AutomationConn;
    class AutomationTextFace;
    class Raw;
    class Sub;
    class Translator;
    class Hold;
    class Ime;
    friend class Hold;
    friend class Ime;
    friend class Sim;
    friend class Clip;
    friend class FocusFace;
    friend class Mods;
    friend class Automation;
    friend class AutomationConn;
    friend class AutomationTextFace;
    friend class Raw;
    friend class Sub;
    friend class Translator;

    explicit FakeDesktop(std::shared_ptr<common::Clock> clock);
    // Counts a call and tells whether it fails: on demand, or for a target window that lost the
    // focus (mu_ held).
    common::Status sim_call(WindowId target);
    common::Status sim_key(std::uint16_t vk, corvane::platform::KeyDirection direction, WindowId target);
    common::Status sim_text(std::string_view text, WindowId target);
    void act_on_press(std::uint16_t vk); // mu_ held
    void land_due_paste();               // mu_ held
    void insert(std::u32string_view chars); // mu_ held
    void publish_selection_locked(const Control& c); // mu_ held
    Control* focused_control(); // mu_ held
    bool down(std::uint16_t vk) const; // mu_ held
    corvane::platform::ClipboardContents& selection_locked(corvane::platform::Selection s); // mu_ held
    std::optional<char32_t> translate_locked(std::uint16_t vk, const corvane::platform::KeyStates& states) const;
    corvane::platform::AutomationResult<void> automation_call(const std::string& call);
    void deliver(const corvane::platform::RawRecord& record);
    void after_call();

    std::shared_ptr<common::Clock> clock_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::map<WindowId, Control> windows_;
    WindowId next_window_ = 0x400001;
    WindowId foreground_ = 0;
    bool focus_query_fails_ = false;
    bool refuse_foreground_ = false;
    std::vector<KeyEvent> key_log_;
    std::vector<std::string> typed_;
    std::map<std::size_t, std::string> failing_calls_; // by call number
    std::optional<std::string> fail_all_;
    std::size_t calls_ = 0;
    std::function<void()> on_call_;
    std::set<std::uint16_t> sim_held_, user_held_;
    bool caps_ = false;
    bool converts_typing_ = false;
    corvane::platform::ClipboardContents clipboard_;
    std::optional<std::string> clipboard_write_error_;
    int fetches_ = 0;
    corvane::platform::ClipboardContents primary_;
    WindowId primary_owner_ = 0;
    AutomationMode automation_mode_ = AutomationMode::Normal;
    std::map<std::string, std::uint32_t> failing_automation_;
    bool hang_released_ = false;
    std::optional<std::string> hang_call_;
    bool select_moves_caret_only_ = false;
    int automation_connections_ = 0;
    int hanging_ = 0;
    mutable std::mutex subs_mu_;
    std::map<int, std::function<void(const corvane::platform::RawRecord&)>> subscribers_; // guarded by subs_mu_
    int next_sub_ = 1;
    bool refuse_buttons_ = false;
    bool fail_subscribe_ = false;
    bool hang_subscribe_ = false;
    std::uint64_t delivered_ = 0; // guarded by subs_mu_
    std::map<std::uint16_t, std::pair<char32_t, char32_t>> keymap_;
    std::optional<std::chrono::milliseconds> paste_lag_;
    std::optional<std::pair<std::chrono::steady_clock::time_point, std::u32string>> pending_paste_;
    std::function<void()> on_hold_;
    int holds_started_ = 0;
    bool holding_ = false;
    std::vector<corvane::platform::HeldKey> held_keys_; // guarded by mu_
};

} // namespace test_support
