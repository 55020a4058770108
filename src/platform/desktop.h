#pragma once
// The desktop as text delivery sees it: simulated keys, the clipboard, the foreground and focus
// windows, the keyboard's modifier state, the focused control's text through the accessibility
// layer, raw key and mouse-button records, the translation of a key into the character it types,
// and whether an input method would convert typed keys. Back ends: X11 with AT-SPI and the input
// method frameworks (platform/x11) and one scriptable fake desktop for tests
// (tests/support/fake_desktop.h).
//
// Keys are Windows virtual-key codes (see `vk`); the X11 layer maps them to and from keysyms.
#include "common/result.h"
#include "platform/window_kind.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace common {
class Clock;
}

namespace corvane::platform {

// A top-level or child window of the display (an X11 window id); 0 is no window.
using WindowId = std::uint64_t;

// Virtual-key codes of the keys the program sends or classifies.
namespace vk {
inline constexpr std::uint16_t Backspace = 0x08;
inline constexpr std::uint16_t Tab = 0x09;
inline constexpr std::uint16_t Return = 0x0D;
inline constexpr std::uint16_t Shift = 0x10;
inline constexpr std::uint16_t Control = 0x11;
inline constexpr std::uint16_t Alt = 0x12;
inline constexpr std::uint16_t CapsLock = 0x14;
inline constexpr std::uint16_t Escape = 0x1B;
inline constexpr std::uint16_t Space = 0x20;
inline constexpr std::uint16_t PageUp = 0x21;
inline constexpr std::uint16_t PageDown = 0x22;
inline constexpr std::uint16_t End = 0x23;
inline constexpr std::uint16_t Home = 0x24;
inline constexpr std::uint16_t Left = 0x25;
inline constexpr std::uint16_t Up = 0x26;
inline constexpr std::uint16_t Right = 0x27;
inline constexpr std::uint16_t Down = 0x28;
inline constexpr std::uint16_t Insert = 0x2D;
inline constexpr std::uint16_t Delete = 0x2E;
inline constexpr std::uint16_t C = 0x43;
inline constexpr std::uint16_t V = 0x56;
inline constexpr std::uint16_t LWin = 0x5B;
inline constexpr std::uint16_t RWin = 0x5C;
inline constexpr std::uint16_t F1 = 0x70;
inline constexpr std::uint16_t F24 = 0x87;
inline constexpr std::uint16_t NumLock = 0x90;
inline constexpr std::uint16_t ScrollLock = 0x91;
inline constexpr std::uint16_t LShift = 0xA0;
inline constexpr std::uint16_t RShift = 0xA1;
inline constexpr std::uint16_t LControl = 0xA2;
inline constexpr std::uint16_t RControl = 0xA3;
inline constexpr std::uint16_t LMenu = 0xA4;
inline constexpr std::uint16_t RMenu = 0xA5;
inline constexpr std::uint16_t OemPeriod = 0xBE;
} // namespace vk

// ---- simulated keys --------------------------------------------------------------------------

enum class KeyDirection { Press, Release, Click }; // Click = press, then release

// One key of a run of keys (KeySim::keys), and how long the run waits after it.
struct KeyStroke {
    std::uint16_t vk = 0;
    KeyDirection direction = KeyDirection::Click;
    std::chrono::milliseconds pause{0};
};

// Where a run of keys stopped: the stroke that failed (those before it went out) and why.
struct KeysFailure {
    std::size_t stroke = 0;
    std::string error;
};
using KeysStatus = std::expected<void, KeysFailure>;

// Sends keys and text to whichever control has the keyboard focus. Not thread-safe: its owner
// (KeyboardSimulatorState) serialises every use. Keys it still holds down are released when it is
// destroyed.
//
// What the user holds does not change what the program sends: the modifier keys the user holds
// (Shift, Control, Alt, the Windows keys, AltGr) are let go for the program's own text and for
// each of its keys that is not a modifier itself, and pressed again right after; the modifiers the
// simulator pressed itself (the Control of a paste chord) stay down. A modifier pressed again for
// the user goes up again when the user lets go of it.
class KeySim {
public:
    virtual ~KeySim() = default;
    virtual common::Status key(std::uint16_t vk, KeyDirection direction) = 0;
    // Sends the strokes in order, with their pauses, as one piece that the keys of other programs
    // cannot enter: a key another client sends meanwhile (a remote desktop, an on-screen keyboard,
    // xdotool) reaches the focused window after the whole run, so it never gets a modifier of the
    // run (the Shift of a run of Shift+arrow keys). The user's modifiers are let go around the
    // run's other keys and pressed again after it, as for key(). Nothing goes out when the first
    // stroke fails (the focus left the target: kFocusLeftTarget).
    virtual KeysStatus keys(std::span<const KeyStroke> strokes) = 0;
    // Types the text as character input: a line feed as a Return click, a tab as a Tab click. A
    // NUL character fails the call before anything is sent. A failure stops the typing where it
    // happened (text_sent tells how far it got).
    virtual common::Status text(std::string_view text) = 0;
    // Readies the keys for a text that will be typed in small pieces (a text() call per
    // character): the characters the keyboard lacks get keys of their own in one go, as many as
    // there is room for. Nothing is sent.
    virtual common::Status prepare(std::string_view text) = 0;
    // Ends a run of keys: what the simulator changed on the keyboard to type (keys given to
    // characters the keyboard lacks) goes back once the window that got keys on them has read
    // them; without waiting for a window that cannot say so: those keys go back a while later on
    // their own (unless the next keys take them up again first). The owner calls it before it
    // lets go of the simulator; the destructor calls it too.
    virtual void finish() = 0;
    // The window the keys are for; 0 (the start value) for whichever window has the keyboard
    // focus. While one is set, keys go out only while the keyboard focus is in that window: a call
    // that finds the focus elsewhere, or the window gone, sends nothing more and fails with
    // kFocusLeftTarget. A key release always goes out.
    virtual void set_target(WindowId window) = 0;
    // Bytes of the last text() call's text that went out: all of it after a success.
    virtual std::size_t text_sent() const = 0;
    // The window the last keys went to (the one with the keyboard focus then); 0 when none is known.
    virtual WindowId receiver() const = 0;
    // Waits at most `limit` until the window the last keys went to has read them: it answers a
    // question sent after them, which its toolkit reads after the keys, so whatever it did for them
    // (asking for the clipboard's text) is under way. False when it did not answer in time, and at
    // once when it cannot be asked (it does not answer pings, or an answer of it did not come in
    // time before) or when it is destroyed or unmapped before it answers: the caller then waits
    // for what the window does.
    virtual bool wait_read(std::chrono::milliseconds limit) = 0;
};

// The failure of a key or text refused because the keyboard focus left the target window.
inline constexpr std::string_view kFocusLeftTarget = "The keyboard focus left the window the text is for";
// Whether a failure (also one wrapped by its caller: "Failed to click V key: ...") is that one.
bool focus_left_target(std::string_view error);

// The error of a text that holds a NUL character, or nothing.
std::optional<std::string> untypable_text_error(std::string_view text);

// ---- clipboard -------------------------------------------------------------------------------

// The bytes of one clipboard target, shared and never changed: a text offered in several targets,
// and every copy of an offer, hold one buffer, however large.
class ClipboardBytes {
public:
    ClipboardBytes() = default;
    ClipboardBytes(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
    ClipboardBytes(const char* bytes) : ClipboardBytes(std::string(bytes)) {}
    const std::string& str() const { return bytes_ ? *bytes_ : kEmpty; }
    operator const std::string&() const { return str(); }
    std::size_t size() const { return str().size(); }
    // Whether both hold one buffer (not only the same bytes).
    bool shares(const ClipboardBytes& other) const { return bytes_ && bytes_ == other.bytes_; }
    bool operator==(const ClipboardBytes& other) const { return str() == other.str(); }

private:
    static inline const std::string kEmpty;
    std::shared_ptr<const std::string> bytes_;
};

// What a clipboard owner offered: each target (format name) with its bytes.
struct ClipboardContents {
    std::vector<std::pair<std::string, ClipboardBytes>> targets;
    bool empty() const { return targets.empty(); }
    bool operator==(const ClipboardContents&) const = default;
};

// A text as the program offers it: in UTF8_STRING, text/plain;charset=utf-8, STRING and TEXT
// (with the password-manager hint x-kde-passwordManagerHint = "secret" when secret).
ClipboardContents text_offer(std::string_view text, bool secret = false);

// The most that save() keeps of one owner's offer, in all.
inline constexpr std::size_t kClipboardSaveLimit = 32u << 20;

// Whether the target is one of the encodings of a text ("UTF8_STRING", "STRING", "text/plain", ...).
bool is_clipboard_text_target(std::string_view target);

// The text the contents hold, as UTF-8: from the first of their text targets (the preferred
// encoding first) whose encoding is known for certain; none when they hold no such target.
std::optional<std::string> text_in(const ClipboardContents& contents);

// Why a target of another owner could not be kept.
enum class ClipboardReadFailure : std::uint8_t { Unreadable, TooLarge };
// Reads one target of the owner, keeping at most `room` bytes: its bytes, or TooLarge when it holds
// more (the transfer is abandoned), or Unreadable.
using ClipboardTargetReader =
    std::function<std::expected<std::string, ClipboardReadFailure>(const std::string& target, std::size_t room)>;

// What save() keeps of an owner's offer: its text, read once from the first text target that
// answers (UTF8_STRING first, STRING read as Latin-1), and kept in each text target the owner offers
// that can hold it (STRING and COMPOUND_TEXT a text all in Latin-1, text/plain one in ASCII; a text
// read from a target of uncertain encoding, TEXT or COMPOUND_TEXT, stays in that one alone); then its
// other targets as offered. Each is kept while it fits in what is left of kClipboardSaveLimit
// (preferred encodings first); targets that describe the selection (TARGETS, TIMESTAMP, ...) are
// left out. A text too large to keep is not read in another encoding.
ClipboardContents keep_clipboard_targets(const std::vector<std::string>& offered, const ClipboardTargetReader& read);

// The selections a program may own: CLIPBOARD (copy and paste) and PRIMARY (the text selected
// last: a middle click pastes it, and so does Shift+Insert in terminals).
enum class Selection : std::uint8_t { Clipboard, Primary };

// A point in the order in which the program serves other programs' requests for its selections:
// a request counted after a mark reached the program after the mark was made.
using FetchMark = std::uint64_t;

// What a program did with the program's offers (of either selection) after a mark.
struct ClipboardFetch {
    bool asked = false;   // it asked for something of an offer (its targets, the text)
    bool fetched = false; // it fetched the text
    bool gone = false;    // the window waited for was destroyed or unmapped
};

// The CLIPBOARD and PRIMARY selections. Thread-safe.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The selection's text; an error when it is empty, holds no text, or cannot be read.
    virtual common::Result<std::string> read_text(Selection selection = Selection::Clipboard) = 0;
    // Owns the selection with the text. secret: the text also carries the password-manager hint
    // (x-kde-passwordManagerHint = "secret"), so clipboard histories do not keep it.
    virtual common::Status write_text(std::string_view text, bool secret = false,
                                      Selection selection = Selection::Clipboard) = 0;
    // What the current owner offers, as keep_clipboard_targets keeps it (at most kClipboardSaveLimit
    // in all); empty when the selection is empty or cannot be read. While a restore waits
    // (restore_when_quiet), what is to come back.
    virtual ClipboardContents save(Selection selection = Selection::Clipboard) = 0;
    // Owns the selection with a text meant for `for_window` (a paste's, or the sentinel of a copy
    // from it), as write_text does with the password-manager hint, and answers what it held
    // before, as save() would have; write_text's errors. Until the selection's offer changes, the
    // text is served to the program that made `for_window` alone (through any of its
    // connections): another program's request (a clipboard history's) is answered once the offer
    // has changed, with what is offered then, so no other program keeps the text or offers it in
    // the window's place. 0: every program is served. A clipboard that can do both at once may;
    // one that cannot tell programs apart serves every program.
    virtual common::Result<ClipboardContents> swap_text(std::string_view text, WindowId for_window,
                                                        Selection selection = Selection::Clipboard);
    // Offers saved contents again; empty contents leave the selection empty. While a restore waits
    // for a window that reads a paste (restore_when_quiet), these contents come back in place of
    // that restore's, when it is done.
    virtual common::Status restore(ClipboardContents contents, Selection selection = Selection::Clipboard) = 0;
    // Whether another program owns the selection with a window of the program that made `window`
    // (its X client, or another connection of its process).
    virtual bool owned_by_program_of(WindowId window, Selection selection) = 0;
    // A mark of the requests served so far: those of other programs that reached the program
    // before the call count as before it.
    virtual FetchMark mark() = 0;
    // Waits at most `limit` until the program that owns window `by` (any program when 0) has
    // fetched the text the program offers, with a request that came after `since`, or until that
    // window is destroyed or unmapped; what that program had done with the offers after `since`
    // by then. A fetch through any connection of that program counts (Alacritty fetches through
    // one of its own); the fetches of other programs (a clipboard history's) do not.
    virtual ClipboardFetch wait_fetched(WindowId by, FetchMark since, std::chrono::milliseconds limit) = 0;
    // Puts saved contents back once the program that owns window `by` has stopped asking for the
    // selection's current offer: `settle` after this call when it asks nothing more of it, and when
    // it does, `quiet` after its last request; `limit` after this call at the latest. A program may
    // read an offer more than once for one paste (Chromium does, and pastes the second read, seen
    // up to 266 ms after the first, and drops the paste when the clipboard changes between the
    // reads). When `may_restore` is given, not while it answers false (the program's keys still go
    // out, the user's are held: the window cannot read meanwhile), and the window has the same time
    // again from when it last answered false. Until then save() answers `contents`, and restore()
    // replaces them; a new offer of the selection (write_text) or another owner's taking it drops
    // the restore.
    virtual void restore_when_quiet(ClipboardContents contents, Selection selection, WindowId by,
                                    std::chrono::milliseconds settle, std::chrono::milliseconds quiet,
                                    std::chrono::milliseconds limit, std::function<bool()> may_restore = {}) = 0;
};

// ---- windows, focus and modifiers ----------------------------------------------------------------

class Focus {
public:
    virtual ~Focus() = default;
    // The window the user works in: the window manager's active window, else the top-level
    // window that holds the keyboard focus; 0 when there is none.
    virtual WindowId foreground_window() = 0;
    // The window that holds the keyboard focus; nothing when it cannot be asked.
    virtual std::optional<WindowId> focus_window() = 0;
    virtual bool is_window(WindowId window) = 0;
    // Raises the window and makes it the foreground window with the keyboard focus; answers
    // whether it then is the foreground window (false for a window that is gone).
    virtual bool force_foreground_window(WindowId window) = 0;
    // The WM_CLASS of the window, or of its nearest ancestor that has one; nothing when none has
    // one, the window is gone, or the desktop cannot tell (the default).
    virtual std::optional<WindowClass> window_class(WindowId) { return std::nullopt; }
};

// What the keys mean in the window (window_traits of its class); a window of unknown kind when
// there is no window or no focus to ask.
WindowTraits traits_of_window(Focus* focus, WindowId window);

class Modifiers {
public:
    virtual ~Modifiers() = default;
    // Whether the key is down now. The generic Shift, Control and Alt codes stand for either side.
    virtual bool is_down(std::uint16_t vk) = 0;
};

// ---- accessibility view of the focused control -----------------------------------------------------

// A failed accessibility request: Unsupported (no accessibility, or the focused control offers
// no text), or Failed with a text naming the call ("GetText: 0x00000001").
struct AutomationFailure {
    enum class Kind { Unsupported, Failed };
    Kind kind = Kind::Failed;
    std::string text;
    bool operator==(const AutomationFailure&) const = default;
};
template <class T>
using AutomationResult = std::expected<T, AutomationFailure>;

AutomationFailure automation_unsupported();
// "{call}: 0x{code as eight lower-case hexadecimal digits}"
AutomationFailure automation_call_failed(std::string_view call, std::uint32_t code);
AutomationFailure automation_failed(std::string text);

// The text control that had the focus when it was looked up. Offsets count characters.
class AutomationText {
public:
    virtual ~AutomationText() = default;
    // The characters [start, end) of the control's text; end may lie past the text's end.
    virtual AutomationResult<std::string> text(std::size_t start, std::size_t end) = 0;
    // The selection as (start, end) with start <= end, or the caret as an empty range; nothing
    // when the control reports neither.
    virtual AutomationResult<std::optional<std::pair<std::size_t, std::size_t>>> selection() = 0;
    // Selects the characters [start, end).
    virtual AutomationResult<void> select(std::size_t start, std::size_t end) = 0;
};

// One connection to the accessibility layer, used by one thread.
class AutomationConnection {
public:
    virtual ~AutomationConnection() = default;
    virtual AutomationResult<std::unique_ptr<AutomationText>> focused_text() = 0;
    // Whether the focused element takes typed and pasted text (it is editable, or a terminal);
    // Unsupported where it offers no text, so that the layer cannot tell.
    virtual AutomationResult<bool> focused_editable() = 0;
};

class TextAutomation {
public:
    virtual ~TextAutomation() = default;
    // A connection for the calling thread; null when the accessibility layer cannot be reached.
    virtual std::unique_ptr<AutomationConnection> connect() = 0;
};

// ---- raw input ---------------------------------------------------------------------------------

// A key press or release anywhere on the desktop. keycode: the server's code of the physical key.
// injected: it came from simulated input (the XTEST device), of this program or another. own: this
// program sent it (its typing, pasting and chords); every other key, injected or not, is the
// user's, whatever program sent it for them.
struct RawKeyRecord {
    std::uint16_t vk = 0;
    std::uint16_t keycode = 0;
    bool pressed = true;
    bool injected = false;
    bool own = false;
};
// A mouse button press or release (1 left, 2 middle, 3 right, 8 and 9 the side buttons; 4 to 7
// are wheel steps).
struct RawButtonRecord {
    std::uint8_t button = 1;
    bool pressed = true;
};
// The place in the records where a hold of the user's keys began (KeyHold): the key records before
// it reached a window, those after it were held.
struct RawHoldMark {
    std::uint64_t hold = 0;
};
using RawRecord = std::variant<RawKeyRecord, RawButtonRecord, RawHoldMark>;

// Ends the delivery of records when destroyed; after that the callback is never called again.
class RawSubscription {
public:
    virtual ~RawSubscription() = default;
    // Mouse-button records are delivered too.
    virtual bool buttons() const = 0;
};

class RawInput {
public:
    virtual ~RawInput() = default;
    // Calls fn with every record, in order, on the raw source's own thread; fn must return quickly.
    virtual common::Result<std::unique_ptr<RawSubscription>> subscribe(std::function<void(const RawRecord&)> fn) = 0;
};

// ---- holding the user's keys ---------------------------------------------------------------------

// A key press or release as the server's keyboard gave it (keycode: the server's code of the key).
// injected: it came through the XTEST device (another program's synthetic key, sent for the user),
// not from a keyboard of the user's own.
struct HeldKey {
    std::uint16_t keycode = 0;
    bool pressed = true;
    bool injected = false;
    bool operator==(const HeldKey&) const = default;
};

// While a hold lasts, the keys the user types (on a keyboard of the server's, or through the XTEST
// device from another program: a remote desktop, an on-screen keyboard, xdotool) reach no window:
// they are kept, in order, while the program's own keys (its typing, chords and pastes) go out as
// usual. Raw input still shows the user's keys as they come, and shows the hold's start as a
// RawHoldMark after every key that reached a window before it. A hold started while another is in
// force does nothing (no mark): the keys stay held until the first one ends.
//
// The server's keys stay what the user's own make them: a key that is no modifier and is down in
// the windows when the hold begins goes up for them (a key held down would repeat into the window
// while its keyboard is held, and its release would never reach it), and stays up until the user
// presses it again; a key the user pressed during the hold and still holds at its end stays down,
// and goes up when the user lets go of it.
class KeyHold {
public:
    virtual ~KeyHold() = default; // releases the hold as release({}) does, when not released yet
    // Ends the hold: `first`, then the kept keys, go to the window that has the keyboard focus, in
    // order, as the program's own keys (key repeats of a key held down are not kept).
    virtual common::Status release(std::vector<HeldKey> first) = 0;
};

// ---- key translation ---------------------------------------------------------------------------

// Key states indexed by virtual-key code: bit 7 set while the key is down, bit 0 flipped at each
// press of a toggle key (Caps Lock, Num Lock, Scroll Lock).
using KeyStates = std::array<std::uint8_t, 256>;

class KeyTranslator {
public:
    virtual ~KeyTranslator() = default;
    // The one character the key types with these key states in the keyboard group that is
    // current; nothing for a dead key, a key that types nothing or several characters.
    virtual std::optional<char32_t> translate(std::uint16_t vk, std::uint16_t keycode, const KeyStates& states) = 0;
};

// ---- input methods -------------------------------------------------------------------------------

// The input method frameworks windows hand their typed keys to (IBus, Fcitx 5).
class InputMethod {
public:
    virtual ~InputMethod() = default;
    // Whether keys typed into the focused window now may go to an engine that turns them into
    // other text (a converting engine: Anthy, Pinyin, Hangul, ...; not a keyboard layout); false
    // where no framework runs.
    virtual bool converts_typing() = 0;
};

// ---- the whole desktop ---------------------------------------------------------------------------

struct Desktop {
    std::function<common::Result<std::unique_ptr<KeySim>>()> make_key_sim;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<Focus> focus;
    std::shared_ptr<Modifiers> modifiers;
    std::shared_ptr<TextAutomation> automation;
    std::shared_ptr<RawInput> raw_input;
    std::shared_ptr<KeyTranslator> key_translator;
    // Starts a hold of the user's keys whose mark carries `hold`; empty where keys cannot be held.
    std::function<common::Result<std::unique_ptr<KeyHold>>(std::uint64_t hold)> hold_keys;
    std::shared_ptr<InputMethod> input_method; // none: no framework is asked (typing is never converted)
    std::shared_ptr<common::Clock> clock; // the real clock when null
};

} // namespace corvane::platform
