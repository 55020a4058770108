// Simulated keys and typing through XTest on the program's display connection.
//
// Every piece of input (a run of keys such as a paste chord, or up to kPieceChars
// characters) goes out in one job on the display thread inside a server grab: the check that the
// keyboard focus is in the target window, the modifier keys the user holds let go, the keys with
// their pauses, those modifiers pressed again. Other clients' requests wait for the grab, so a key
// another program sends for the user (a remote desktop, an on-screen keyboard, xdotool) lands
// between two pieces, never inside one, and never gets a modifier of the program's chord. (The
// server reads the keyboards it drives itself between any two requests, grab or not: a key of such
// a keyboard pressed during a pause of a piece lands among its keys, but meets no modifier of the
// program's, which is down only between requests sent back to back: see PieceKeys.) The keys of a
// piece are marked as the program's own for the raw input source (OwnKeysMarker): the program's
// bindings, key capture and typed expander leave them out and take every other key as the user's.
//
// The user's modifiers pressed again after a piece are the program's copies on the XTEST keyboard:
// each goes up there as soon as the user lets go of the key (the raw input source tells), so that
// the XTEST keyboard holds nothing the user does not, and another program's press of it through
// XTEST is not dropped as a press of a key that is down. A piece also first lets go of any such
// copy left over.
//
// Keys type what the keyboard group in force gives them. Characters the keyboard mapping lacks in
// that group, and those whose key the user holds down (the server drops a press of a key that is
// down), go onto spare keycodes (keycodes with no symbol at all), and so do the keys of a chord that
// no key types there at its base level (the V of Ctrl+V on a Cyrillic layout: windows read the
// chord by its keysym, which the key of the US V does not type there): a letter
// with both its cases, as on the keymap's letter keys (Caps Lock swaps them alike), other
// characters up to two per spare key (the second on the Shift level). The spares of a batch are
// mapped with one XKB map change, read back before the batch is typed. Before they change
// again (for the next batch, or back to no symbol once the holder of the simulator lets go of it)
// the window that got the keys must have read them: a window looks a key's symbol up with the
// mapping the server has when it reads the key, not when the key was sent, and a busy program
// reads its keys late (Java's toolkit on a loaded machine, seconds after they went out). A window
// that answers the window manager's ping (_NET_WM_PING) confirms it (its toolkit reads its events
// in order); one whose answer does not come within kReadLimit has had that time (it is then taken
// for one that does not answer until an answer of it comes after all). Any other window (Java's,
// xterm's) cannot tell: the spare keys keep their symbols until kReadLimit after the last keys it
// got. The typing does not wait for that time: when the holder lets go of the simulator the spares
// go back later, by a timed job on the display thread, unless the next keys take them up again
// first; only a batch that must give them other symbols waits for it. A spare that stands for a
// key of the keyboard (the character of a key the user holds, a chord's letter of another group)
// is not kept: programs that send keys by their symbol (a remote desktop, xdotool) would take it
// for that key, and press or release it in the key's place; a pause stands in for the window's
// answer before it goes back. Nothing waits between the keys themselves, so text typed a character
// at a time maps the spares once.
#include "platform/x11/desktop.h"

#include "common/clock.h"
#include "common/log.h"
#include "common/unicode.h"
#include "platform/x11/connection.h"
#include "platform/x11/key_hold.h"
#include "platform/x11/keyboard_snapshot.h"
#include "platform/x11/keymap.h"
#include "platform/x11/lent_keys.h"
#include "platform/x11/window_tree.h"
#include "platform/x11/xtest_request.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

// Xlib's Status macro would hide common::Status.
#undef Status

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>

namespace corvane::platform::x11 {
namespace {

// Characters per job: short enough that the server grab and the display thread stay free for
// others, long enough that a long text is not slowed down by the round trips of each piece.
constexpr std::size_t kPieceChars = 64;
// How long a window may take to read the keys it got (one that answers pings tells sooner).
constexpr auto kReadLimit = std::chrono::seconds(2);
// What stands in for that time, before a spare key that stands for a key of the keyboard goes
// back, for a window that cannot tell when it has read its keys.
constexpr auto kUnconfirmedReadPause = std::chrono::milliseconds(50);
// Ping tokens are counted from here, well away from the server times a window manager sends.
constexpr long kFirstPingToken = 0x7E000000;

common::Status x_error(int code, std::string_view what) {
    return common::err(fmt::format("{} failed: {}", what, describe_x_error(code)));
}

// ---- planning -------------------------------------------------------------------------------------

// The keysym a character is typed as: a line feed (or carriage return) is Return, a tab Tab.
KeySymbol keysym_for_char(char32_t c) {
    if (c == U'\n' || c == U'\r') return XK_Return;
    if (c == U'\t') return XK_Tab;
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
    return 0x01000000 | c;
}

bool has_case(KeySymbol sym) {
    KeySym lower = 0, upper = 0;
    XConvertCase(sym, &lower, &upper);
    return lower != upper;
}

struct Stroke {
    unsigned keycode = 0;
    bool shift = false;
};

// One spare key as the simulator maps it: `shifted` is the Shift level (NoSymbol: a key of one
// level).
struct SpareKey {
    unsigned keycode = 0;
    KeySymbol plain = NoSymbol;
    KeySymbol shifted = NoSymbol;
    bool operator==(const SpareKey&) const = default;
};

// Characters [first, end) of the text, typed while `spares` are mapped.
struct Batch {
    std::size_t first = 0, end = 0;
    std::vector<SpareKey> spares;
};

struct Plan {
    std::vector<Stroke> strokes; // one per character
    std::vector<Batch> batches;
};

// What the plan works from besides the text, read on the display thread.
struct Keyboard {
    const Keymap& map;
    std::set<unsigned> avoid;    // keys the text must not be typed on: held down, or this simulator's spares
    std::vector<unsigned> spares; // keys free for characters, in keycode order
    bool caps = false;           // Caps Lock is on
    unsigned group = 0;          // the keyboard group in force: what the keys type
};

// A key held down cannot type its character again (a press of a key that is down is dropped), so
// the characters of keys the user holds (the Space of a push-to-talk chord) go onto spare keys too.
Keyboard keyboard_of(const KeyboardSnapshot& now, const Keymap& map, const std::set<unsigned>& own_spares) {
    Keyboard kb{map, own_spares, {}, false, now.group};
    for (unsigned i = 0; i < map.keycode_count(); ++i) {
        const unsigned code = map.min_keycode() + i;
        if (key_down(now.keys, code)) kb.avoid.insert(code);
        // The display's copy of the mapping may still show this simulator's spares mapped.
        if (map.empty(code) || own_spares.count(code)) kb.spares.push_back(code);
    }
    kb.caps = now.locked_mods & LockMask;
    return kb;
}

// Where the keymap already types the keysym in the group in force: the key and whether Shift is
// needed.
std::optional<Stroke> stroke_on_keymap(const Keyboard& kb, KeySymbol sym) {
    for (unsigned i = 0; i < kb.map.keycode_count(); ++i) {
        const unsigned code = kb.map.min_keycode() + i;
        if (kb.avoid.count(code)) continue;
        for (int level = 0; level < 2; ++level)
            if (kb.map.keysym(code, level, kb.group) == sym) return Stroke{code, level == 1};
    }
    return std::nullopt;
}

// Assigns the characters the keymap cannot type to spare keys, batch by batch: the first batch
// goes on from the spares mapped now; a batch ends when its spares are full.
class SparePlanner {
public:
    SparePlanner(std::vector<unsigned> spares, const std::vector<SpareKey>& mapped, Plan& plan) : spares_(std::move(spares)) {
        plan.batches.push_back(Batch{0, 0, mapped});
        for (std::size_t i = 0; i < mapped.size(); ++i) {
            placed_.emplace(mapped[i].plain, Stroke{mapped[i].keycode, false});
            if (mapped[i].shifted != NoSymbol) placed_.emplace(mapped[i].shifted, Stroke{mapped[i].keycode, true});
            else if (!has_case(mapped[i].plain) && !half_free_) half_free_ = i;
        }
    }

