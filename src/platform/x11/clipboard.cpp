#include "platform/x11/clipboard.h"

#include "common/clock.h"
#include "common/log.h"
#include "platform/x11/connection.h"
#include "platform/x11/display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

// Xlib's Status macro would hide common::Status.
#undef Status

#include <fmt/core.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace corvane::platform::x11 {
namespace {

static constexpr std::string_view kLogTarget = "corvane_app_lib::platform::x11::clipboard";

constexpr auto kReadLimit = std::chrono::milliseconds(1000);
constexpr std::size_t kChunk = 256 * 1024;
const char* const kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT"};
// Targets that describe the selection instead of holding its contents.
const std::set<std::string> kMetaTargets = {"TARGETS", "MULTIPLE", "TIMESTAMP", "DELETE", "SAVE_TARGETS",
                                            "INSERT_PROPERTY", "INSERT_SELECTION", "SAVE"};

// One conversion of another owner's selection into a property of our window.
struct Read {
    Atom target = None;
    Atom property = None;
    bool incremental = false;
    bool done = false;
    bool failed = false;
    Atom type = None;
    std::string data;
};

// One large answer to another client, sent in pieces as it deletes them.
struct Outgoing {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    std::string data;
    std::size_t sent = 0;
};

class X11Clipboard final : public Clipboard, public std::enable_shared_from_this<X11Clipboard> {
public:
    X11Clipboard(std::shared_ptr<X11Display> d, std::shared_ptr<common::Clock> clock)
        : d_(std::move(d)), clock_(clock ? std::move(clock) : common::real_clock()) {}
    ~X11Clipboard() override {
        if (handler_) d_->remove_event_handler(handler_);
    }

    common::Status start() {
        auto self = weak_from_this();
        auto made = d_->run([this](Display* d) {
            window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
            XSelectInput(d, window_, PropertyChangeMask);
            clipboard_ = XInternAtom(d, "CLIPBOARD", False);
            targets_ = XInternAtom(d, "TARGETS", False);
            timestamp_ = XInternAtom(d, "TIMESTAMP", False);
            incr_ = XInternAtom(d, "INCR", False);
            utf8_ = XInternAtom(d, "UTF8_STRING", False);
            text_ = XInternAtom(d, "TEXT", False);
            read_property_ = XInternAtom(d, "_VEMTRA_CLIPBOARD", False);
            XSync(d, False);
            return window_ != None;
        });
        if (!made || !*made) return common::err("Failed to create the clipboard window");
        handler_ = d_->add_event_handler([self](Display* d, XEvent& e) {
            if (auto me = self.lock()) me->on_event(d, e);
        });
        return {};
    }

    common::Result<std::string> read_text() override {
        if (auto own = owned_text()) return *own;
        for (const char* t : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"}) {
            auto r = convert(t);
            if (r) return *r;
        }
        return common::err("the clipboard holds no text");
    }

    common::Status write_text(std::string_view text, bool secret) override {
        ClipboardContents c;
        for (const char* t : kTextTargets) c.targets.push_back({t, std::string(text)});
        if (secret) c.targets.push_back({"x-kde-passwordManagerHint", "secret"});
        return own(std::move(c));
    }

    ClipboardContents save() override {
        {
            std::lock_guard l(mu_);
            if (offered_) return *offered_;
        }
        auto owner = d_->run([this](Display* d) { return XGetSelectionOwner(d, clipboard_); });
        if (!owner || *owner == None) return {};
        auto names = convert_targets();
        ClipboardContents out;
        std::size_t total = 0;
        for (const auto& name : names) {
            if (kMetaTargets.count(name)) continue;
            auto data = convert(name);
            if (!data) continue;
            total += data->size();
            if (total > kClipboardSaveLimit) {
                common::log::warn(kLogTarget, "The clipboard holds more than {} bytes; it is not kept", kClipboardSaveLimit);
                return {};
            }
            out.targets.push_back({name, std::move(*data)});
        }
        return out;
    }

    common::Status restore(ClipboardContents contents) override {
        if (!contents.empty()) return own(std::move(contents));
        bool ours = false;
        {
            std::lock_guard l(mu_);
            ours = offered_.has_value();
            offered_.reset();
        }
        if (!ours) return {};
        return d_->run([this](Display* d) {
            if (XGetSelectionOwner(d, clipboard_) == window_) XSetSelectionOwner(d, clipboard_, None, CurrentTime);
            XSync(d, False);
        });
    }

