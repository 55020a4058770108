#include "platform/x11/clipboard.h"

#include "common/clock.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "platform/x11/connection.h"
#include "platform/x11/display.h"
#include "platform/x11/window_tree.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

// Xlib's Status macro would hide common::Status.
#undef Status

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <expected>
#include <map>
#include <mutex>

namespace corvane::platform::x11 {
namespace {

constexpr auto kReadLimit = std::chrono::milliseconds(1000);
// An abandoned transfer whose owner has sent nothing for this long is given up.
constexpr auto kDrainLimit = std::chrono::seconds(10);
constexpr std::size_t kChunk = 256 * 1024;
const char* const kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT"};
// The requests kept for the waits of a paste (the oldest go first).
constexpr std::size_t kServedKept = 1024;
// How often a restore that waits looks again whether it is due, or, due and held back, whether it
// may go now.
constexpr auto kRestoreStep = std::chrono::milliseconds(50);
// The most requests of other programs held back while a paste's offer stands (more are refused).
constexpr std::size_t kDeferredKept = 256;

std::size_t index_of(Selection s) { return s == Selection::Primary ? 1 : 0; }

// Adds to what this connection asks of another client's window.
void add_event_mask(Display* d, Window w, long mask) {
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(d, w, &attrs) && (attrs.your_event_mask & mask) != mask)
        XSelectInput(d, w, attrs.your_event_mask | mask);
}

using ReadResult = std::expected<std::string, ClipboardReadFailure>;

// One conversion of another owner's selection into a property of our window.
struct Read {
    Atom selection = None;
    Atom target = None;
    Atom property = None;
    std::size_t room = 0; // the most bytes the read may keep
    bool incremental = false;
    std::string data;
};

// A conversion given up before its owner finished (too large, or the caller stopped waiting). Its
// answer and pieces are deleted unread until the owner sends the empty last piece: an owner in
// the middle of a transfer may answer nobody else (xclip), and a piece left in our property would
// stay there.
struct Drain {
    Atom selection = None;
    Atom target = None;
    Atom property = None;
    bool incremental = false;
    common::Clock::Instant last_seen;
};

// One large answer to another client, sent in pieces as it deletes them.
struct Outgoing {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    ClipboardBytes data;
    std::size_t sent = 0;
};

// What a restore that waits for a program to stop asking sleeps on: apart from the clipboard, which
// the wait must not keep alive (it holds the program's X connection).
struct RestoreWake {
    std::mutex mu;
    std::condition_variable cv;
    std::uint64_t pokes = 0; // guarded by mu: something the restore waits on changed
    bool closed = false;     // guarded by mu: the clipboard is going
    void poke(bool close = false) {
        {
            std::lock_guard l(mu);
            ++pokes;
            closed = closed || close;
        }
        cv.notify_all();
    }
};

class X11Clipboard final : public Clipboard, public std::enable_shared_from_this<X11Clipboard> {
public:
    X11Clipboard(std::shared_ptr<X11Display> d, std::shared_ptr<common::Clock> clock)
        : d_(std::move(d)), clock_(clock ? std::move(clock) : common::real_clock()) {}
    ~X11Clipboard() override {
        wake_->poke(true);
        if (handler_) d_->remove_event_handler(handler_);
    }

    common::Status start() {
        auto made = d_->run([this](Display* d) {
            window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
            client_bits_ = client_id_bits(d);
            XSelectInput(d, window_, PropertyChangeMask);
            selections_[0].atom = XInternAtom(d, "CLIPBOARD", False);
            selections_[1].atom = XInternAtom(d, "PRIMARY", False);
            targets_ = XInternAtom(d, "TARGETS", False);
            timestamp_ = XInternAtom(d, "TIMESTAMP", False);
            incr_ = XInternAtom(d, "INCR", False);
            utf8_ = XInternAtom(d, "UTF8_STRING", False);
            time_property_ = XInternAtom(d, "_VEMTRA_CLIPBOARD_TIME", False);
            read_properties_.push_back(XInternAtom(d, "_VEMTRA_CLIPBOARD", False));
            XSync(d, False);
            return window_ != None;
        });
        if (!made || !*made) return common::err("Failed to create the clipboard window");
        // Not a hold of the clipboard: one taken by the display's thread could be the last, and the
        // clipboard would end the display from its own thread. The destructor removes the handler,
        // which waits for a call in flight, before anything of the clipboard goes.
        handler_ = d_->add_event_handler([this](Display* d, XEvent& e) { on_event(d, e); });
        return {};
    }

    common::Result<std::string> read_text(Selection selection) override {
        if (owner(selection) == Owner::Us) {
            if (auto own = owned_text(selection)) return *own;
        }
        for (const char* t : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"}) {
            auto r = convert(selection, t, kClipboardSaveLimit);
            if (r) return *r;
        }
        return common::err(selection == Selection::Primary ? "the selection holds no text" : "the clipboard holds no text");
    }