    // The stroke of the keysym at character `index` of the text; with `base`, one without Shift
    // (the key of a chord, which names the key's base level).
    common::Result<Stroke> place(KeySymbol sym, std::size_t index, Plan& plan, bool base = false) {
        if (spares_.empty()) return common::err(fmt::format("No spare key to type U+{:04X}", unsigned(sym & 0xFFFFFF)));
        if (auto it = placed_.find(sym); it != placed_.end() && !(base && it->second.shift)) return it->second;
        const bool caseless = !has_case(sym);
        const bool on_half_free = caseless && half_free_ && !base;
        if (!on_half_free && !free_spare(plan.batches.back())) start_batch(index, plan);
        auto& batch = plan.batches.back();
        Stroke stroke;
        if (on_half_free) {
            // The Shift level of a key whose first character has no case either: Caps Lock
            // cannot swap the two.
            auto& key = batch.spares[*half_free_];
            key.shifted = sym;
            stroke = Stroke{key.keycode, true};
            half_free_.reset();
        } else if (!caseless) {
            // Both cases of a letter on one key, as the keymap's letters are: Caps Lock swaps them
            // there as on those (a key of one level would show either in capitals under the lock).
            KeySym lower = 0, upper = 0;
            XConvertCase(sym, &lower, &upper);
            const unsigned code = *free_spare(batch);
            batch.spares.push_back(SpareKey{code, lower, upper});
            placed_.emplace(lower, Stroke{code, false});
            placed_.emplace(upper, Stroke{code, true});
            return placed_.at(sym);
        } else {
            batch.spares.push_back(SpareKey{*free_spare(batch), sym, NoSymbol});
            stroke = Stroke{batch.spares.back().keycode, false};
            half_free_ = batch.spares.size() - 1;
        }
        placed_.insert_or_assign(sym, stroke);
        return stroke;
    }

private:
    std::optional<unsigned> free_spare(const Batch& batch) const {
        for (unsigned code : spares_)
            if (std::none_of(batch.spares.begin(), batch.spares.end(), [&](const SpareKey& k) { return k.keycode == code; }))
                return code;
        return std::nullopt;
    }
    void start_batch(std::size_t index, Plan& plan) {
        plan.batches.back().end = index;
        plan.batches.push_back(Batch{index, index, {}});
        placed_.clear();
        half_free_.reset();
    }

    std::vector<unsigned> spares_;
    std::map<KeySymbol, Stroke> placed_;   // in the current batch
    std::optional<std::size_t> half_free_; // a spare of the current batch with a free Shift level
};

// The strokes of the text and the batches of spare keys they need, going on from the spares
// mapped now.
common::Result<Plan> plan_text(const Keyboard& kb, std::u32string_view text, const std::vector<SpareKey>& mapped) {
    Plan plan;
    SparePlanner planner(kb.spares, mapped, plan);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto sym = keysym_for_char(text[i]);
        auto stroke = stroke_on_keymap(kb, sym);
        if (!stroke) {
            auto placed = planner.place(sym, i, plan);
            if (!placed) return common::err(placed.error());
            stroke = *placed;
        }
        if (kb.caps && has_case(sym)) stroke->shift = !stroke->shift;
        plan.strokes.push_back(*stroke);
    }
    plan.batches.back().end = text.size();
    return plan;
}

// ---- the spare keys -------------------------------------------------------------------------------

// Maps the spares with one XKB map change (no symbol at all when `clear`), then reads the mapping
// back: another program may have changed the same keys meanwhile.
common::Status map_spares(Display* d, const std::vector<SpareKey>& spares, bool clear) {
    if (spares.empty()) return {};
    XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return common::err("Failed to read the keyboard mapping");
    XkbMapChangesRec changes{};
    unsigned lo = 255, hi = 0;
    bool resized = true;
    for (const auto& s : spares) {
        int types[1] = {s.shifted == NoSymbol ? XkbOneLevelIndex : has_case(s.plain) ? XkbAlphabeticIndex : XkbTwoLevelIndex};
        // Emptied first: resizing a key that has symbols would touch its actions, which this
        // copy of the map does not hold.
        if (XkbChangeTypesOfKey(xkb, int(s.keycode), 0, XkbGroup1Mask, types, &changes) != Success ||
            (!clear && XkbChangeTypesOfKey(xkb, int(s.keycode), 1, XkbGroup1Mask, types, &changes) != Success)) {
            resized = false;
            break;
        }
        if (!clear) {
            KeySym* syms = XkbKeySymsPtr(xkb, s.keycode);
            syms[0] = s.plain;
            if (s.shifted != NoSymbol) syms[1] = s.shifted;
        }
        lo = std::min(lo, s.keycode);
        hi = std::max(hi, s.keycode);
    }
    if (!resized) {
        XkbFreeKeyboard(xkb, 0, True);
        return common::err("Failed to change the keyboard mapping: a spare key refused its symbols");
    }
    changes.changed |= XkbKeySymsMask;
    const unsigned first = changes.num_key_syms ? std::min<unsigned>(lo, changes.first_key_sym) : lo;
    const unsigned last = changes.num_key_syms ? std::max<unsigned>(hi, changes.first_key_sym + changes.num_key_syms - 1) : hi;
    changes.first_key_sym = static_cast<KeyCode>(first);
    changes.num_key_syms = static_cast<unsigned char>(last - first + 1);
    ErrorTrap trap(d);
    const Bool sent = XkbChangeMap(d, xkb, &changes);
    XkbFreeKeyboard(xkb, 0, True);
    if (int e = trap.sync()) return x_error(e, "XkbChangeMap");
    if (!sent) return common::err("Failed to change the keyboard mapping");
    int per = 0;
    KeySym* now = XGetKeyboardMapping(d, static_cast<KeyCode>(first), int(last - first + 1), &per);
    bool held = now != nullptr;
    for (const auto& s : spares) {
        if (!held) break;
        const KeySym* row = now + std::size_t(s.keycode - first) * std::size_t(per);
        if (clear) {
            for (int level = 0; level < per; ++level) held = held && row[level] == NoSymbol;
        } else {
            held = per >= 2 && row[0] == s.plain && (s.shifted == NoSymbol || row[1] == s.shifted);
        }
    }
    if (now) XFree(now);
    if (!held) return common::err("The keyboard mapping did not keep the characters to type");
    return {};
}

// Whether a key of the keyboard other than the simulator's spares types a symbol of the spare (at
// any of the eight levels a layout gives at most, in any group): the spare stands for that key.
bool stands_for_a_key(const Keymap& map, const SpareKey& spare, const std::set<unsigned>& own_spares) {
    for (unsigned i = 0; i < map.keycode_count(); ++i) {
        const unsigned code = map.min_keycode() + i;
        if (own_spares.count(code)) continue;
        for (unsigned group = 0; group < XkbNumKbdGroups; ++group)
            for (int level = 0; level < 8; ++level) {
                const KeySymbol sym = map.keysym(code, level, group);
                if (sym != NoSymbol && (sym == spare.plain || sym == spare.shifted)) return true;
            }
    }
    return false;
}

// ---- modifiers and the target -----------------------------------------------------------------------

// The simulator's state that jobs on the display thread and the ping answers share.
struct SimState {
    // Display thread only.
    std::set<unsigned> mapped_spares; // spare keys this simulator has mapped at some time
    Atom wm_protocols = None, net_wm_ping = None;
    long next_token = kFirstPingToken;
    // The keyboards of the server, asked on first use.
    int xtest_opcode = -1; // the XTEST extension's opcode (0: none; -1: not asked yet)
    std::optional<ServerKeyboards> keyboards;
    // The user's modifiers the simulator pressed again on the XTEST keyboard after a piece go up
    // there once the user lets go of them.
    std::shared_ptr<LentKeys> lent;
    OwnKeysMarker marker; // set once, before the first piece

