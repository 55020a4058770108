#include "platform/atspi_automation.h"

#include "common/log.h"

#include <atspi/atspi.h>

#include <dlfcn.h>
#include <fmt/core.h>

#include <mutex>

namespace corvane::platform {
namespace {

constexpr int kCallTimeoutMs = 1000;
constexpr int kMaxNodes = 20000;

// The functions used, resolved from the library once.
struct Atspi {
    decltype(&atspi_init) init = nullptr;
    decltype(&atspi_set_timeout) set_timeout = nullptr;
    decltype(&atspi_get_desktop) get_desktop = nullptr;
    decltype(&atspi_accessible_get_child_count) child_count = nullptr;
    decltype(&atspi_accessible_get_child_at_index) child_at = nullptr;
    decltype(&atspi_accessible_get_state_set) state_set = nullptr;
    decltype(&atspi_state_set_contains) state_contains = nullptr;
    decltype(&atspi_accessible_get_text_iface) text_iface = nullptr;
    decltype(&atspi_text_get_text) get_text = nullptr;
    decltype(&atspi_text_get_caret_offset) caret_offset = nullptr;
    decltype(&atspi_text_get_n_selections) n_selections = nullptr;
    decltype(&atspi_text_get_selection) get_selection = nullptr;
    decltype(&atspi_text_set_selection) set_selection = nullptr;
    decltype(&atspi_text_add_selection) add_selection = nullptr;
    decltype(&g_object_ref) ref = nullptr;
    decltype(&g_object_unref) unref = nullptr;
    decltype(&g_free) free = nullptr;
    decltype(&g_error_free) error_free = nullptr;
};

// Loaded and initialised once; null when the library is missing.
const Atspi* library() {
    static const Atspi* lib = [] () -> const Atspi* {
        void* h = ::dlopen("libatspi.so.0", RTLD_NOW | RTLD_GLOBAL);
        if (!h) return nullptr;
        static Atspi a;
        bool ok = true;
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, name));
            ok = ok && fn;
        };
        get(a.init, "atspi_init");
        get(a.set_timeout, "atspi_set_timeout");
        get(a.get_desktop, "atspi_get_desktop");
        get(a.child_count, "atspi_accessible_get_child_count");
        get(a.child_at, "atspi_accessible_get_child_at_index");
        get(a.state_set, "atspi_accessible_get_state_set");
        get(a.state_contains, "atspi_state_set_contains");
        get(a.text_iface, "atspi_accessible_get_text_iface");
        get(a.get_text, "atspi_text_get_text");
        get(a.caret_offset, "atspi_text_get_caret_offset");
        get(a.n_selections, "atspi_text_get_n_selections");
        get(a.get_selection, "atspi_text_get_selection");
        get(a.set_selection, "atspi_text_set_selection");
        get(a.add_selection, "atspi_text_add_selection");
        get(a.ref, "g_object_ref");
        get(a.unref, "g_object_unref");
        get(a.free, "g_free");
        get(a.error_free, "g_error_free");
        if (!ok) return nullptr;
        const int rc = a.init();
        if (rc != 0 && rc != 1) return nullptr; // 1: already initialised
        a.set_timeout(kCallTimeoutMs, kCallTimeoutMs);
        return &a;
    }();
    return lib;
}

// libatspi keeps one bus connection for the process: one call at a time, from any worker.
std::mutex& calls() {
    static std::mutex mu;
    return mu;
}

// Takes the error (and frees it): its code, 1 when there was none but the call failed.
std::uint32_t take_code(const Atspi& a, GError*& e) {
    std::uint32_t code = e ? static_cast<std::uint32_t>(e->code) : 0;
    if (e) a.error_free(e);
    e = nullptr;
    return code;
}

struct Ref {
    const Atspi* a;
    gpointer p;
    Ref(const Atspi* lib, gpointer ptr) : a(lib), p(ptr) {}
    Ref(Ref&& o) noexcept : a(o.a), p(std::exchange(o.p, nullptr)) {}
    ~Ref() {
        if (p) a->unref(p);
    }
};

bool has_state(const Atspi& a, AtspiAccessible* node, AtspiStateType state) {
    AtspiStateSet* set = a.state_set(node);
    if (!set) return false;
    const bool has = a.state_contains(set, state);
    a.unref(set);
    return has;
}

// Depth first from node: the first accessible with the focused state (a new reference), or null.
AtspiAccessible* find_focused(const Atspi& a, AtspiAccessible* node, int& budget) {
    if (--budget < 0) return nullptr;
    if (has_state(a, node, ATSPI_STATE_FOCUSED)) {
        a.ref(node);
        return node;
    }
    GError* e = nullptr;
    const int n = a.child_count(node, &e);
    take_code(a, e);
    for (int i = 0; i < n && budget > 0; ++i) {
        AtspiAccessible* child = a.child_at(node, i, &e);
        take_code(a, e);
        if (!child) continue;
        Ref hold(&a, child);
        if (auto* found = find_focused(a, child, budget)) return found;
    }
    return nullptr;
}