    common::Status write_text(std::string_view text, bool secret, Selection selection) override {
        return own(selection, text_offer(text, secret));
    }

    // Asks who owns the selection and, when nobody or this program does, takes it in the same job
    // on the display's thread: what it held is known without asking another program. Another
    // owner's offer is read first, as save() reads it, and the selection taken after.
    common::Result<ClipboardContents> swap_text(std::string_view text, WindowId for_window, Selection selection) override {
        struct Swapped {
            bool another = false; // another program owns the selection: nothing was taken
            bool taken = false;
            ClipboardContents before;
        };
        auto swapped = d_->run([this, selection, for_window, offer = text_offer(text, true)](Display* d) mutable {
            auto& s = selections_[index_of(selection)];
            const Window owner = XGetSelectionOwner(d, s.atom);
            Swapped out;
            if (owner != None && owner != window_) {
                out.another = true;
                return out;
            }
            if (owner == window_) out.before = offered_now(selection);
            out.taken = take(d, selection, std::move(offer), audience_of(d, Window(for_window)));
            return out;
        });
        if (swapped && swapped->another) {
            auto before = save(selection);
            auto taken = d_->run([this, selection, for_window, offer = text_offer(text, true)](Display* d) mutable {
                return take(d, selection, std::move(offer), audience_of(d, Window(for_window)));
            });
            if (auto st = owned(selection, taken); !st) return std::unexpected(st.error());
            return before;
        }
        if (auto st = owned(selection, swapped ? common::Result<bool>(swapped->taken) : std::unexpected(swapped.error())); !st)
            return std::unexpected(st.error());
        return std::move(swapped->before);
    }

    ClipboardContents save(Selection selection) override {
        switch (owner(selection)) {
        case Owner::Nobody: return {};
        case Owner::Us: return offered_now(selection);
        case Owner::Another: break;
        }
        return keep_clipboard_targets(convert_targets(selection), [this, selection](const std::string& target, std::size_t room) {
            auto r = convert(selection, target, room);
            if (!r && r.error() == ClipboardReadFailure::TooLarge)
                common::log::warn(kLogTarget, "The clipboard's {} is larger than the {} bytes left to keep; it is not kept",
                                  target, room);
            return r;
        });
    }

    common::Status restore(ClipboardContents contents, Selection selection) override {
        {
            std::lock_guard l(mu_);
            if (auto& pending = selections_[index_of(selection)].pending) {
                pending->contents = std::move(contents);
                return {};
            }
        }
        if (!contents.empty()) return own(selection, std::move(contents));
        bool ours = false;
        {
            std::lock_guard l(mu_);
            auto& s = selections_[index_of(selection)];
            ours = s.offered.has_value();
            s.offered.reset();
            s.pending.reset();
        }
        cv_.notify_all();
        wake_->poke();
        if (!ours) return {};
        const Atom atom = selections_[index_of(selection)].atom;
        return d_->run([this, atom](Display* d) {
            if (XGetSelectionOwner(d, atom) == window_) XSetSelectionOwner(d, atom, None, CurrentTime);
            answer_deferred(d);
            XSync(d, False);
        });
    }

    bool owned_by_program_of(WindowId window, Selection selection) override {
        if (window == 0) return false;
        auto owned = d_->run([this, selection, window](Display* d) {
            const Window owner = XGetSelectionOwner(d, selections_[index_of(selection)].atom);
            if (owner == None || owner == window_) return false;
            if (same_client(owner, Window(window))) return true;
            const auto process = process_of(d, owner);
            return process != 0 && process == process_of(d, window);
        });
        return owned && *owned;
    }

    FetchMark mark() override {
        // The requests that reached the server before this round trip are in the queue once it is
        // over: they are served (and counted) before the mark.
        auto marked = d_->run([this](Display* d) {
            XSync(d, False);
            XEvent e;
            while (XCheckTypedWindowEvent(d, window_, SelectionRequest, &e)) answer(d, e.xselectionrequest);
            std::lock_guard l(mu_);
            return served_count_;
        });
        return marked.value_or(0);
    }

    ClipboardFetch wait_fetched(WindowId by, FetchMark since, std::chrono::milliseconds limit) override {
        if (by != 0) watch(Window(by));
        std::unique_lock l(mu_);
        auto seen = [&] { return served_after(by, since); };
        clock_->wait_for(cv_, l, limit, [&] { return seen().fetched || (by != 0 && watched_gone_); });
        auto fetch = seen();
        fetch.gone = by != 0 && watched_gone_;
        return fetch;
    }