    // Ping answers, from the display thread's event handler to the typing thread.
    std::mutex mu;
    std::condition_variable cv;
    std::map<long, Window> asked;   // guarded by mu: pings sent and not answered yet, by token
    std::set<long> answered;        // guarded by mu: answers not taken yet
    std::set<Window> silent;        // guarded by mu: windows whose answer did not come in time
    std::set<Window> gone;          // guarded by mu: pinged windows destroyed or unmapped since

    // An answer came (on the display thread): a window taken for silent answers after all.
    void take_answer(long token) {
        {
            std::lock_guard l(mu);
            auto it = asked.find(token);
            if (it == asked.end()) return;
            silent.erase(it->second);
            asked.erase(it);
            answered.insert(token);
        }
        cv.notify_all();
    }

    // A window was destroyed or unmapped (on the display thread): one asked will not answer.
    void window_went(Window window) {
        {
            std::lock_guard l(mu);
            const bool pinged =
                std::any_of(asked.begin(), asked.end(), [&](const auto& a) { return a.second == window; });
            if (!pinged) return;
            gone.insert(window);
        }
        cv.notify_all();
    }
};

// The XTEST keyboard and, when asked for, the user's own keyboards (asked through Xlib's extension
// list on first use: outside a grab, xtest_request.h).
KeyboardsAsked keyboards_to_ask(Display* d, SimState& st, bool users) {
    if (!st.keyboards) st.keyboards = ServerKeyboards::query(d);
    return KeyboardsAsked(*st.keyboards, users);
}

// The modifier keys down now that the simulator did not press itself.
std::vector<unsigned> user_modifiers(const KeyBits& keys, const Keymap& map, const std::set<unsigned>& own) {
    std::vector<unsigned> out;
    for (unsigned code = map.min_keycode(); code < 256; ++code)
        if (key_down(keys, code) && !own.count(code) && is_held_modifier(map.keysym(code, 0))) out.push_back(code);
    return out;
}

// The focus window is the target or lies inside it (a toolkit may focus a child window).
bool focus_within(Display* d, Window focus, Window target) {
    return first_ancestor(d, focus, DefaultRootWindow(d), [&](Window w) { return w == target; }) != None;
}

// One key of a piece.
struct PieceKey {
    unsigned keycode = 0;
    bool shift = false;      // a character on the key's Shift level
    bool press = true;
    bool release = true;
    bool modifier = false;   // a modifier of the program's chord
    std::chrono::milliseconds pause{0}; // after the key, still inside the piece
};

// What one piece sends, and the simulator's hold of modifiers it starts from.
struct Piece {
    std::vector<PieceKey> keys;
    Window target = None;         // None: wherever the focus is
    std::set<unsigned> held;      // keys the simulator holds (the modifiers of its chord, mostly)
    std::set<unsigned> borrowed;  // modifier keys of the simulator's chord that the user holds
};

struct PieceResult {
    Window focus = None;                // where the keys went
    std::set<unsigned> held, borrowed;  // as the piece leaves them (held: any key it pressed and kept down)
};

// The program's own keys, sent from inside a server grab between the two marks that tell the raw
// input source they are its own (raw_input.h), with the core keyboard's key state kept as they
// change it.
class OwnKeys {
public:
    // `down`: the core keyboard's keys down as the grab found them.
    OwnKeys(Display* d, const SimState& st, const KeyBits& down)
        : d_(d), xtest_(st.xtest_opcode), marker_(st.marker), down_(down) {
        marker_.mark(d, true);
        own_keys_begin(d); // a hold of the user's keys lets these through (key_hold.h)
    }
    ~OwnKeys() {
        own_keys_end(d_);
        marker_.mark(d_, false);
    }
    OwnKeys(const OwnKeys&) = delete;
    OwnKeys& operator=(const OwnKeys&) = delete;