    bool wait_fetched(std::chrono::milliseconds limit) override {
        std::unique_lock l(mu_);
        return clock_->wait_for(cv_, l, limit, [&] { return fetched_; });
    }

private:
    std::optional<std::string> owned_text() {
        std::lock_guard l(mu_);
        if (!offered_) return std::nullopt;
        for (const char* t : kTextTargets)
            for (const auto& [name, bytes] : offered_->targets)
                if (name == t) return bytes;
        return std::nullopt;
    }

    common::Status own(ClipboardContents contents) {
        {
            std::lock_guard l(mu_);
            offered_ = std::move(contents);
            fetched_ = false;
        }
        auto taken = d_->run([this](Display* d) {
            owner_time_ = server_time(d);
            XSetSelectionOwner(d, clipboard_, window_, owner_time_);
            return XGetSelectionOwner(d, clipboard_) == window_;
        });
        if (!taken) return common::err(taken.error());
        if (!*taken) {
            std::lock_guard l(mu_);
            offered_.reset();
            return common::err("another program kept the clipboard");
        }
        return {};
    }

    // A server timestamp from a property change on our window (display thread).
    Time server_time(Display* d) {
        XChangeProperty(d, window_, read_property_, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XSync(d, False);
        XEvent e;
        while (true) {
            XWindowEvent(d, window_, PropertyChangeMask, &e);
            if (e.xproperty.atom == read_property_ && e.xproperty.state == PropertyNewValue) return e.xproperty.time;
            on_event(d, e);
        }
    }

    std::vector<std::string> convert_targets() {
        std::vector<std::string> names;
        auto data = convert("TARGETS");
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

    // Asks the owner for one target and waits for all of it (at most kReadLimit for each step).
    std::optional<std::string> convert(const std::string& target) {
        auto started = d_->run([this, target](Display* d) {
            if (read_) return false; // one conversion at a time
            read_ = Read{};
            read_->target = XInternAtom(d, target.c_str(), False);
            read_->property = read_property_;
            XDeleteProperty(d, window_, read_property_);
            XConvertSelection(d, clipboard_, read_->target, read_property_, window_, CurrentTime);
            XFlush(d);
            return true;
        });
        if (!started || !*started) return std::nullopt;
        std::unique_lock l(mu_);
        bool finished = true;
        std::size_t seen = 0;
        // An incremental answer may take longer: the limit counts from its last piece.
        while (!(read_done_ && read_done_->done)) {
            if (!clock_->wait_for(cv_, l, kReadLimit,
                                  [&] { return (read_done_ && read_done_->done) || progress_ != seen; })) {
                finished = false;
                break;
            }
            seen = progress_;
        }
        std::optional<Read> result = std::move(read_done_);
        read_done_.reset();
        l.unlock();
        if (!finished) {
            (void)d_->run([this](Display*) { read_.reset(); });
            return std::nullopt;
        }
        if (!result || result->failed) return std::nullopt;
        return std::move(result->data);
    }

    // ---- the display thread ---------------------------------------------------------------------

    void on_event(Display* d, XEvent& e) {
        switch (e.type) {
        case SelectionRequest: answer(d, e.xselectionrequest); break;
        case SelectionClear:
            if (e.xselectionclear.window == window_ && e.xselectionclear.selection == clipboard_) {
                std::lock_guard l(mu_);
                offered_.reset();
            }
            break;
        case SelectionNotify: on_converted(d, e.xselection); break;
        case PropertyNotify: on_property(d, e.xproperty); break;
        default: break;
        }
    }

    void finish_read(Read r) {
        {
            std::lock_guard l(mu_);
            read_done_ = std::move(r);
            read_done_->done = true;
        }
        cv_.notify_all();
    }

    // Reads and deletes the property; false when it is not there.
    bool take_property(Display* d, Atom& type, std::string& out) {
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, window_, read_property_, 0, long(kClipboardSaveLimit / 4 + 1), True, AnyPropertyType, &type,
                               &format, &count, &after, &data) != Success) {
            return false;
        }
        if (data) {
            const std::size_t unit = format == 32 ? sizeof(long) : std::size_t(format / 8);
            out.append(reinterpret_cast<const char*>(data), count * unit);
            XFree(data);
        }
        return type != None;
    }