    void restore_when_quiet(ClipboardContents contents, Selection selection, WindowId by, std::chrono::milliseconds settle,
                            std::chrono::milliseconds quiet, std::chrono::milliseconds limit,
                            std::function<bool()> may_restore) override {
        std::uint64_t generation = 0;
        {
            std::lock_guard l(mu_);
            auto& s = selections_[index_of(selection)];
            const auto now = clock_->now();
            s.pending = PendingRestore{std::move(contents), Window(by), process_of_watched(Window(by)), served_count_, now,
                                       now + limit, settle, quiet, ++pending_generation_};
            generation = s.pending->generation;
        }
        wake_->poke();
        common::blocking_pool().post([self = weak_from_this(), wake = wake_, clock = clock_, selection, generation,
                                      may_restore = std::move(may_restore)] {
            for (;;) {
                std::uint64_t seen = 0;
                {
                    std::lock_guard l(wake->mu);
                    if (wake->closed) return;
                    seen = wake->pokes;
                }
                common::Clock::Instant due;
                {
                    auto me = self.lock();
                    if (!me) return;
                    auto when = me->restore_due(selection, generation);
                    if (!when) return; // dropped
                    due = *when;
                    if (clock->now() >= due) {
                        if (!may_restore || may_restore()) return me->finish_restore(selection, generation);
                        me->held_back(selection, generation);
                        due = clock->now() + kRestoreStep;
                    }
                }
                // In steps: a clock that stretches its waits for a busy machine does not put the
                // restore off by as much.
                std::unique_lock l(wake->mu);
                clock->wait_for(wake->cv, l, std::min<common::Clock::Duration>(due - clock->now(), kRestoreStep),
                                [&] { return wake->closed || wake->pokes != seen; });
            }
        });
    }

private:
    enum class Owner { Nobody, Us, Another };

    // The contents to offer again once the program a paste was for has stopped asking.
    struct PendingRestore {
        ClipboardContents contents;
        Window by = None;
        std::uint32_t process = 0; // of `by` (0: unknown)
        FetchMark since = 0;
        // From when the window could read the offer: the call, or the last time the restore was
        // held back.
        common::Clock::Instant readable, deadline;
        std::chrono::milliseconds settle{0}, quiet{0};
        std::uint64_t generation = 0;
    };

    // The program an offer is served to alone: the one that made `window` (process: its process,
    // 0 when unknown).
    struct Audience {
        Window window = None;
        std::uint32_t process = 0;
    };

    struct SelectionState {
        Atom atom = None; // set by start()
        // Guarded by mu_: what we own the selection with, whom alone it is served to (none: every
        // program), and the restore that waits.
        std::optional<ClipboardContents> offered;
        std::optional<Audience> audience;
        std::optional<PendingRestore> pending;
        Time owner_time = CurrentTime; // display thread only
    };

    // One request of another program for something of our offers.
    struct Served {
        FetchMark number = 0;
        Window requestor = None;
        std::uint32_t process = 0; // the requestor's, when its client is not the watched window's (0: unknown)
        bool text = false;         // a text target was served
        common::Clock::Instant at;
    };

    SelectionState* state_of(Atom atom) {
        for (auto& s : selections_)
            if (s.atom == atom) return &s;
        return nullptr;
    }

    // Who owns the selection, as the server says: another program may have taken it from us an
    // instant ago, before the news of it (SelectionClear) has come in. Nobody when it cannot be asked.
    Owner owner(Selection selection) {
        const Atom atom = selections_[index_of(selection)].atom;
        auto owner = d_->run([atom](Display* d) { return XGetSelectionOwner(d, atom); });
        if (!owner || *owner == None) return Owner::Nobody;
        return *owner == window_ ? Owner::Us : Owner::Another;
    }

    std::optional<std::string> owned_text(Selection selection) {
        std::lock_guard l(mu_);
        const auto& offered = selections_[index_of(selection)].offered;
        if (!offered) return std::nullopt;
        for (const char* t : kTextTargets)
            for (const auto& [name, bytes] : offered->targets)
                if (name == t) return bytes;
        return std::nullopt;
    }

    // What the program that made `by` (any program when 0) did with our offers after `since`
    // (mu_ held).
    ClipboardFetch served_after(WindowId by, FetchMark since) const {
        ClipboardFetch out;
        const auto process = process_of_watched(Window(by));
        for (const auto& s : served_) {
            if (s.number <= since || (by != 0 && !from_program(s, Window(by), process))) continue;
            out.asked = true;
            out.fetched = out.fetched || s.text;
        }
        return out;
    }

    // The offer changes on the display thread, in order with the news of a lost ownership: the
    // news of an earlier loss, handled before this job or after it, never drops the new offer.
    common::Status own(Selection selection, ClipboardContents contents) {
        auto taken = d_->run([this, selection, &contents](Display* d) { return take(d, selection, std::move(contents)); });
        return owned(selection, taken);
    }