// The focused accessible of the active window of any application (a new reference), or null.
AtspiAccessible* focused_accessible(const Atspi& a) {
    AtspiAccessible* desktop = a.get_desktop(0);
    if (!desktop) return nullptr;
    Ref hold_desktop(&a, desktop);
    GError* e = nullptr;
    const int apps = a.child_count(desktop, &e);
    take_code(a, e);
    int budget = kMaxNodes;
    for (int i = 0; i < apps; ++i) {
        AtspiAccessible* app = a.child_at(desktop, i, &e);
        take_code(a, e);
        if (!app) continue;
        Ref hold_app(&a, app);
        const int windows = a.child_count(app, &e);
        take_code(a, e);
        for (int w = 0; w < windows; ++w) {
            AtspiAccessible* win = a.child_at(app, w, &e);
            take_code(a, e);
            if (!win) continue;
            Ref hold_win(&a, win);
            if (!has_state(a, win, ATSPI_STATE_ACTIVE)) continue;
            if (auto* found = find_focused(a, win, budget)) return found;
        }
    }
    return nullptr;
}

class FocusedText final : public AutomationText {
public:
    FocusedText(const Atspi* a, ::AtspiText* text) : a_(a), text_(text) {}
    ~FocusedText() override {
        std::lock_guard l(calls());
        a_->unref(text_);
    }

    AutomationResult<std::string> text(std::size_t start, std::size_t end) override {
        std::lock_guard l(calls());
        GError* e = nullptr;
        gchar* t = a_->get_text(text_, gint(std::min<std::size_t>(start, G_MAXINT)),
                                gint(std::min<std::size_t>(end, G_MAXINT)), &e);
        if (!t) return std::unexpected(automation_call_failed("GetText", take_code(*a_, e)));
        take_code(*a_, e);
        std::string out(t);
        a_->free(t);
        return out;
    }

    AutomationResult<std::optional<std::pair<std::size_t, std::size_t>>> selection() override {
        std::lock_guard l(calls());
        GError* e = nullptr;
        const int n = a_->n_selections(text_, &e);
        take_code(*a_, e);
        if (n > 0) {
            AtspiRange* r = a_->get_selection(text_, 0, &e);
            take_code(*a_, e);
            if (r) {
                const auto s = std::size_t(std::max(0, r->start_offset)), t = std::size_t(std::max(0, r->end_offset));
                a_->free(r);
                return std::pair{std::min(s, t), std::max(s, t)};
            }
        }
        const int caret = a_->caret_offset(text_, &e);
        take_code(*a_, e);
        if (caret < 0) return std::optional<std::pair<std::size_t, std::size_t>>();
        return std::pair{std::size_t(caret), std::size_t(caret)};
    }

    AutomationResult<void> select(std::size_t start, std::size_t end) override {
        std::lock_guard l(calls());
        GError* e = nullptr;
        // Setting a selection fails where there is none yet: then one is added.
        if (a_->set_selection(text_, 0, gint(start), gint(end), &e)) return {};
        take_code(*a_, e);
        if (a_->add_selection(text_, gint(start), gint(end), &e)) return {};
        return std::unexpected(automation_call_failed("Select", take_code(*a_, e)));
    }

private:
    const Atspi* a_;
    ::AtspiText* text_;
};

class AtspiConnection final : public AutomationConnection {
public:
    explicit AtspiConnection(const Atspi* a) : a_(a) {}
    AutomationResult<std::unique_ptr<AutomationText>> focused_text() override {
        std::lock_guard l(calls());
        AtspiAccessible* node = focused_accessible(*a_);
        if (!node) return std::unexpected(automation_call_failed("GetFocusedElement", 0));
        Ref hold(a_, node);
        ::AtspiText* text = a_->text_iface(node);
        if (!text) return std::unexpected(automation_unsupported());
        return std::unique_ptr<AutomationText>(std::make_unique<FocusedText>(a_, text));
    }

private:
    const Atspi* a_;
};

class AtspiAutomation final : public TextAutomation {
public:
    std::unique_ptr<AutomationConnection> connect() override {
        std::lock_guard l(calls());
        const auto* a = library();
        if (!a) return nullptr;
        return std::make_unique<AtspiConnection>(a);
    }
};

} // namespace

std::shared_ptr<TextAutomation> atspi_text_automation() { return std::make_shared<AtspiAutomation>(); }

} // namespace corvane::platform