    bool down(unsigned code) const { return key_down(down_, code); }
    const KeyBits& state() const { return down_; }
    void send(unsigned code, bool press) {
        xtest_key(d_, xtest_, code, press);
        if (code < 256) {
            if (press) down_[code / 8] = char(down_[code / 8] | (1 << (code % 8)));
            else down_[code / 8] = char(down_[code / 8] & ~(1 << (code % 8)));
        }
    }
    // A key the XTEST keyboard alone has down goes up there (the clients see nothing of it).
    void release_on_xtest(unsigned code) { xtest_key(d_, xtest_, code, false); }
    // The keys so far go out, then the piece waits (other clients' requests wait with it).
    void pause(common::Clock& clock, std::chrono::milliseconds pause) {
        if (pause <= std::chrono::milliseconds(0)) return;
        XFlush(d_);
        clock.sleep_for(pause);
    }

private:
    Display* d_;
    int xtest_;
    const OwnKeysMarker& marker_;
    KeyBits down_;
};

// Keys the XTEST keyboard has down that nobody holds any more (the core keyboard has them up) go up
// there, so that the next press of them (ours or another program's) is not dropped. Those a hold
// keeps for another program are still held.
void release_stale_xtest_keys(Display* d, OwnKeys& keys, const std::optional<KeyBits>& on_xtest, const PieceResult& holds) {
    if (!on_xtest) return;
    const auto kept = keys_a_hold_keeps_on_xtest(d);
    for (unsigned code = 8; code < 256; ++code)
        if (key_down(*on_xtest, code) && !keys.down(code) && !holds.held.count(code) && !holds.borrowed.count(code) &&
            !kept.count(code))
            keys.release_on_xtest(code);
}

// Sends the keys of one piece, in order, inside its grab. The server goes on reading the keyboards
// it drives itself during the grab, so a key of such a keyboard can come between any two of the
// piece's requests, and during its pauses. The program's modifiers are therefore down only while
// the keys that need them go out back to back: a modifier of the chord goes down right before the
// next key that is not one (or at the piece's end, when the piece leaves it held), and at each pause
// every one the piece holds goes up again (it is parked) while the user's own modifiers, let go
// around the piece's keys, come back: during a pause the keyboard shows what the user holds.
class PieceKeys {
public:
    PieceKeys(OwnKeys& keys, const Keymap& map, const std::set<unsigned>& user_holds_now, PieceResult& out)
        : keys_(keys), map_(map), user_holds_now_(user_holds_now), out_(out), shift_(map.keycode_for_vk(vk::LShift)) {
        // Modifiers of the chord left to the user's hold that the user has let go of meanwhile are
        // the simulator's again.
        for (auto it = out_.borrowed.begin(); it != out_.borrowed.end();)
            if (!keys_.down(*it)) {
                out_.held.insert(*it);
                parked_.push_back(*it);
                it = out_.borrowed.erase(it);
            } else {
                ++it;
            }
    }

    void send(const PieceKey& k) {
        if (k.modifier) chord_modifier(k);
        else key(k);
    }

    void pause(common::Clock& clock, std::chrono::milliseconds pause) {
        if (pause <= std::chrono::milliseconds(0)) return;
        park();
        give_back_users_modifiers();
        keys_.pause(clock, pause);
    }

    // The piece's end: the modifiers it leaves held go down, the user's come back. The user's
    // modifiers pressed again on the XTEST keyboard (lent: they go up there once the user lets go).
    std::set<unsigned> finish() {
        unpark();
        give_back_users_modifiers();
        return lent_;
    }

private:
    // A modifier of the program's chord: held unless the user (or the simulator) holds it already;
    // released unless the user holds it (then the user's hold goes on).
    void chord_modifier(const PieceKey& k) {
        const unsigned code = k.keycode;
        if (k.press) {
            if (out_.held.count(code) || out_.borrowed.count(code)) {
            } else if (keys_.down(code)) {
                out_.borrowed.insert(code);
            } else {
                out_.held.insert(code);
                parked_.push_back(code);
            }
        }
        if (k.release) {
            if (out_.borrowed.erase(code)) return;
            out_.held.erase(code);
            if (std::erase(parked_, code)) return; // it never went down, or is up for a pause
            if (!user_holds_now_.count(code)) keys_.send(code, false);
        }
    }

    void key(const PieceKey& k) {
        if (k.press) {
            unpark();
            let_go_users_modifiers();
        }
        const bool with_shift = k.shift && shift_.has_value();
        if (with_shift) keys_.send(*shift_, true);
        if (k.press) keys_.send(k.keycode, true);
        if (k.release) keys_.send(k.keycode, false);
        if (with_shift) keys_.send(*shift_, false);
        // A key pressed and not released is the simulator's until a release of it.
        if (k.press && !k.release) out_.held.insert(k.keycode);
        if (k.release) out_.held.erase(k.keycode);
    }

    // The modifiers the piece holds that are up go down.
    void unpark() {
        for (auto code : parked_) keys_.send(code, true);
        parked_.clear();
    }

    // The modifiers the piece holds go up for a pause (a held key that is not a modifier stays
    // down: a second press of it would type it again).
    void park() {
        for (auto code : out_.held)
            if (keys_.down(code) && is_held_modifier(map_.keysym(code, 0))) {
                keys_.send(code, false);
                parked_.push_back(code);
            }
    }

    // The modifier keys down that the simulator did not press go up before a key that is not a
    // modifier of the chord (they would change what it types or means).
    void let_go_users_modifiers() {
        if (users_let_go_) return;
        users_let_go_ = true;
        std::set<unsigned> own = out_.held;
        own.insert(out_.borrowed.begin(), out_.borrowed.end());
        let_go_ = user_modifiers(keys_.state(), map_, own);
        if (!let_go_.empty()) end_control_and_shift();
        for (auto code : let_go_) {
            keys_.send(code, false);
            lent_.erase(code);
        }
    }

    void give_back_users_modifiers() {
        for (auto code : let_go_) {
            keys_.send(code, true);
            lent_.insert(code);
        }
        if (!let_go_.empty()) end_control_and_shift();
        let_go_.clear();
        users_let_go_ = false;
    }

    // Control and Shift the window has down go up (let go of here, or by the user after they are
    // given back) with a key between them and their release (key_ending_control_and_shift).
    void end_control_and_shift() {
        if (const auto code = key_ending_control_and_shift(keys_.state(), map_)) {
            keys_.send(*code, true);
            keys_.send(*code, false);
        }
    }