    // What a take of the selection came to: its error, or the refusal of the server (another
    // program kept it, and our offer goes).
    common::Status owned(Selection selection, const common::Result<bool>& taken) {
        cv_.notify_all();
        if (!taken) return common::err(taken.error());
        if (!*taken) {
            std::lock_guard l(mu_);
            selections_[index_of(selection)].offered.reset();
            return common::err(selection == Selection::Primary ? "another program kept the selection"
                                                                : "another program kept the clipboard");
        }
        return {};
    }

    // What this program offers of the selection now: while a restore waits, what is to come back.
    ClipboardContents offered_now(Selection selection) {
        std::lock_guard l(mu_);
        const auto& s = selections_[index_of(selection)];
        if (s.pending) return s.pending->contents;
        return s.offered.value_or(ClipboardContents{});
    }

    // Owns the selection with the contents, served to the audience alone when there is one
    // (display thread); whether the server made us its owner.
    bool take(Display* d, Selection selection, ClipboardContents contents, std::optional<Audience> audience = std::nullopt) {
        auto& s = selections_[index_of(selection)];
        {
            std::lock_guard l(mu_);
            s.offered = std::move(contents);
            s.audience = audience;
            s.pending.reset();
        }
        wake_->poke();
        s.owner_time = server_time(d);
        XSetSelectionOwner(d, s.atom, window_, s.owner_time);
        const bool ours = XGetSelectionOwner(d, s.atom) == window_;
        if (!ours) {
            std::lock_guard l(mu_);
            s.offered.reset();
        }
        answer_deferred(d);
        return ours;
    }

    // When a restore that waits is due: `settle` after the window could last read the offer when
    // the program it waits for has asked nothing more of it, `quiet` after that or its last request
    // when it has; at its deadline at the latest. None when it was dropped.
    std::optional<common::Clock::Instant> restore_due(Selection selection, std::uint64_t generation) {
        std::lock_guard l(mu_);
        const auto& p = selections_[index_of(selection)].pending;
        if (!p || p->generation != generation) return std::nullopt;
        auto last = p->readable;
        bool asked = false;
        for (const auto& s : served_)
            if (s.number > p->since && from_program(s, p->by, p->process)) {
                last = std::max(last, s.at);
                asked = true;
            }
        return std::min(last + (asked ? p->quiet : p->settle), p->deadline);
    }

    // A restore that was due is held back: the window cannot read the offer before it may go (its
    // keys are held), so its time begins again from now.
    void held_back(Selection selection, std::uint64_t generation) {
        std::lock_guard l(mu_);
        auto& p = selections_[index_of(selection)].pending;
        if (p && p->generation == generation) p->readable = clock_->now();
    }

    // Offers the contents of a restore that waited again (nothing when it was dropped meanwhile).
    void finish_restore(Selection selection, std::uint64_t generation) {
        const Atom atom = selections_[index_of(selection)].atom;
        (void)d_->run([this, selection, generation, atom](Display* d) {
            std::optional<ClipboardContents> back;
            {
                std::lock_guard l(mu_);
                auto& p = selections_[index_of(selection)].pending;
                if (!p || p->generation != generation) return;
                back = std::move(p->contents);
                p.reset();
            }
            if (!back->empty()) {
                (void)take(d, selection, std::move(*back));
                return;
            }
            {
                std::lock_guard l(mu_);
                selections_[index_of(selection)].offered.reset();
            }
            if (XGetSelectionOwner(d, atom) == window_) XSetSelectionOwner(d, atom, None, CurrentTime);
            answer_deferred(d);
            XFlush(d);
        });
        cv_.notify_all();
    }

    // Watches the window a paste waits for and its ancestors for their destruction or unmapping
    // (display thread); the wait that follows ends when that comes. A window already gone or not on
    // the screen counts as gone at once. A window watched since an earlier paste, none of whose
    // windows has gone since (an unmap comes before any reparenting or remapping), is watched still:
    // the paste asks the server nothing, so the clipboard's thread is free to serve the window's
    // fetch as soon as it comes.
    void watch(Window by) {
        {
            std::lock_guard l(mu_);
            if (watching_ == by && !watched_gone_) return;
        }
        auto viewable = d_->run([this, by](Display* d) {
            {
                // On the display thread, in order with the news of the windows watched before.
                std::lock_guard l(mu_);
                watched_gone_ = false;
                watching_ = None;
            }
            ErrorTrap trap(d);
            watched_.clear();
            XWindowAttributes attrs{};
            const bool there = XGetWindowAttributes(d, by, &attrs) != 0;
            first_ancestor(d, by, DefaultRootWindow(d), [&](Window w) {
                add_event_mask(d, w, StructureNotifyMask);
                watched_.push_back(w);
                return false;
            });
            const bool viewable = trap.sync() == 0 && there && attrs.map_state == IsViewable;
            const auto process = viewable ? process_of(d, by) : 0;
            std::lock_guard l(mu_);
            if (viewable && !watched_gone_) {
                watching_ = by;
                watched_process_ = process;
            }
            return viewable;
        });
        if (viewable && *viewable) return;
        {
            std::lock_guard l(mu_);
            watched_gone_ = true;
        }
        cv_.notify_all();
    }