    void on_converted(Display* d, const XSelectionEvent& e) {
        if (!read_ || e.requestor != window_ || e.selection != clipboard_) return;
        if (e.property == None) {
            Read r = *read_;
            read_.reset();
            r.failed = true;
            return finish_read(std::move(r));
        }
        Atom type = None;
        std::string data;
        if (!take_property(d, type, data)) {
            Read r = *read_;
            read_.reset();
            r.failed = true;
            return finish_read(std::move(r));
        }
        if (type == incr_) {
            read_->incremental = true; // the pieces follow as the property is deleted
            return;
        }
        Read r = *read_;
        read_.reset();
        r.type = type;
        r.data = std::move(data);
        finish_read(std::move(r));
    }

    void on_property(Display* d, const XPropertyEvent& e) {
        if (e.window == window_ && read_ && read_->incremental && e.atom == read_property_ &&
            e.state == PropertyNewValue) {
            Atom type = None;
            std::string piece;
            take_property(d, type, piece);
            {
                std::lock_guard l(mu_);
                ++progress_;
            }
            cv_.notify_all();
            if (!piece.empty() && read_->data.size() + piece.size() <= kClipboardSaveLimit) {
                read_->data += piece;
                return;
            }
            Read r = *read_;
            read_.reset();
            r.failed = !piece.empty();
            return finish_read(std::move(r));
        }
        if (e.state != PropertyDelete) return;
        for (auto it = outgoing_.begin(); it != outgoing_.end(); ++it) {
            if (it->requestor != e.window || it->property != e.atom) continue;
            const auto n = std::min(kChunk, it->data.size() - it->sent);
            XChangeProperty(d, it->requestor, it->property, it->type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(it->data.data() + it->sent), int(n));
            it->sent += n;
            if (n == 0) outgoing_.erase(it);
            XFlush(d);
            return;
        }
    }

    Atom answer_type(Display* d, const std::string& target) const {
        if (target == "TEXT") return utf8_;
        return XInternAtom(d, target.c_str(), False);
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
        std::optional<ClipboardContents> offered;
        {
            std::lock_guard l(mu_);
            offered = offered_;
        }
        ErrorTrap trap(d);
        if (req.selection == clipboard_ && offered) {
            if (req.target == targets_) {
                std::vector<long> atoms{long(targets_), long(timestamp_)};
                for (const auto& [name, _] : offered->targets) atoms.push_back(long(XInternAtom(d, name.c_str(), False)));
                XChangeProperty(d, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
                reply.property = property;
            } else if (req.target == timestamp_) {
                long t = long(owner_time_);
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
                    if (std::find(std::begin(kTextTargets), std::end(kTextTargets), target) != std::end(kTextTargets)) {
                        {
                            std::lock_guard l(mu_);
                            fetched_ = true;
                        }
                        cv_.notify_all();
                    }
                    break;
                }
            }
        }
        XSendEvent(d, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(d);
        (void)trap.sync();
    }

    void send_data(Display* d, Window requestor, Atom property, Atom type, const std::string& bytes) {
        if (bytes.size() <= kChunk) {
            XChangeProperty(d, requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
            return;
        }
        // Incrementally: the size first, then a piece each time the requestor deletes the property.
        XSelectInput(d, requestor, PropertyChangeMask);
        long size = long(bytes.size());
        XChangeProperty(d, requestor, property, incr_, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
        outgoing_.push_back({requestor, property, type, bytes, 0});
    }

    std::shared_ptr<X11Display> d_;
    std::shared_ptr<common::Clock> clock_; // the paste and read waits
    X11Display::HandlerId handler_ = 0;
    // Display thread only.
    Window window_ = None;
    Atom clipboard_ = None, targets_ = None, timestamp_ = None, incr_ = None, utf8_ = None, text_ = None,
         read_property_ = None;
    Time owner_time_ = CurrentTime;
    std::optional<Read> read_;
    std::vector<Outgoing> outgoing_;

    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<ClipboardContents> offered_; // guarded by mu_: what we own the clipboard with
    bool fetched_ = false;                      // guarded by mu_: a text target was served since the write
    std::optional<Read> read_done_;             // guarded by mu_
    std::size_t progress_ = 0;                  // guarded by mu_: pieces of incremental reads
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