    OwnKeys& keys_;
    const Keymap& map_;
    const std::set<unsigned>& user_holds_now_;
    PieceResult& out_;
    const std::optional<unsigned> shift_;
    std::vector<unsigned> parked_; // held by the piece, up for now (in the order they went down)
    std::vector<unsigned> let_go_; // the user's modifiers up for now
    bool users_let_go_ = false;    // since the last pause (or the start): let_go_ is what was let go
    std::set<unsigned> lent_;
};

// A release of a modifier the piece did not borrow from the user: the user may hold that key on a
// keyboard of their own, and the piece's release must not reach the clients then.
bool releases_own_modifier(const Piece& piece, const PieceKey& k) {
    return k.modifier && k.release && !piece.borrowed.count(k.keycode);
}

// The modifier keys released in the piece that the user holds on a keyboard of their own.
std::set<unsigned> released_keys_the_user_holds(const Piece& piece, const KeyboardsAsked& asked, const KeyboardSnapshot& now) {
    std::set<unsigned> out;
    for (const auto& k : piece.keys)
        if (releases_own_modifier(piece, k) && asked.user_holds(now, k.keycode)) out.insert(k.keycode);
    return out;
}

// The keys of a piece chosen from the keyboard as its grab finds it (appended to `keys`; none of
// them a modifier of the chord); false sends nothing and lets the grab go.
using ChooseKeys = std::function<bool(const KeyboardSnapshot& now, std::vector<PieceKey>& keys)>;

// Sends the piece: inside the grab, in one round trip, the focus, the key state and the keys down
// on the XTEST keyboard and (when the piece lets go of a modifier) on the user's keyboards, then
// the keys `choose` adds (when given), the focus check and the keys with their pauses (PieceKeys).
// The user's modifiers are let go before a key that is not a modifier of the chord and pressed
// again at a pause and at the end: they are lent to the user until the user lets go of them.
// Nothing when `choose` sent nothing.
common::Result<std::optional<PieceResult>> send_chosen_piece(Display* d, const Keymap& map, SimState& st, Piece piece,
                                                             common::Clock& clock, const ChooseKeys& choose) {
    if (st.xtest_opcode < 0) st.xtest_opcode = xtest_opcode(d);
    const auto asked = keyboards_to_ask(d, st, std::any_of(piece.keys.begin(), piece.keys.end(), [&](const PieceKey& k) {
                                            return releases_own_modifier(piece, k);
                                        }));
    ErrorTrap trap(d);
    XGrabServer(d);
    const auto now = keyboard_snapshot(d, asked.ids);
    const auto on_xtest = asked.xtest(now);
    const auto user_holds_now = released_keys_the_user_holds(piece, asked, now);
    if (choose && !choose(now, piece.keys)) {
        XUngrabServer(d);
        trap.sync();
        return std::optional<PieceResult>{};
    }
    PieceResult out{now.focus, piece.held, piece.borrowed};
    if (piece.target != None && !focus_within(d, out.focus, piece.target)) {
        XUngrabServer(d);
        trap.sync();
        return common::err(std::string(kFocusLeftTarget));
    }
    std::set<unsigned> lent;
    {
        OwnKeys keys(d, st, now.keys);
        release_stale_xtest_keys(d, keys, on_xtest, out);
        PieceKeys sender(keys, map, user_holds_now, out);
        for (const auto& k : piece.keys) {
            sender.send(k);
            sender.pause(clock, k.pause);
        }
        lent = sender.finish();
    }
    XUngrabServer(d);
    if (int e = trap.sync()) return std::unexpected(x_error(e, "XTestFakeInput").error());
    if (st.lent)
        for (unsigned code : lent) st.lent->lend(code);
    return std::optional<PieceResult>{std::move(out)};
}

common::Result<PieceResult> send_piece(Display* d, const Keymap& map, SimState& st, const Piece& piece, common::Clock& clock) {
    auto sent = send_chosen_piece(d, map, st, piece, clock, nullptr);
    if (!sent) return std::unexpected(sent.error());
    return std::move(**sent);
}

// ---- confirming that the target read its keys ---------------------------------------------------------

// The window of the focus (or an ancestor of it) that answers pings; None when there is none.
Window pingable_window(Display* d, Window focus, Atom ping) {
    return first_ancestor(d, focus, DefaultRootWindow(d), [&](Window w) {
        Atom* protocols = nullptr;
        int n = 0;
        if (!XGetWMProtocols(d, w, &protocols, &n)) return false;
        const bool answers = std::find(protocols, protocols + n, ping) != protocols + n;
        XFree(protocols);
        return answers;
    });
}

// Sends a ping to the window that got the keys; the token to wait for, or nothing when that window
// does not answer pings (or is gone).
std::optional<long> send_ping(Display* d, SimState& st, Window focus) {
    if (st.wm_protocols == None) {
        st.wm_protocols = XInternAtom(d, "WM_PROTOCOLS", False);
        st.net_wm_ping = XInternAtom(d, "_NET_WM_PING", False);
    }
    ErrorTrap trap(d);
    const Window window = pingable_window(d, focus, st.net_wm_ping);
    if (window == None) return std::nullopt;
    // The answer comes to the root window, for the clients that listen to its structure (Qt) or its
    // children's (GTK); keep what this connection already asks of it.
    const Window root = DefaultRootWindow(d);
    constexpr long kAnswerMasks = StructureNotifyMask | SubstructureNotifyMask;
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(d, root, &attrs) && (attrs.your_event_mask & kAnswerMasks) != kAnswerMasks)
        XSelectInput(d, root, attrs.your_event_mask | kAnswerMasks);
    // A window destroyed or unmapped after the keys will not answer: its going ends the wait (and
    // one that is not on the screen any more is not asked).
    if (!XGetWindowAttributes(d, window, &attrs) || attrs.map_state != IsViewable) return std::nullopt;
    if (!(attrs.your_event_mask & StructureNotifyMask)) XSelectInput(d, window, attrs.your_event_mask | StructureNotifyMask);
    const long token = st.next_token++;
    {
        std::lock_guard l(st.mu);
        st.asked.emplace(token, window);
        st.gone.erase(window);
    }
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = st.wm_protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(st.net_wm_ping);
    e.xclient.data.l[1] = token;
    e.xclient.data.l[2] = long(window);
    XSendEvent(d, window, False, NoEventMask, &e);
    if (trap.sync()) {
        std::lock_guard l(st.mu);
        st.asked.erase(token);
        return std::nullopt;
    }
    return token;
}

// Spare keys kept for a window that may still read keys on them: a timed job on the display thread
// gives them back to no symbol, unless the simulator takes them up again before it runs.
struct KeptSpares {
    std::mutex mu;
    std::uint64_t tickets = 0;    // guarded by mu: the give-backs asked for so far
    std::uint64_t due = 0;        // guarded by mu: the give-back still to run (0: none)
    std::uint64_t given_back = 0; // guarded by mu: the last give-back that ran
};

// ---- the simulator ------------------------------------------------------------------------------------

class X11KeySim final : public KeySim {
public:
    X11KeySim(std::shared_ptr<X11Display> d, std::shared_ptr<common::Clock> clock, std::shared_ptr<RawInputSource> raw)
        : d_(std::move(d)), clock_(clock ? std::move(clock) : common::real_clock()), raw_(std::move(raw)) {
        handler_ = d_->add_event_handler([st = state_](Display* d, XEvent& e) {
            if (e.type == DestroyNotify) return st->window_went(e.xdestroywindow.window);
            if (e.type == UnmapNotify) return st->window_went(e.xunmap.window);
            if (e.type != ClientMessage || st->wm_protocols == None) return;
            if (e.xclient.window != DefaultRootWindow(d) || e.xclient.message_type != st->wm_protocols ||
                Atom(e.xclient.data.l[0]) != st->net_wm_ping || e.xclient.data.l[1] < kFirstPingToken)
                return;
            st->take_answer(e.xclient.data.l[1]);
        });
        state_->lent = std::make_shared<LentKeys>(d_, raw_);
        if (raw_) state_->marker = raw_->own_keys_marker();
    }

    ~X11KeySim() override {
        finish();
        d_->remove_event_handler(handler_);
        if (held_.empty()) return;
        Piece piece;
        for (auto code : held_) piece.keys.push_back(PieceKey{.keycode = code, .press = false, .modifier = true});
        piece.held = held_;
        (void)d_->run([display = d_, piece, st = state_, clock = clock_](Display* d) {
            return send_piece(d, display->keymap(), *st, piece, *clock);
        });
    }