    // A server timestamp: the time of an empty change of a property of our own (display thread).
    // Once XSync has returned, its notification is in the queue, so nothing waits for it.
    Time server_time(Display* d) {
        XChangeProperty(d, window_, time_property_, XA_INTEGER, 32, PropModeReplace, nullptr, 0);
        XSync(d, False);
        struct Match {
            Window window;
            Atom property;
        } match{window_, time_property_};
        auto is_stamp = [](Display*, XEvent* e, XPointer arg) -> Bool {
            const auto* m = reinterpret_cast<const Match*>(arg);
            return e->type == PropertyNotify && e->xproperty.window == m->window && e->xproperty.atom == m->property;
        };
        Time time = CurrentTime;
        XEvent e;
        while (XCheckIfEvent(d, &e, is_stamp, reinterpret_cast<XPointer>(&match))) time = e.xproperty.time;
        return time;
    }

    std::vector<std::string> convert_targets(Selection selection) {
        std::vector<std::string> names;
        auto data = convert(selection, "TARGETS", kClipboardSaveLimit);
        if (!data) return names;
        const auto* atoms = reinterpret_cast<const long*>(data->data());
        const std::size_t n = data->size() / sizeof(long);
        std::vector<Atom> list(atoms, atoms + n);
        auto got = d_->run([list](Display* d) {
            std::vector<std::string> out;
            for (Atom a : list) {
                if (a == None) continue;
                ErrorTrap trap(d);
                char* name = XGetAtomName(d, a);
                if (trap.sync() == 0 && name) out.emplace_back(name);
                if (name) XFree(name);
            }
            return out;
        });
        return got ? *got : names;
    }

    // Asks the owner for one target and waits for all of it, keeping at most `room` bytes: at most
    // kReadLimit for each step (an incremental answer's limit counts from its last piece). A
    // transfer given up is drained on the display thread, so the owner is free again.
    ReadResult convert(Selection selection, const std::string& target, std::size_t room) {
        std::lock_guard one_at_a_time(convert_mu_);
        const Atom atom = selections_[index_of(selection)].atom;
        auto started = d_->run([this, atom, target, room](Display* d) {
            if (read_) return false;
            forget_stale_drains(d);
            {
                std::lock_guard l(mu_); // a result that came after its caller stopped waiting
                read_done_.reset();
            }
            read_ = Read{};
            read_->selection = atom;
            read_->target = XInternAtom(d, target.c_str(), False);
            read_->property = free_read_property(d);
            read_->room = room;
            XDeleteProperty(d, window_, read_->property);
            XConvertSelection(d, atom, read_->target, read_->property, window_, CurrentTime);
            XFlush(d);
            return true;
        });
        if (!started || !*started) return std::unexpected(ClipboardReadFailure::Unreadable);
        std::unique_lock l(mu_);
        bool finished = true;
        std::size_t seen = progress_;
        while (!read_done_) {
            if (!clock_->wait_for(cv_, l, kReadLimit, [&] { return read_done_.has_value() || progress_ != seen; })) {
                finished = false;
                break;
            }
            seen = progress_;
        }
        std::optional<ReadResult> result = std::exchange(read_done_, std::nullopt);
        l.unlock();
        if (!finished) {
            (void)d_->run([this](Display* d) {
                if (read_) abandon_read(d);
                std::lock_guard l(mu_);
                read_done_.reset();
            });
            return std::unexpected(ClipboardReadFailure::Unreadable);
        }
        return std::move(*result);
    }

    // ---- the display thread ---------------------------------------------------------------------

    void on_event(Display* d, XEvent& e) {
        switch (e.type) {
        case SelectionRequest: answer(d, e.xselectionrequest); break;
        case SelectionClear: on_lost(d, e.xselectionclear); break;
        case SelectionNotify: on_converted(d, e.xselection); break;
        case PropertyNotify: on_property(d, e.xproperty); break;
        case DestroyNotify: on_watched_gone(e.xdestroywindow.window); break;
        case UnmapNotify: on_watched_gone(e.xunmap.window); break;
        default: break;
        }
    }

    // Another program took a selection from us: our offer and a restore that waited for it go.
    // (A loss from before our latest ownership is old news.)
    void on_lost(Display* d, const XSelectionClearEvent& e) {
        auto* s = state_of(e.selection);
        if (e.window != window_ || !s || (s->owner_time != CurrentTime && e.time < s->owner_time)) return;
        {
            std::lock_guard l(mu_);
            s->offered.reset();
            s->pending.reset();
        }
        cv_.notify_all();
        wake_->poke();
        answer_deferred(d);
    }

    void on_watched_gone(Window w) {
        if (std::find(watched_.begin(), watched_.end(), w) == watched_.end()) return;
        {
            std::lock_guard l(mu_);
            watched_gone_ = true;
        }
        cv_.notify_all();
    }

    // A property of our window that no conversion or drain uses (interned once, reused).
    Atom free_read_property(Display* d) {
        for (Atom a : read_properties_) {
            const bool draining = std::any_of(drains_.begin(), drains_.end(), [a](const Drain& r) { return r.property == a; });
            if (!draining) return a;
        }
        const std::string name = fmt::format("_VEMTRA_CLIPBOARD_{}", read_properties_.size());
        read_properties_.push_back(XInternAtom(d, name.c_str(), False));
        return read_properties_.back();
    }

    void finish_read(ReadResult r) {
        read_.reset();
        {
            std::lock_guard l(mu_);
            read_done_ = std::move(r);
        }
        cv_.notify_all();
    }

    // Ends the read without its data; what the owner still sends is drained.
    void abandon_read(Display* d) {
        drains_.push_back({read_->selection, read_->target, read_->property, read_->incremental, clock_->now()});
        XDeleteProperty(d, window_, read_->property);
        read_.reset();
    }

    // Drains whose owner went quiet are given up: their property is deleted and reused.
    void forget_stale_drains(Display* d) {
        const auto now = clock_->now();
        std::erase_if(drains_, [&](const Drain& r) {
            if (now - r.last_seen < kDrainLimit) return false;
            XDeleteProperty(d, window_, r.property);
            return true;
        });
    }