    common::Status key(std::uint16_t vk, KeyDirection direction) override {
        const KeyStroke stroke{vk, direction};
        if (auto sent = keys(std::span(&stroke, 1)); !sent) return common::err(sent.error().error);
        return {};
    }

    KeysStatus keys(std::span<const KeyStroke> strokes) override {
        if (strokes.empty()) return {};
        take_up_kept_spares();
        std::vector<KeyStroke> wanted(strokes.begin(), strokes.end());
        auto sent = send_strokes(wanted);
        if (sent && !sent->lacking.empty()) {
            // Keys the keyboard lacks in the group in force go onto spare keys first, as the
            // characters of a text do (a chord's letter on a Cyrillic layout), then the run goes out.
            if (auto mapped = map_chord_keys(sent->lacking); !mapped)
                return std::unexpected(KeysFailure{sent->stroke, mapped.error()});
            sent = send_strokes(wanted);
        }
        if (!sent) return std::unexpected(KeysFailure{0, sent.error()});
        if (!sent->lacking.empty())
            return std::unexpected(KeysFailure{sent->stroke, fmt::format("No key for virtual-key code 0x{:02X}", wanted[sent->stroke].vk)});
        if (!sent->result) return std::unexpected(KeysFailure{sent->stroke, sent->result.error()});
        went_out(*sent->result);
        return {};
    }

    common::Status text(std::string_view text) override {
        sent_ = 0;
        take_up_kept_spares();
        std::vector<std::size_t> ends; // the byte offset after each character
        auto planned = plan_and_send_one_piece(text, ends, std::exchange(prepared_, std::nullopt));
        if (planned && !planned->prepared_spares.empty()) {
            // The prepared text needs keys of its own: they are mapped first, as a prepare of its own
            // would have mapped them (its failure is the text's own to meet), then the text goes out.
            (void)map_batch(planned->prepared_spares);
            ends.clear();
            planned = plan_and_send_one_piece(text, ends, std::nullopt);
        }
        if (!planned) return common::err(planned.error());
        const auto& plan = planned->plan;
        auto& sent = planned->sent;
        if (sent) {
            if (!*sent) return common::err(sent->error());
            took(**sent, ends.back());
            return {};
        }
        common::Status result;
        for (const auto& batch : plan.batches) {
            result = map_batch(batch.spares);
            if (result) result = type_batch(plan, batch, ends);
            if (!result) break;
        }
        return result;
    }

    // The keys are readied with the next text's own job: planned from the keyboard that piece finds,
    // and mapped before it when they are not mapped yet.
    common::Status prepare(std::string_view text) override {
        auto chars = characters_of(text, nullptr);
        if (!chars) return common::err(chars.error());
        prepared_ = std::move(*chars);
        return {};
    }

    void finish() override {
        prepared_.reset();
        take_up_kept_spares();
        if (mapped_.empty()) return;
        settle_read();
        give_back_spares();
    }

    void set_target(WindowId window) override { target_ = window; }
    std::size_t text_sent() const override { return sent_; }
    // (PointerRoot, 1, stands for whichever window the pointer is in.)
    WindowId receiver() const override { return receiver_ > PointerRoot ? receiver_ : 0; }
    bool wait_read(std::chrono::milliseconds limit) override { return confirm_read(receiver_, limit) == Read::Confirmed; }

private:
    // A run of keys as it went out, or the keysyms it lacks keys for (then nothing went out): what
    // went wrong, with the stroke it stopped at.
    struct StrokesSent {
        std::size_t stroke = 0;
        common::Result<PieceResult> result;
        std::vector<KeySymbol> lacking;
    };

    // Sends the strokes as one piece, each on the key that types its code in the group in force or
    // on a spare key mapped with its keysym; when some have neither, nothing goes out.
    common::Result<StrokesSent> send_strokes(const std::vector<KeyStroke>& wanted) {
        Piece piece;
        piece.held = held_;
        piece.borrowed = borrowed_;
        // Releases always go out: a modifier the program pressed must never stay down.
        const bool presses = std::any_of(wanted.begin(), wanted.end(), [](const KeyStroke& s) { return s.direction != KeyDirection::Release; });
        piece.target = presses ? Window(target_) : None;
        return d_->run([display = d_, wanted, piece, mapped = mapped_, st = state_, clock = clock_](Display* d) mutable -> StrokesSent {
            const auto& map = display->keymap();
            StrokesSent out;
            for (std::size_t i = 0; i < wanted.size(); ++i) {
                const auto keycode = chord_keycode(map, mapped, wanted[i].vk);
                if (!keycode) {
                    if (out.lacking.empty()) out.stroke = i;
                    if (const KeySymbol sym = keysym_for_vk(wanted[i].vk); sym != NoSymbol) out.lacking.push_back(sym);
                    else return {i, common::err(fmt::format("No key for virtual-key code 0x{:02X}", wanted[i].vk)), {}};
                    continue;
                }
                piece.keys.push_back(PieceKey{.keycode = *keycode,
                                              .press = wanted[i].direction != KeyDirection::Release,
                                              .release = wanted[i].direction != KeyDirection::Press,
                                              .modifier = is_held_modifier(map.keysym(*keycode, 0)),
                                              .pause = wanted[i].pause});
            }
            if (!out.lacking.empty()) return out;
            out.result = send_piece(d, map, *st, piece, *clock);
            return out;
        });
    }

    // The key a stroke of the code goes out on: the one that types it in the group in force, else a
    // spare key mapped with its keysym on the base level.
    static std::optional<unsigned> chord_keycode(const Keymap& map, const std::vector<SpareKey>& mapped, std::uint16_t vk) {
        if (auto code = map.keycode_typing(vk, map.group())) return code;
        const KeySymbol sym = keysym_for_vk(vk);
        for (const auto& spare : mapped)
            if (sym != NoSymbol && spare.plain == sym) return spare.keycode;
        return std::nullopt;
    }

    // Maps spare keys with the keysyms on their base level (in one change, with the spares mapped
    // now).
    common::Status map_chord_keys(const std::vector<KeySymbol>& syms) {
        auto planned = d_->run([display = d_, syms, mapped = mapped_, st = state_](Display* d) -> common::Result<std::vector<SpareKey>> {
            const auto kb = keyboard_of(keyboard_snapshot(d), display->keymap(), st->mapped_spares);
            Plan plan;
            SparePlanner planner(kb.spares, mapped, plan);
            for (std::size_t i = 0; i < syms.size(); ++i)
                if (auto placed = planner.place(syms[i], i, plan, true); !placed) return std::unexpected(placed.error());
            if (plan.batches.size() != 1) return common::err("Not enough spare keys for the keys of a chord");
            return plan.batches.front().spares;
        });
        if (!planned) return common::err(planned.error());
        return map_batch(*planned);
    }

    // The characters of a text that can be typed, with the byte offset after each (`ends`).
    static common::Result<std::u32string> characters_of(std::string_view text, std::vector<std::size_t>* ends) {
        if (auto e = untypable_text_error(text)) return common::err(*e);
        if (!common::is_valid_utf8(text)) return common::err("Text is not valid UTF-8");
        std::u32string chars;
        for (std::size_t i = 0; i < text.size();) {
            chars.push_back(common::next_scalar(text, i));
            if (ends) ends->push_back(i);
        }
        return chars;
    }

    // The text's plan, and, when the text goes out as one piece on the keys as they are (the keys
    // it needs are mapped already), that piece sent in the same job: one trip to the display thread
    // instead of two. `ends` gets the byte offset after each character. With `prepared` (the text a
    // prepare readied the keys for), the same job plans that text first: when the keys of its first
    // batch are not all mapped, nothing is sent and they come back to be mapped.
    struct Planned {
        Plan plan;
        std::optional<common::Result<PieceResult>> sent; // none: the plan is for the caller to type
        std::vector<SpareKey> prepared_spares;            // the prepared text's keys to map first
    };
    common::Result<Planned> plan_and_send_one_piece(std::string_view text, std::vector<std::size_t>& ends,
                                                    std::optional<std::u32string> prepared) {
        auto chars = characters_of(text, &ends);
        if (!chars) return std::unexpected(chars.error());
        Piece piece;
        piece.target = Window(target_);
        piece.held = held_;
        piece.borrowed = borrowed_;
        return d_->run([display = d_, chars = std::move(*chars), mapped = mapped_, piece = std::move(piece), st = state_,
                        clock = clock_, prepared = std::move(prepared)](Display* d) mutable -> common::Result<Planned> {
            Planned out;
            // True when the prepared text's keys are mapped (or there is none).
            const auto prepared_keys_mapped = [&](const KeyboardSnapshot& now) {
                if (!prepared) return true;
                const auto whole = plan_from(now, *display, *st, *prepared, mapped);
                if (!whole || whole->batches.empty() || all_mapped(whole->batches.front().spares, mapped)) return true;
                out.prepared_spares = whole->batches.front().spares;
                return false;
            };
            // A text too long for one piece is planned without a grab.
            if (chars.size() > kPieceChars) {
                const auto now = keyboard_snapshot(d);
                if (!prepared_keys_mapped(now)) return out;
                auto plan = plan_from(now, *display, *st, chars, mapped);
                if (!plan) return std::unexpected(plan.error());
                out.plan = std::move(*plan);
                return out;
            }
            // Else planned from the keyboard as the piece's grab finds it, so that one round trip
            // serves both.
            std::optional<std::string> unplanned;
            auto sent = send_chosen_piece(d, display->keymap(), *st, std::move(piece), *clock,
                                          [&](const KeyboardSnapshot& now, std::vector<PieceKey>& keys) {
                if (!prepared_keys_mapped(now)) return false;
                auto plan = plan_from(now, *display, *st, chars, mapped);
                if (!plan) {
                    unplanned = plan.error();
                    return false;
                }
                out.plan = std::move(*plan);
                if (!goes_out_as_one_piece(out.plan, mapped)) return false;
                for (const auto& stroke : out.plan.strokes) keys.push_back(PieceKey{.keycode = stroke.keycode, .shift = stroke.shift});
                return true;
            });
            if (unplanned) return common::err(*unplanned);
            if (!sent) out.sent = std::unexpected(sent.error());
            else if (*sent) out.sent = std::move(**sent);
            return out;
        });
    }

    // One batch of at most a piece's characters whose keys are all mapped as it needs them.
    static bool goes_out_as_one_piece(const Plan& plan, const std::vector<SpareKey>& mapped) {
        if (plan.batches.size() != 1 || plan.strokes.empty() || plan.strokes.size() > kPieceChars) return false;
        return all_mapped(plan.batches.front().spares, mapped);
    }

    // Every key wanted is mapped as it is wanted.
    static bool all_mapped(const std::vector<SpareKey>& wanted, const std::vector<SpareKey>& mapped) {
        return std::all_of(wanted.begin(), wanted.end(),
                           [&](const SpareKey& w) { return std::find(mapped.begin(), mapped.end(), w) != mapped.end(); });
    }

    // What a piece of a text that went out leaves: as any piece, and the bytes sent so far.
    void took(const PieceResult& sent, std::size_t sent_bytes) {
        went_out(sent);
        sent_ = sent_bytes;
    }

    // What any piece that went out leaves: the keys held, and where they went and when.
    void went_out(const PieceResult& sent) {
        held_ = sent.held;
        borrowed_ = sent.borrowed;
        receiver_ = sent.focus;
        unread_ = unread_ || !mapped_.empty();
        last_sent_ = clock_->now();
    }

    // The plan of the characters from the keyboard as `now` found it.
    static common::Result<Plan> plan_from(const KeyboardSnapshot& now, X11Display& display, SimState& st,
                                          std::u32string_view chars, const std::vector<SpareKey>& mapped) {
        return plan_text(keyboard_of(now, display.keymap(), st.mapped_spares), chars, mapped);
    }

    // Maps what the batch needs that is not mapped yet, in one change. A key that changes its
    // symbols must have been read by the target first.
    common::Status map_batch(const std::vector<SpareKey>& wanted) {
        std::vector<SpareKey> changes;
        bool rewrites = false;
        for (const auto& w : wanted) {
            auto it = std::find_if(mapped_.begin(), mapped_.end(), [&](const SpareKey& m) { return m.keycode == w.keycode; });
            if (it != mapped_.end() && *it == w) continue;
            changes.push_back(w);
            rewrites = rewrites || (it != mapped_.end() && (it->plain != w.plain || (it->shifted != NoSymbol && it->shifted != w.shifted)));
        }
        if (changes.empty()) return {};
        if (rewrites) {
            settle_read();
            wait_until_keys_free();
        }
        if (auto mapped = run_map(changes, false); !mapped) return mapped;
        for (const auto& c : changes) {
            auto it = std::find_if(mapped_.begin(), mapped_.end(), [&](const SpareKey& m) { return m.keycode == c.keycode; });
            if (it != mapped_.end()) *it = c;
            else mapped_.push_back(c);
        }
        return {};
    }

    common::Status type_batch(const Plan& plan, const Batch& batch, const std::vector<std::size_t>& ends) {
        for (std::size_t at = batch.first; at < batch.end; at += kPieceChars) {
            Piece piece;
            const auto to = std::min(batch.end, at + kPieceChars);
            for (std::size_t i = at; i < to; ++i) piece.keys.push_back(PieceKey{.keycode = plan.strokes[i].keycode, .shift = plan.strokes[i].shift});
            piece.target = Window(target_);
            piece.held = held_;
            piece.borrowed = borrowed_;
            auto sent = d_->run([display = d_, piece, st = state_, clock = clock_](Display* d) {
                return send_piece(d, display->keymap(), *st, piece, *clock);
            });
            if (!sent) return common::err(sent.error());
            took(*sent, ends[to - 1]);
        }
        return {};
    }