    // What a property of our window holds, deleted once read.
    struct Taken {
        Atom type = None;
        std::string data;
        bool fits = true; // false: it held more than the room given
    };
    Taken take_property(Display* d, Atom property, std::size_t room) {
        Taken out;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, window_, property, 0, long(room / 4 + 1), False, AnyPropertyType, &out.type, &format,
                               &count, &after, &data) != Success) {
            out.type = None;
        }
        if (data) {
            const std::size_t unit = format == 32 ? sizeof(long) : std::size_t(format / 8);
            out.data.assign(reinterpret_cast<const char*>(data), count * unit);
            XFree(data);
        }
        out.fits = after == 0 && (out.type == incr_ || out.data.size() <= room);
        XDeleteProperty(d, window_, property);
        return out;
    }

    // The size of a property of our window in bytes (none when it is gone), deleted unread.
    std::optional<unsigned long> discard_property(Display* d, Atom property) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool read = XGetWindowProperty(d, window_, property, 0, 0, False, AnyPropertyType, &type, &format, &count,
                                             &after, &data) == Success;
        if (data) XFree(data);
        XDeleteProperty(d, window_, property);
        if (!read || type == None) return std::nullopt;
        return after;
    }

    void on_converted(Display* d, const XSelectionEvent& e) {
        if (e.requestor != window_) return;
        if (read_ && e.selection == read_->selection &&
            (e.property == read_->property || (e.property == None && e.target == read_->target)))
            return on_read_answer(d, e.property);
        for (auto it = drains_.begin(); it != drains_.end(); ++it) {
            if (it->incremental || e.selection != it->selection ||
                !(e.property == it->property || (e.property == None && e.target == it->target)))
                continue;
            // The late answer of a read given up: an incremental one is drained, anything else dropped.
            Atom type = None;
            if (e.property != None) type = take_property(d, it->property, 0).type;
            if (type == incr_) {
                it->incremental = true;
                it->last_seen = clock_->now();
            } else {
                drains_.erase(it);
            }
            return;
        }
    }

    void on_read_answer(Display* d, Atom property) {
        if (property == None) return finish_read(std::unexpected(ClipboardReadFailure::Unreadable));
        Taken t = take_property(d, property, read_->room);
        if (t.type == None) return finish_read(std::unexpected(ClipboardReadFailure::Unreadable));
        if (t.type == incr_) {
            // The pieces follow as we delete the property; the announced size is a lower bound.
            read_->incremental = true;
            const long announced = t.data.size() >= sizeof(long) ? *reinterpret_cast<const long*>(t.data.data()) : 0;
            if (announced > 0 && std::size_t(announced) > read_->room) give_up_too_large(d);
            return;
        }
        if (!t.fits) return finish_read(std::unexpected(ClipboardReadFailure::TooLarge));
        finish_read(std::move(t.data));
    }

    void give_up_too_large(Display* d) {
        abandon_read(d);
        {
            std::lock_guard l(mu_);
            read_done_ = std::unexpected(ClipboardReadFailure::TooLarge);
        }
        cv_.notify_all();
    }

    void on_read_piece(Display* d) {
        Taken piece = take_property(d, read_->property, read_->room - read_->data.size());
        {
            std::lock_guard l(mu_);
            ++progress_;
        }
        cv_.notify_all();
        if (piece.type == None) return; // not there any more: wait for the next one
        if (!piece.fits) return give_up_too_large(d); // the owner's next pieces are drained
        if (piece.data.empty()) return finish_read(std::move(read_->data));
        read_->data += piece.data;
    }

    void on_drain_piece(Display* d, std::vector<Drain>::iterator drain) {
        const auto size = discard_property(d, drain->property);
        if (!size) return;
        drain->last_seen = clock_->now();
        if (*size == 0) drains_.erase(drain);
    }

    void on_property(Display* d, const XPropertyEvent& e) {
        if (e.window == window_ && e.state == PropertyNewValue) {
            if (read_ && read_->incremental && e.atom == read_->property) return on_read_piece(d);
            auto drain = std::find_if(drains_.begin(), drains_.end(),
                                      [&](const Drain& r) { return r.incremental && r.property == e.atom; });
            if (drain != drains_.end()) return on_drain_piece(d, drain);
            return;
        }
        if (e.state != PropertyDelete) return;
        for (auto it = outgoing_.begin(); it != outgoing_.end(); ++it) {
            if (it->requestor != e.window || it->property != e.atom) continue;
            const std::string& data = it->data;
            const auto n = std::min(kChunk, data.size() - it->sent);
            XChangeProperty(d, it->requestor, it->property, it->type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data() + it->sent), int(n));
            it->sent += n;
            if (n == 0) outgoing_.erase(it);
            XFlush(d);
            return;
        }
    }

    // Whether two windows were made by one client (a toolkit asks for the clipboard through a
    // window of its own, not the one with the focus).
    bool same_client(Window a, Window b) const { return (a & client_bits_) == (b & client_bits_); }

    // Whether a request of `requestor` (of the process `requestor_process`, 0 when unknown or not
    // asked) came from the program that made `by` (of the process `process`): from its client, or
    // from another connection of its process (Alacritty pastes through a connection of its own).
    bool from_program(Window requestor, std::uint32_t requestor_process, Window by, std::uint32_t process) const {
        return same_client(requestor, by) || (process != 0 && requestor_process == process);
    }
    bool from_program(const Served& s, Window by, std::uint32_t process) const {
        return from_program(s.requestor, s.process, by, process);
    }

    // The program that made the window, for an offer served to it alone (display thread); none for
    // no window.
    std::optional<Audience> audience_of(Display* d, Window window) {
        if (window == None) return std::nullopt;
        return Audience{window, process_of(d, window)};
    }

    // The process of the watched window when `by` is that one, else 0 (mu_ held).
    std::uint32_t process_of_watched(Window by) const { return by != None && by == watching_ ? watched_process_ : 0; }

    Atom answer_type(Display* d, const std::string& target) const {
        if (target == "TEXT") return utf8_;
        return XInternAtom(d, target.c_str(), False);
    }

    // Counts a request of another program for something of our offers (mu_ not held).
    void count_request(Window requestor, std::uint32_t process, bool text) {
        {
            std::lock_guard l(mu_);
            served_.push_back({++served_count_, requestor, process, text, clock_->now()});
            if (served_.size() > kServedKept) served_.pop_front();
        }
        cv_.notify_all();
        wake_->poke();
    }

    void answer(Display* d, const XSelectionRequestEvent& req) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = req.requestor;
        reply.selection = req.selection;
        reply.target = req.target;
        reply.time = req.time;
        reply.property = None;
        const Atom property = req.property == None ? req.target : req.property;
        auto* s = state_of(req.selection);
        std::optional<ClipboardContents> offered;
        std::optional<Audience> audience;
        Window watching = None;
        if (s) {
            std::lock_guard l(mu_);
            offered = s->offered;
            audience = s->audience;
            watching = watching_;
        }
        // The requestor's process, asked unless its client is that of the windows it may be judged
        // by: the offer's audience and the watched window. A window not known yet is nobody's (a
        // first paste's window fetches before its wait begins to watch it when it is quick).
        auto of_its_client = [&](Window w) { return w != None && same_client(req.requestor, w); };
        const auto process = offered && !(of_its_client(audience ? audience->window : None) && of_its_client(watching))
                                 ? process_of(d, req.requestor)
                                 : 0;
        // A paste's text goes to the window it is for and nowhere else: another program's request
        // is answered once that offer has gone, with what is offered then (a clipboard history that
        // asks meanwhile gets the user's contents back, not the text; one refused or answered with
        // nothing would take the clipboard over with a text of its own, as Parcellite does).
        if (offered && audience && !from_program(req.requestor, process, audience->window, audience->process)) {
            // A restore that waits still looks again whether it is due, as at any request.
            wake_->poke();
            if (deferred_.size() < kDeferredKept) {
                deferred_.push_back(req);
                return;
            }
            offered.reset();
        }
        ErrorTrap trap(d);
        bool text = false;
        if (offered) {
            if (req.target == targets_) {
                std::vector<long> atoms{long(targets_), long(timestamp_)};
                for (const auto& [name, _] : offered->targets) atoms.push_back(long(XInternAtom(d, name.c_str(), False)));
                XChangeProperty(d, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
                reply.property = property;
            } else if (req.target == timestamp_) {
                long t = long(s->owner_time);
                XChangeProperty(d, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&t), 1);
                reply.property = property;
            } else {
                char* name = XGetAtomName(d, req.target);
                const std::string target = name ? name : "";
                if (name) XFree(name);
                for (const auto& [offered_name, bytes] : offered->targets) {
                    if (offered_name != target) continue;
                    send_data(d, req.requestor, property, answer_type(d, target), bytes);
                    reply.property = property;
                    text = std::find(std::begin(kTextTargets), std::end(kTextTargets), target) != std::end(kTextTargets);
                    break;
                }
            }
        }
        XSendEvent(d, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(d);
        (void)trap.sync();
        // Counted once the requestor has its answer.
        if (offered) count_request(req.requestor, process, text);
    }

    // Answers the requests held back while an offer was served to one program alone, now that the
    // offer has changed (display thread): each as if it came now.
    void answer_deferred(Display* d) {
        for (auto& req : std::exchange(deferred_, {})) answer(d, req);
    }

    void send_data(Display* d, Window requestor, Atom property, Atom type, const ClipboardBytes& bytes) {
        if (bytes.size() <= kChunk) {
            const std::string& data = bytes;
            XChangeProperty(d, requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
            return;
        }
        // Incrementally: the size first, then a piece each time the requestor deletes the property.
        add_event_mask(d, requestor, PropertyChangeMask);
        long size = long(bytes.size());
        XChangeProperty(d, requestor, property, incr_, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
        outgoing_.push_back({requestor, property, type, bytes, 0});
    }

    std::shared_ptr<X11Display> d_;
    std::shared_ptr<common::Clock> clock_; // the paste and read waits
    std::shared_ptr<RestoreWake> wake_ = std::make_shared<RestoreWake>();
    X11Display::HandlerId handler_ = 0;
    // Display thread only (the selections' atoms set by start(), then read anywhere).
    Window window_ = None;
    Atom targets_ = None, timestamp_ = None, incr_ = None, utf8_ = None, time_property_ = None;
    std::vector<Atom> read_properties_; // the properties conversions are made into
    std::optional<Read> read_;
    // The bits of a resource id that name the client that made it (the same on every connection);
    // set by start().
    XID client_bits_ = 0;
    std::vector<Drain> drains_;
    std::vector<Outgoing> outgoing_;
    // Requests of other programs for an offer served to one program alone, answered once it goes.
    std::vector<XSelectionRequestEvent> deferred_;
    std::vector<Window> watched_; // the window a paste waits for and its ancestors

    // Lock order: convert_mu_, then mu_.
    std::mutex convert_mu_; // held by the one caller whose conversion runs
    std::mutex mu_;
    std::condition_variable cv_;
    std::array<SelectionState, 2> selections_; // CLIPBOARD, PRIMARY (their guarded parts: see there)
    // Guarded by mu_: the requests served lately, numbered from 1 (served_count_ is the last number).
    std::deque<Served> served_;
    FetchMark served_count_ = 0;
    bool watched_gone_ = false;              // guarded by mu_: the watched window went
    Window watching_ = None;                 // guarded by mu_: the window watched_ was made for (None: none)
    std::uint32_t watched_process_ = 0;      // guarded by mu_: the process of watching_ (0: unknown)
    std::uint64_t pending_generation_ = 0;   // guarded by mu_
    std::optional<ReadResult> read_done_;    // guarded by mu_: how the running conversion ended
    std::size_t progress_ = 0;               // guarded by mu_: pieces of incremental reads
};

} // namespace

common::Result<std::shared_ptr<Clipboard>> open_clipboard(const std::string& display_name,
                                                         std::shared_ptr<common::Clock> clock) {
    DisplayOptions options;
    options.name = display_name;
    options.clock = clock;
    options.thread_name = "corvane-clipboard";
    auto display = X11Display::open(options);
    if (!display) return common::err(display.error());
    auto clipboard = std::make_shared<X11Clipboard>(*display, std::move(clock));
    if (auto r = clipboard->start(); !r) return common::err(r.error());
    return std::shared_ptr<Clipboard>(clipboard);
}

} // namespace corvane::platform::x11