    common::Status run_map(const std::vector<SpareKey>& spares, bool clear) {
        return d_->run([spares, clear, st = state_](Display* d) -> common::Status {
            for (const auto& s : spares) st->mapped_spares.insert(s.keycode);
            return map_spares(d, spares, clear);
        });
    }

    // What a question to the window that got the keys tells of them.
    enum class Read {
        Confirmed,  // it answered: it has read them
        Unasked,    // it cannot be asked (no answer to pings, or none came in time before)
        Unanswered, // its answer did not come within the limit
        Gone        // it was destroyed or unmapped before it answered
    };

    // Asks the window that got the keys whether it has read them and waits at most `limit` for the
    // answer. A window whose answer does not come is not asked again until an answer of it comes.
    Read confirm_read(Window receiver, std::chrono::milliseconds limit) {
        {
            std::lock_guard l(state_->mu);
            if (state_->silent.count(receiver)) return Read::Unasked;
        }
        auto token = d_->run([receiver, st = state_](Display* d) { return send_ping(d, *st, receiver); });
        if (!token || !*token) return Read::Unasked;
        std::unique_lock l(state_->mu);
        const auto asked = state_->asked.find(**token);
        const Window pinged = asked != state_->asked.end() ? asked->second : Window(None);
        bool gone = false;
        (void)clock_->wait_for(state_->cv, l, limit, [&] {
            gone = state_->gone.count(pinged) > 0;
            return state_->answered.count(**token) > 0 || gone;
        });
        if (state_->answered.erase(**token) > 0) return Read::Confirmed;
        if (gone) {
            state_->gone.erase(pinged);
            state_->asked.erase(**token);
            return Read::Gone;
        }
        // Still asked: a late answer takes the window off the silent ones.
        if (state_->asked.count(**token)) state_->silent.insert(receiver);
        common::log::info(kLogTarget, "The window did not answer within {}s whether it read its keys; it is taken for one that does not answer",
                          double(limit.count()) / 1000);
        return Read::Unanswered;
    }

    // Before the spare keys change: waits until the window that got keys on them has read them, or,
    // when it cannot tell, keeps their symbols until kReadLimit after its last keys (see the top of
    // this file).
    void settle_read() {
        if (!unread_) return;
        unread_ = false;
        if (confirm_read(receiver_, kReadLimit) != Read::Unasked) return;
        const auto until = last_sent_ + kReadLimit;
        if (!kept_until_ || *kept_until_ < until) kept_until_ = until;
    }

    // Whether the spare keys may change now: no window that cannot tell may still read keys on them.
    bool keys_free() {
        if (kept_until_ && clock_->now() >= *kept_until_) kept_until_.reset();
        return !kept_until_;
    }

    void wait_until_keys_free() {
        if (keys_free()) return;
        clock_->sleep_for(*kept_until_ - clock_->now());
        kept_until_.reset();
    }

    // The spare keys go back to no symbol: at once when they are free, else those that stand for a
    // key of the keyboard after a pause, and the others by a timed job on the display thread once
    // they are free (taken up again by the next keys before it runs, they stay).
    void give_back_spares() {
        std::vector<SpareKey> now = mapped_, later;
        if (!keys_free()) {
            later = spares_standing_for_no_key();
            std::erase_if(now, [&](const SpareKey& k) { return std::find(later.begin(), later.end(), k) != later.end(); });
            if (!now.empty()) clock_->sleep_for(kUnconfirmedReadPause);
        }
        if (!now.empty())
            if (auto cleared = run_map(now, true); !cleared) log_not_cleared(cleared.error());
        mapped_ = std::move(later);
        if (!mapped_.empty()) give_back_later();
    }

    std::vector<SpareKey> spares_standing_for_no_key() {
        auto kept = d_->run([display = d_, mapped = mapped_, st = state_](Display*) {
            std::vector<SpareKey> out;
            for (const auto& spare : mapped)
                if (!stands_for_a_key(display->keymap(), spare, st->mapped_spares)) out.push_back(spare);
            return out;
        });
        // (Without an answer every spare goes back now.)
        return kept ? std::move(*kept) : std::vector<SpareKey>{};
    }

    // The spare keys go back by a timed job on the display thread once they are free.
    void give_back_later() {
        std::uint64_t ticket = 0;
        {
            std::lock_guard l(kept_->mu);
            ticket = kept_->due = ++kept_->tickets;
        }
        kept_ticket_ = ticket;
        d_->post_after(*kept_until_ - clock_->now(), [kept = kept_, ticket, spares = mapped_](Display* d) {
            std::lock_guard l(kept->mu);
            if (kept->due != ticket) return;
            kept->due = 0;
            kept->given_back = ticket;
            if (auto cleared = map_spares(d, spares, true); !cleared) log_not_cleared(cleared.error());
        });
    }

    // Before keys go out on them again: the spare keys a timed job was to give back are the
    // simulator's again, still mapped as they were unless the job has run.
    void take_up_kept_spares() {
        if (!kept_ticket_) return;
        std::lock_guard l(kept_->mu);
        if (kept_->given_back == *kept_ticket_) {
            mapped_.clear();
            kept_until_.reset();
        } else {
            kept_->due = 0;
        }
        kept_ticket_.reset();
    }

    static void log_not_cleared(const std::string& error) {
        common::log::warn(kLogTarget, "Spare keys were not cleared after typing: {}", error);
    }

    std::shared_ptr<X11Display> d_;
    std::shared_ptr<common::Clock> clock_; // paces the waits for the target and the pauses of a piece
    std::shared_ptr<RawInputSource> raw_;  // null: the program's keys are not told apart
    std::shared_ptr<SimState> state_ = std::make_shared<SimState>();
    X11Display::HandlerId handler_ = 0;
    std::set<unsigned> held_;     // keys this simulator pressed and has not released
    std::set<unsigned> borrowed_; // modifiers of its chord it left to the user's hold (nothing sent)
    WindowId target_ = 0;
    std::size_t sent_ = 0;
    std::vector<SpareKey> mapped_; // spare keys mapped now, as mapped
    std::optional<std::u32string> prepared_; // the text the next text() readies the keys for first
    bool unread_ = false;          // keys on them went out that the target may not have read yet
    Window receiver_ = None;       // where the last piece went
    common::Clock::Instant last_sent_{}; // when it went
    // Until then the spare keys keep their symbols: keys on them went to a window that cannot tell
    // when it has read them.
    std::optional<common::Clock::Instant> kept_until_;
    std::shared_ptr<KeptSpares> kept_ = std::make_shared<KeptSpares>();
    std::optional<std::uint64_t> kept_ticket_; // the give-back of the spares asked for, if any
};

} // namespace

std::unique_ptr<KeySim> make_key_sim(std::shared_ptr<X11Display> display, std::shared_ptr<common::Clock> clock,
                                     std::shared_ptr<RawInputSource> raw) {
    return std::make_unique<X11KeySim>(std::move(display), std::move(clock), std::move(raw));
}

} // namespace corvane::platform::x11
