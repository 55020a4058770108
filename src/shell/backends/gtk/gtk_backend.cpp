#include "shell/backends/gtk/gtk_backend.h"

#include "common/log.h"
#include "common/process_age.h"
#include "shell/backends/gtk/bridge_scripts.h"
#include "shell/backends/gtk/gtk_asset_scheme.h"
#include "shell/backends/gtk/gtk_tray.h"
#include "shell/backends/gtk/gtk_x11.h"
#include "shell/os_facts.h"
#include "shell/page_policy.h"

#include <fmt/core.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::shell {
namespace {
namespace fs = std::filesystem;

constexpr std::size_t kMaxIpcMessageBytes = 64 * 1024 * 1024;

std::string js_string(std::string_view s) {
    return nlohmann::json(std::string(s)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

struct Task {
    std::function<void()> fn;
};

gboolean run_task(gpointer p) {
    try {
        static_cast<Task*>(p)->fn();
    } catch (const std::exception& e) {
        common::log::error(kLogTarget, "a main-thread task failed: {}", e.what());
    } catch (...) {
        common::log::error(kLogTarget, "a main-thread task failed");
    }
    return G_SOURCE_REMOVE;
}

void free_task(gpointer p) { delete static_cast<Task*>(p); }

void post_task(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_task, new Task{std::move(fn)}, &free_task);
}

Theme current_theme() {
    GtkSettings* s = gtk_settings_get_default();
    if (!s) return Theme::Light;
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(s, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    std::string lower = name ? name : "";
    g_free(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return (prefer_dark || lower.find("dark") != std::string::npos) ? Theme::Dark : Theme::Light;
}

// Serves the embedded assets under the program's origin, with the content-security policy.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    const auto& assets = *static_cast<std::shared_ptr<const AssetProvider>*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<Asset> asset;
    if (uri && is_own_origin(uri) && assets) asset = assets->get(path && *path ? path : "/");
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(), gssize(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(asset->bytes.size()));
    const std::string type(asset->mime_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string csp(kContentSecurityPolicy);
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void free_assets(gpointer data) { delete static_cast<std::shared_ptr<const AssetProvider>*>(data); }

// A page's steps (requested, load started, committed, finished) in the debug log, with their time
// after the launch: where a start spends its time is read from there.
void log_page_step(const std::string& label, std::string_view step) {
    if (!common::log::enabled(common::log::Level::Debug, kLogTarget)) return;
    const auto age = common::process_age();
    common::log::debug(kLogTarget, "window `{}`: page {} ({} ms after the launch)", label, step,
                       age ? std::to_string(age->count()) : std::string("?"));
}

// The pixels of a rectangle with round corners: those whose centre lies inside it, in a corner at
// least half a pixel in from its arc (a pixel the arc cuts is drawn in part, and may be drawn
// transparent).
cairo_region_t* rounded_region(const DrawnArea& a) {
    const int x0 = int(std::lround(a.x)), y0 = int(std::lround(a.y));
    const int w = std::max(1, int(std::lround(a.width))), h = std::max(1, int(std::lround(a.height)));
    const double r = std::min(a.corner_radius, std::min(w, h) / 2.0);
    const double within = std::max(0.0, r - 0.5); // how far from the arc's centre a pixel's centre may be
    cairo_region_t* region = cairo_region_create();
    for (int row = 0; row < h; ++row) {
        // How far the row's centre is from the nearer of the top and bottom edges, and how far in
        // from the sides the corner's arc is at that height.
        const double from_edge = std::min(row + 0.5, h - row - 0.5);
        double inset = 0;
        if (from_edge < r) {
            const double dy = r - from_edge;
            inset = dy < within ? r - std::sqrt(within * within - dy * dy) : r;
        }
        const int left = int(std::ceil(inset - 0.5)); // the first pixel whose centre lies inside
        const cairo_rectangle_int_t span{x0 + left, y0 + row, w - 2 * left, 1};
        if (span.width > 0) cairo_region_union_rectangle(region, &span);
    }
    return region;
}

std::string_view load_step(WebKitLoadEvent event) {
    switch (event) {
    case WEBKIT_LOAD_STARTED: return "load started";
    case WEBKIT_LOAD_REDIRECTED: return "load redirected";
    case WEBKIT_LOAD_COMMITTED: return "load committed";
    case WEBKIT_LOAD_FINISHED: return "load finished";
    }
    return "load step";
}

} // namespace

class GtkNativeWindow;

// How long after a window left the screen the others draw once more.
constexpr guint kRedrawAfterUnmapMs = 100;

struct GtkBackend::Impl : std::enable_shared_from_this<GtkBackend::Impl> {
    Context context;
    BackendHost host;
    std::map<std::string, WebKitWebContext*> web_contexts; // by data folder ("" for the default place)
    std::vector<GtkNativeWindow*> windows;
    Theme theme = Theme::Light;
    bool initialised = false;
    // Read by the asset scheme of every web context (main thread only).
    std::shared_ptr<std::optional<fs::path>> asset_folder = std::make_shared<std::optional<fs::path>>();

    WebKitWebContext* web_context_for(const std::optional<fs::path>& dir);
    // A live web view of the context for a new one to share its web process with; none when the
    // context has no window yet.
    WebKitWebView* web_view_to_share(WebKitWebContext* ctx) const;
    void theme_maybe_changed();
    // Without a compositor the area a window leaves when it goes off the screen (or is cut away
    // from it) is the windows under it to draw, and a web view does not draw its page again on the server's exposure alone (the
    // window's plain background shows where the other window was): every window still shown draws
    // again once the server has taken the other one off.
    void redraw_shown_windows();
    // Now, and again once the server's exposures of the area have been handled (they may come
    // after the unmap's notice, and a window drawn by them alone shows its plain background).
    void redraw_after_unmap();
    // Starts the pages that wait while another page of their web process loads, once none does.
    void load_waiting_pages();
    // A compositor started or ended on the screen (GDK watches the owner of _NET_WM_CM_S<n>):
    // each transparent window is cut to its page's drawn area, or made whole again.
    void compositing_changed();
};

class GtkNativeWindow final : public NativeWindow {
public:
    GtkNativeWindow(std::shared_ptr<GtkBackend::Impl> impl, const WindowConfig& config);
    ~GtkNativeWindow() override { destroy(); }

    common::Status show() override {
        if (!window_) return gone();
        load_page(); // a page still waiting is wanted now
        // A transparent window comes with nothing of its page until the page's card is painted:
        // the view may hold no frame yet, or that of another size.
        if (!gtk_widget_get_mapped(window_) && cuts()) {
            gtk_widget_realize(window_);
            set_shape(cairo_region_create());
        }
        gtk_widget_show(window_);
        // GTK can lose a move made while the window was hidden (after it was moved and resized while
        // shown, it maps the window where it last was): moved once more now that it is mapped.
        if (hidden_move_) gtk_window_move(GTK_WINDOW(window_), hidden_move_->x, hidden_move_->y);
        hidden_move_.reset();
        return {};
    }
    common::Status hide() override {
        if (!window_) return gone();
        // Cut to nothing before it goes: nothing of a frame the window manager put around it
        // shows after the window itself has gone.
        if (cut_ && gtk_widget_get_mapped(window_)) set_shape(cairo_region_create());
        gtk_widget_hide(window_);
        return {};
    }
    // Draws the window's page again where it is on the screen.
    void redraw() {
        if (window_ && gtk_widget_get_visible(window_)) gtk_widget_queue_draw(window_);
    }
    common::Status unminimize() override {
        if (!window_) return gone();
        gtk_window_deiconify(GTK_WINDOW(window_));
        return {};
    }
    common::Status set_focus() override {
        if (!window_) return gone();
        gtk_window_present(GTK_WINDOW(window_));
        return {};
    }
    common::Status set_size(LogicalSize size) override {
        if (!window_) return gone();
        const int w = std::max(1, int(size.width)), h = std::max(1, int(size.height));
        // A window the user may not resize keeps the size its content asks for: ask for this one.
        if (!gtk_window_get_resizable(GTK_WINDOW(window_))) gtk_widget_set_size_request(window_, w, h);
        gtk_window_resize(GTK_WINDOW(window_), w, h);
        return {};
    }
    common::Status set_min_size(std::optional<LogicalSize> size) override {
        if (!window_) return gone();
        if (!size) {
            gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, nullptr, GdkWindowHints(0));
            return {};
        }
        GdkGeometry g{};
        g.min_width = std::max(1, int(size->width));
        g.min_height = std::max(1, int(size->height));
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &g, GDK_HINT_MIN_SIZE);
        return {};
    }
    common::Status set_resizable(bool resizable) override {
        if (!window_) return gone();
        if (resizable) gtk_widget_set_size_request(window_, -1, -1);
        gtk_window_set_resizable(GTK_WINDOW(window_), resizable);
        return {};
    }
    common::Status minimize() override {
        if (!window_) return gone();
        gtk_window_iconify(GTK_WINDOW(window_));
        return {};
    }
    common::Status toggle_maximize() override {
        if (!window_) return gone();
        if (gtk_window_is_maximized(GTK_WINDOW(window_))) gtk_window_unmaximize(GTK_WINDOW(window_));
        else gtk_window_maximize(GTK_WINDOW(window_));
        return {};
    }
    common::Status start_dragging() override {
        if (!window_) return gone();
        GdkWindow* gdk = gtk_widget_get_window(window_);
        GdkDisplay* display = gdk ? gdk_window_get_display(gdk) : nullptr;
        GdkDevice* pointer = display ? gdk_seat_get_pointer(gdk_display_get_default_seat(display)) : nullptr;
        if (!pointer) return common::err("the window has no pointer to drag with");
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // The window manager moves the window while the first button stays down.
        gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
        return {};
    }
    common::Result<bool> is_maximized() override {
        if (!window_) return gone();
        return bool(gtk_window_is_maximized(GTK_WINDOW(window_)));
    }
    common::Status set_position(LogicalPosition p) override {
        if (!window_) return gone();
        const int x = int(p.x), y = int(p.y);
        gtk_window_move(GTK_WINDOW(window_), x, y);
        hidden_move_.reset();
        if (!gtk_widget_get_mapped(window_)) {
            // The X window goes there before it is mapped, so it never shows up at the old place.
            if (GdkWindow* gdk = gtk_widget_get_window(window_)) gdk_window_move(gdk, x, y);
            hidden_move_ = HiddenMove{x, y};
        }
        return {};
    }
    common::Status set_always_on_top(bool on) override {
        if (!window_) return gone();
        gtk_window_set_keep_above(GTK_WINDOW(window_), on);
        keep_above_ = on;
        return {};
    }
    common::Status raise() override {
        if (!window_) return gone();
        if (keep_above_) gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
        if (GdkWindow* gdk = gtk_widget_get_window(window_)) gdk_window_raise(gdk);
        return {};
    }
    common::Result<bool> set_drawn_area(std::optional<DrawnArea> area) override {
        if (!window_) return gone();
        told_ = true;
        drawn_area_ = area;
        return cut_to_drawn_area();
    }
    // Cuts a transparent window, while the screen has no compositor, to what its page has painted
    // of the area it draws in, else makes it whole; answers whether it is cut. What shows at once
    // stays within that area (a card that shrinks is cut at once); it grows to the area once a
    // frame that holds the page's drawing there has gone to the screen (check_painted).
    // Whether the window is to be cut: transparent, on a screen without a compositor.
    bool cuts() const { return transparent_ && !gdk_screen_is_composited(gtk_widget_get_screen(window_)); }
    bool cut_to_drawn_area() {
        if (!window_ || !transparent_) return false;
        if (!cuts()) {
            if (cut_) set_shape(nullptr);
            return false;
        }
        gtk_widget_realize(window_);
        cairo_region_t* drawn = drawn_region();
        cairo_region_t* now = cut_ ? cairo_region_copy(shown_) : cairo_region_copy(drawn);
        cairo_region_intersect(now, drawn);
        const bool grows = !cairo_region_equal(now, drawn);
        cairo_region_destroy(drawn);
        set_shape(now);
        if (grows) gtk_widget_queue_draw(window_);
        return true;
    }
    common::Result<std::uint64_t> native_handle() override {
        if (!window_) return gone();
        gtk_widget_realize(window_);
        const std::uint64_t id = x11_window_id(gtk_widget_get_window(window_));
        if (id == 0) return common::err("the window has no X11 window");
        return id;
    }
    common::Result<bool> is_visible() override {
        if (!window_) return gone();
        return bool(gtk_widget_get_visible(window_));
    }
    common::Result<bool> is_minimized() override {
        if (!window_) return gone();
        GdkWindow* gdk = gtk_widget_get_window(window_);
        return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
    }
    common::Result<bool> is_focused() override {
        if (!window_) return gone();
        return bool(gtk_window_is_active(GTK_WINDOW(window_)));
    }
    common::Result<LogicalSize> inner_size() override {
        if (!window_) return gone();
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
        return LogicalSize{double(w), double(h)};
    }
    common::Result<LogicalPosition> outer_position() override {
        if (!window_) return gone();
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
        return LogicalPosition{double(x), double(y)};
    }
    common::Result<double> scale_factor() override {
        if (!window_) return gone();
        return double(gtk_widget_get_scale_factor(window_));
    }
    void deliver_event(std::string_view event, const std::string& payload_json) override {
        if (!view_) return;
        const char* uri = webkit_web_view_get_uri(view_);
        if (!uri || !is_own_origin(uri)) return;
        const std::string script = fmt::format("window.__CORVANE__&&window.__CORVANE__.__dispatch({},{})",
                                               js_string(event), js_string(payload_json));
        webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    }
    void deliver_events(std::string_view event, const std::vector<std::string>& payloads_json) override {
        if (!view_) return;
        const char* uri = webkit_web_view_get_uri(view_);
        if (!uri || !is_own_origin(uri)) return;
        std::string list;
        for (const auto& p : payloads_json) {
            if (!list.empty()) list += ',';
            list += js_string(p);
        }
        const std::string script = fmt::format(
            "window.__CORVANE__&&(()=>{{const e={};for(const p of [{}])window.__CORVANE__.__dispatch(e,p);}})()",
            js_string(event), list);
        webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    }
    void snapshot_png(const std::filesystem::path& path, std::function<void(common::Status)> done) override;
    void destroy() override;

    void dispatch(WindowEvent& e) {
        if (impl_->host.window_event) impl_->host.window_event(label_, e);
    }
    const std::string& label() const { return label_; }
    GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
    WebKitWebView* web_view_of(WebKitWebContext* ctx) const { return context_ == ctx ? view_ : nullptr; }
    // Whether another window's page of this window's web process is still loading.
    bool process_busy_loading() const;
    // Starts loading the page that waits, if any.
    void load_page() {
        if (!view_ || waiting_url_.empty()) return;
        const std::string url = std::move(waiting_url_);
        waiting_url_.clear();
        log_page_step(label_, "requested");
        webkit_web_view_load_uri(view_, url.c_str());
    }
    void load_page_unless_process_busy() {
        if (!waiting_url_.empty() && !process_busy_loading()) load_page();
    }

private:
    static std::unexpected<std::string> gone() { return common::err("the window no longer exists"); }
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static void on_hide(GtkWidget*, gpointer self);
    static gboolean on_unmap_event(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean on_drawn(GtkWidget*, cairo_t* cr, gpointer self);
    static void on_realize(GtkWidget* widget, gpointer);
    // Where the page said it draws, within the window: its drawn area, all of the window, or
    // nothing before it said.
    cairo_region_t* drawn_region() const;
    // Cuts the window to the region (taken), or makes it whole (none).
    void set_shape(cairo_region_t* region);
    // After a frame is drawn, before it goes to the screen: whether it holds the page's drawing all
    // over the drawn area; if so, the window is cut to the area once the frame has gone.
    void check_painted(cairo_t* cr);
    void after_paint();
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_ipc(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
    void disconnect();

    std::shared_ptr<GtkBackend::Impl> impl_;
    std::string label_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* context_ = nullptr; // the view's; owned by the back end
    // The page of a window made hidden while another page of its web process loads: it loads after
    // that one (or when the window is shown), so that the page on screen is not slowed by it.
    std::string waiting_url_;
    WebKitUserContentManager* ucm_ = nullptr;
    bool keep_above_ = false;
    bool transparent_ = false;
    // A transparent window shows, on a screen without a compositor, only what its X shapes let
    // through (set on the server: x11_set_shape): of its page only what has been painted of the
    // area the page said it draws in (nothing before it said).
    bool told_ = false;                   // the page has said where it draws
    std::optional<DrawnArea> drawn_area_; // where: none is all of the window
    bool cut_ = false;                    // the window is cut, to shown_
    cairo_region_t* shown_ = nullptr;     // while cut: what the shapes let through
    bool grow_after_paint_ = false;       // the frame being painted holds all of the drawn area
    GdkFrameClock* clock_ = nullptr;      // held; its after-paint handler is after_paint_
    gulong after_paint_ = 0;
    int width_ = 0, height_ = 0;  // the last size reported as Resized
    struct HiddenMove {
        int x, y;
    };
    std::optional<HiddenMove> hidden_move_; // a move made while the window was not mapped
};

// ---- window ------------------------------------------------------------------------------------

namespace {
struct SnapshotRequest {
    std::filesystem::path path;
    std::function<void(common::Status)> done;
};

void snapshot_taken(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SnapshotRequest> request(static_cast<SnapshotRequest*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!surface) {
        const std::string why = error ? error->message : "no picture";
        g_clear_error(&error);
        return request->done(common::err(fmt::format("snapshot failed: {}", why)));
    }
    const cairo_status_t written = cairo_surface_write_to_png(surface, request->path.c_str());
    cairo_surface_destroy(surface);
    if (written != CAIRO_STATUS_SUCCESS)
        return request->done(common::err(fmt::format("writing the snapshot failed: {}", cairo_status_to_string(written))));
    request->done({});
}
} // namespace

void GtkNativeWindow::snapshot_png(const std::filesystem::path& path, std::function<void(common::Status)> done) {
    if (!view_) return done(gone());
    auto* request = new SnapshotRequest{path, std::move(done)};
    webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, snapshot_taken,
                                 request);
}

GtkNativeWindow::GtkNativeWindow(std::shared_ptr<GtkBackend::Impl> impl, const WindowConfig& config)
    : impl_(std::move(impl)), label_(config.label) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_title(w, config.title.c_str());
    gtk_window_set_default_size(w, int(config.inner_size.width), int(config.inner_size.height));
    gtk_window_set_resizable(w, config.resizable);
    if (!config.resizable)
        gtk_widget_set_size_request(window_, int(config.inner_size.width), int(config.inner_size.height));
    gtk_window_set_decorated(w, config.decorations);
    gtk_window_set_deletable(w, config.closable);
    gtk_window_set_keep_above(w, config.always_on_top);
    keep_above_ = config.always_on_top;
    gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
    gtk_window_set_accept_focus(w, config.focusable);
    gtk_window_set_focus_on_map(w, config.focused && config.focusable);
    if (config.min_inner_size) {
        GdkGeometry g{};
        g.min_width = int(config.min_inner_size->width);
        g.min_height = int(config.min_inner_size->height);
        gtk_window_set_geometry_hints(w, nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    if (config.position) gtk_window_move(w, int(config.position->x), int(config.position->y));
    if (config.maximized) gtk_window_maximize(w);

    ucm_ = webkit_user_content_manager_new();
    std::string page_api(bridge::kPageApi);
    page_api.replace(page_api.find("@OS_FACTS@"), 10, os_facts_json(current_os_facts()));
    std::string bridge_world(bridge::kBridgeWorld);
    bridge_world.replace(bridge_world.find("@ORIGIN@"), 8, kPageOrigin);
    WebKitUserScript* api = webkit_user_script_new(page_api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    WebKitUserScript* world = webkit_user_script_new_for_world(bridge_world.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                               bridge::kWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, api);
    webkit_user_content_manager_add_script(ucm_, world);
    webkit_user_script_unref(api);
    webkit_user_script_unref(world);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, bridge::kHandler, bridge::kWorld);
    g_signal_connect(ucm_, "script-message-with-reply-received::ipc", G_CALLBACK(&GtkNativeWindow::on_ipc), this);

    // The program's windows share one web process: a view made while another of the same data
    // folder lives is related to it, and WebKit runs related views in one process. Each keeps its
    // own content manager, so its calls still come to this window alone.
    context_ = impl_->web_context_for(config.data_directory);
    if (WebKitWebView* related = impl_->web_view_to_share(context_))
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", ucm_, nullptr));
    else
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm_, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    transparent_ = config.transparent;
    if (config.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window_);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, rgba);
        gtk_widget_set_app_paintable(window_, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkNativeWindow::on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkNativeWindow::on_destroy), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkNativeWindow::on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkNativeWindow::on_focus_out), this);
    g_signal_connect(window_, "hide", G_CALLBACK(&GtkNativeWindow::on_hide), this);
    g_signal_connect(window_, "unmap-event", G_CALLBACK(&GtkNativeWindow::on_unmap_event), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkNativeWindow::on_configure), this);
    if (transparent_) {
        // After the window's draw, and the view's: GTK may draw the view's own window alone.
        g_signal_connect_after(window_, "draw", G_CALLBACK(&GtkNativeWindow::on_drawn), this);
        g_signal_connect_after(view_, "draw", G_CALLBACK(&GtkNativeWindow::on_drawn), this);
        g_signal_connect_after(window_, "realize", G_CALLBACK(&GtkNativeWindow::on_realize), nullptr);
    }
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkNativeWindow::on_decide_policy), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkNativeWindow::on_permission), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkNativeWindow::on_load_changed), this);

    waiting_url_ = page_url(config.url);
    if (config.visible || !process_busy_loading()) load_page();
    impl_->windows.push_back(this);
    if (config.visible) {
        gtk_widget_show(window_);
        if (config.focused) gtk_window_present(w);
    }
}

void GtkNativeWindow::disconnect() {
    if (clock_) {
        g_signal_handler_disconnect(clock_, after_paint_);
        g_object_unref(clock_);
        clock_ = nullptr;
    }
    if (window_) g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    if (ucm_) g_signal_handlers_disconnect_by_data(ucm_, this);
    auto& list = impl_->windows;
    const bool listed = std::find(list.begin(), list.end(), this) != list.end();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    // A page that was loading no longer holds the others back.
    if (listed) impl_->load_waiting_pages();
}

bool GtkNativeWindow::process_busy_loading() const {
    for (const auto* w : impl_->windows)
        if (w != this && w->view_ && w->context_ == context_ && w->waiting_url_.empty() && webkit_web_view_is_loading(w->view_))
            return true;
    return false;
}

void GtkNativeWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    log_page_step(w->label_, load_step(event));
    if (event == WEBKIT_LOAD_FINISHED) w->impl_->load_waiting_pages();
}

void GtkNativeWindow::destroy() {
    disconnect();
    if (window_) {
        const bool shown = gtk_widget_get_mapped(window_);
        gtk_widget_destroy(window_);
        if (shown) impl_->redraw_after_unmap();
        g_object_unref(window_);
        window_ = nullptr;
        view_ = nullptr;
    }
    if (ucm_) {
        webkit_user_content_manager_unregister_script_message_handler_in_world(ucm_, bridge::kHandler, bridge::kWorld);
        g_object_unref(ucm_);
        ucm_ = nullptr;
    }
    if (shown_) cairo_region_destroy(shown_);
    shown_ = nullptr;
}

cairo_region_t* GtkNativeWindow::drawn_region() const {
    if (!told_) return cairo_region_create();
    const cairo_rectangle_int_t all{0, 0, gtk_widget_get_allocated_width(window_), gtk_widget_get_allocated_height(window_)};
    cairo_region_t* region = cairo_region_create_rectangle(&all);
    // Of a card larger than its window, what is within the window.
    if (drawn_area_) {
        cairo_region_t* card = rounded_region(*drawn_area_);
        cairo_region_intersect(region, card);
        cairo_region_destroy(card);
    }
    return region;
}

void GtkNativeWindow::set_shape(cairo_region_t* region) {
    const bool shrinks = shown_ && region && [&] {
        cairo_region_t* left = cairo_region_copy(shown_);
        cairo_region_subtract(left, region);
        const bool any = !cairo_region_is_empty(left);
        cairo_region_destroy(left);
        return any;
    }();
    const bool same = region && shown_ && cairo_region_equal(region, shown_);
    if (!same && (region || cut_)) x11_set_shape(gtk_widget_get_window(window_), cut_ ? shown_ : nullptr, region);
    if (shown_) cairo_region_destroy(shown_);
    shown_ = region;
    cut_ = region != nullptr;
    // What the cut leaves is the windows under it to draw, as after an unmap.
    if (shrinks && gtk_widget_get_mapped(window_)) impl_->redraw_after_unmap();
}

namespace {

enum class Painted { Yes, No, CannotTell };

// The part of the window a draw paints: its clip, in whole pixels of the window.
cairo_region_t* painted_part(cairo_t* cr) {
    cairo_region_t* part = cairo_region_create();
    cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
    if (list->status == CAIRO_STATUS_SUCCESS)
        for (int i = 0; i < list->num_rectangles; ++i) {
            const auto& r = list->rectangles[i];
            const int x0 = int(std::ceil(r.x)), y0 = int(std::ceil(r.y));
            const cairo_rectangle_int_t whole{x0, y0, int(std::floor(r.x + r.width)) - x0, int(std::floor(r.y + r.height)) - y0};
            if (whole.width > 0 && whole.height > 0) cairo_region_union_rectangle(part, &whole);
        }
    cairo_rectangle_list_destroy(list);
    return part;
}

// Whether the frame a draw paints holds the page's drawing over all of `area`: no pixel of it
// transparent (which the screen shows black), and the pixels one in from its edge (nearly) opaque,
// as the page's card is (a card painted elsewhere, or not yet, leaves them transparent or in its
// shadow). Yes or no from the pixels the draw paints: a draw of part of the window that finds no
// fault there cannot tell.
Painted painted_over(cairo_t* cr, const cairo_region_t* area) {
    cairo_region_t* part = painted_part(cr);
    cairo_region_t* seen = cairo_region_copy(area);
    cairo_region_intersect(seen, part);
    cairo_region_t* unseen = cairo_region_copy(area);
    cairo_region_subtract(unseen, part);
    const bool whole = cairo_region_is_empty(unseen);
    cairo_region_destroy(unseen);
    cairo_region_destroy(part);
    cairo_rectangle_int_t box, area_box;
    cairo_region_get_extents(seen, &box);
    cairo_region_get_extents(area, &area_box);
    bool fault = false;
    if (box.width > 0 && box.height > 0) {
        cairo_surface_flush(cairo_get_target(cr)); // what the draw has painted so far, all of it
        cairo_surface_t* pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, box.width, box.height);
        cairo_t* copy = cairo_create(pixels);
        double dx = box.x, dy = box.y;
        cairo_user_to_device(cr, &dx, &dy);
        cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(copy, cairo_get_target(cr), -dx, -dy);
        cairo_paint(copy);
        cairo_destroy(copy);
        cairo_surface_flush(pixels);
        const unsigned char* data = cairo_image_surface_get_data(pixels);
        const int stride = cairo_image_surface_get_stride(pixels);
        const auto alpha = [&](int x, int y) {
            return *reinterpret_cast<const std::uint32_t*>(data + (y - box.y) * stride + (x - box.x) * 4) >> 24;
        };
        constexpr std::uint32_t kOpaque = 0x80;
        // Each row's span of the area (a rounded box has one per row): a pixel one in from its
        // edge is the first or last but one of its row, or on the first or last row but one.
        std::vector<std::pair<int, int>> spans(std::size_t(area_box.height), {0, 0});
        for (int i = 0; i < cairo_region_num_rectangles(area); ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(area, i, &r);
            for (int y = r.y; y < r.y + r.height; ++y) spans[std::size_t(y - area_box.y)] = {r.x, r.x + r.width};
        }
        const int second_row = area_box.y + 1, last_but_one_row = area_box.y + area_box.height - 2;
        for (int i = 0; i < cairo_region_num_rectangles(seen) && !fault; ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(seen, i, &r);
            for (int y = r.y; y < r.y + r.height && !fault; ++y) {
                const auto [first, end] = spans[std::size_t(y - area_box.y)];
                const bool inner_row = y > area_box.y && y < area_box.y + area_box.height - 1;
                for (int x = r.x; x < r.x + r.width && !fault; ++x) {
                    const bool one_in = inner_row && x > first && x < end - 1 &&
                                        (y == second_row || y == last_but_one_row || x == first + 1 || x == end - 2);
                    const auto a = alpha(x, y);
                    fault = a == 0 || (one_in && a < kOpaque);
                }
            }
        }
        cairo_surface_destroy(pixels);
    }
    cairo_region_destroy(seen);
    if (fault) return Painted::No;
    return whole ? Painted::Yes : Painted::CannotTell;
}

} // namespace

// A transparent window keeps what it shows as it changes size, and draws all of itself each time:
// the web view draws nothing into a draw of part of a window (a window cut to its card would then
// show a transparent card wherever the server asks for part of it again, as when the cut grows).
void GtkNativeWindow::on_realize(GtkWidget* widget, gpointer) {
    GdkWindow* window = gtk_widget_get_window(widget);
    x11_keep_contents_on_resize(window);
    gdk_window_set_invalidate_handler(window, [](GdkWindow* w, cairo_region_t* region) {
        const cairo_rectangle_int_t all{0, 0, gdk_window_get_width(w), gdk_window_get_height(w)};
        cairo_region_union_rectangle(region, &all);
    });
}

gboolean GtkNativeWindow::on_drawn(GtkWidget*, cairo_t* cr, gpointer self) {
    static_cast<GtkNativeWindow*>(self)->check_painted(cr);
    return FALSE;
}

void GtkNativeWindow::check_painted(cairo_t* cr) {
    grow_after_paint_ = false; // this frame decides
    if (!cut_) return;
    // What shows is no longer painted (a frame of another size, or of a page cleared): it goes
    // before the frame does.
    if (!cairo_region_is_empty(shown_) && painted_over(cr, shown_) == Painted::No) set_shape(cairo_region_create());
    cairo_region_t* drawn = drawn_region();
    if (!cairo_region_equal(drawn, shown_)) switch (painted_over(cr, drawn)) {
        case Painted::Yes:
            grow_after_paint_ = true;
            if (!clock_) {
                clock_ = GDK_FRAME_CLOCK(g_object_ref(gdk_window_get_frame_clock(gtk_widget_get_window(window_))));
                after_paint_ = g_signal_connect_swapped(clock_, "after-paint",
                                                        G_CALLBACK(+[](GtkNativeWindow* w) { w->after_paint(); }), this);
            }
            break;
        case Painted::CannotTell: gtk_widget_queue_draw(window_); break; // the next frame is of all of it
        case Painted::No: break;                                          // the page's next frame comes
        }
    cairo_region_destroy(drawn);
}

void GtkNativeWindow::after_paint() {
    if (!std::exchange(grow_after_paint_, false) || !cut_ || !window_) return;
    set_shape(drawn_region());
}

gboolean GtkNativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    WindowEvent e;
    e.kind = WindowEvent::Kind::CloseRequested;
    static_cast<GtkNativeWindow*>(self)->dispatch(e);
    return TRUE; // the application decides: it hides the window or destroys it
}

void GtkNativeWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    w->disconnect();
    w->view_ = nullptr;
    if (w->window_) {
        g_object_unref(w->window_);
        w->window_ = nullptr;
    }
    WindowEvent e;
    e.kind = WindowEvent::Kind::Destroyed;
    w->dispatch(e);
}

gboolean GtkNativeWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    WindowEvent e;
    e.kind = WindowEvent::Kind::Focused;
    e.focused = true;
    static_cast<GtkNativeWindow*>(self)->dispatch(e);
    return FALSE;
}

void GtkNativeWindow::on_hide(GtkWidget*, gpointer self) {
    WindowEvent e;
    e.kind = WindowEvent::Kind::Hidden;
    static_cast<GtkNativeWindow*>(self)->dispatch(e);
}

// The X server has taken the window off the screen: the area it leaves is now the other windows'.
gboolean GtkNativeWindow::on_unmap_event(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkNativeWindow*>(self)->impl_->redraw_after_unmap();
    return FALSE;
}

gboolean GtkNativeWindow::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    if (width != w->width_ || height != w->height_) {
        w->width_ = width;
        w->height_ = height;
        WindowEvent e;
        e.kind = WindowEvent::Kind::Resized;
        e.size = LogicalSize{double(width), double(height)};
        w->dispatch(e);
    }
    return FALSE;
}

gboolean GtkNativeWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    WindowEvent e;
    e.kind = WindowEvent::Kind::Focused;
    e.focused = false;
    static_cast<GtkNativeWindow*>(self)->dispatch(e);
    return FALSE;
}

gboolean GtkNativeWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* w = static_cast<GtkNativeWindow*>(self);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri_c = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = uri_c ? uri_c : "";
    // Only a followed link counts as the user's wish: script run from the native side (event delivery)
    // carries a user-gesture mark that later scripted navigations inherit.
    const bool user = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    const Navigation n = decide_navigation(uri, user);
    if (n == Navigation::Allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    webkit_policy_decision_ignore(decision);
    if (n == Navigation::OpenExternally && w->impl_->host.open_externally) w->impl_->host.open_externally(uri);
    else if (n == Navigation::Refuse) common::log::warn(kLogTarget, "window `{}`: navigation refused", w->label_);
    return TRUE;
}

gboolean GtkNativeWindow::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean GtkNativeWindow::on_ipc(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    JSCContext* jsc = jsc_value_get_context(value);
    g_object_ref(jsc);
    webkit_script_message_reply_ref(reply);
    IpcResponder::Deliver deliver = [jsc, reply](const common::ojson& envelope) {
        auto text = std::make_shared<std::string>(common::dump_compact(envelope));
        post_task([jsc, reply, text] {
            JSCValue* v = jsc_value_new_string(jsc, text->c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(reply);
            g_object_unref(jsc);
        });
    };

    std::string command;
    common::ojson args = common::ojson::object();
    std::string failure;
    const char* uri = w->view_ ? webkit_web_view_get_uri(w->view_) : nullptr;
    if (!uri || !is_own_origin(uri)) {
        failure = "IPC is not allowed from this page";
    } else if (!jsc_value_is_string(value)) {
        failure = "malformed IPC message";
    } else {
        gchar* raw = jsc_value_to_string(value);
        std::string text = raw ? raw : "";
        g_free(raw);
        auto msg = text.size() <= kMaxIpcMessageBytes ? common::ojson::parse(text, nullptr, false)
                                                      : common::ojson(common::ojson::value_t::discarded);
        auto cmd = msg.is_object() ? msg.find("command") : msg.end();
        if (msg.is_discarded() || !msg.is_object() || cmd == msg.end() || !cmd->is_string()) {
            failure = "malformed IPC message";
        } else {
            command = cmd->get<std::string>();
            if (auto a = msg.find("args"); a != msg.end() && a->is_string()) {
                args = common::ojson::parse(a->get<std::string>(), nullptr, false);
                if (args.is_discarded()) failure = "malformed IPC arguments";
                if (args.is_null()) args = common::ojson::object();
            }
        }
    }
    IpcResponder responder(std::move(deliver), command);
    if (!failure.empty()) {
        common::log::warn(kLogTarget, "window `{}`: IPC call refused: {}", w->label_, failure);
        responder.error(failure);
        return TRUE;
    }
    if (w->impl_->host.ipc) w->impl_->host.ipc(IpcRequest{std::move(command), std::move(args), w->label_, responder});
    return TRUE;
}

// The GTK window of one of ours, for dialogs over it (none for no window).
GtkWindow* gtk_window_of(NativeWindow* window) {
    auto* ours = dynamic_cast<GtkNativeWindow*>(window);
    return ours ? ours->gtk_window() : nullptr;
}

// ---- back end ----------------------------------------------------------------------------------

WebKitWebContext* GtkBackend::Impl::web_context_for(const std::optional<fs::path>& dir) {
    const std::string key = dir ? dir->string() : std::string();
    if (auto it = web_contexts.find(key); it != web_contexts.end()) return it->second;
    WebKitWebContext* ctx = nullptr;
    if (dir) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const std::string data = (*dir / "data").string(), cache = (*dir / "cache").string();
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                            "base-cache-directory", cache.c_str(), nullptr);
        ctx = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
#pragma GCC diagnostic pop
    } else {
        ctx = webkit_web_context_new();
    }
    const std::string scheme(kPageScheme);
    webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), &serve_asset,
                                           new std::shared_ptr<const AssetProvider>(context.assets), &free_assets);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), scheme.c_str());
    register_asset_scheme(ctx, [folder = asset_folder] { return *folder; });
    web_contexts.emplace(key, ctx);
    return ctx;
}

void GtkBackend::Impl::load_waiting_pages() {
    const auto list = windows;
    for (auto* w : list)
        if (std::find(windows.begin(), windows.end(), w) != windows.end()) w->load_page_unless_process_busy();
}

WebKitWebView* GtkBackend::Impl::web_view_to_share(WebKitWebContext* ctx) const {
    for (const auto* w : windows)
        if (WebKitWebView* view = w->web_view_of(ctx)) return view;
    return nullptr;
}

void GtkBackend::Impl::theme_maybe_changed() {
    const Theme now = current_theme();
    if (now == theme) return;
    theme = now;
    const auto list = windows;
    for (auto* w : list) {
        if (std::find(windows.begin(), windows.end(), w) == windows.end()) continue;
        WindowEvent e;
        e.kind = WindowEvent::Kind::ThemeChanged;
        e.theme = now;
        w->dispatch(e);
    }
}

void GtkBackend::Impl::compositing_changed() {
    const auto list = windows;
    for (auto* w : list)
        if (std::find(windows.begin(), windows.end(), w) != windows.end()) (void)w->cut_to_drawn_area();
}

void GtkBackend::Impl::redraw_shown_windows() {
    for (auto* w : windows) w->redraw();
}

void GtkBackend::Impl::redraw_after_unmap() {
    redraw_shown_windows();
    auto* later = new std::weak_ptr<Impl>(weak_from_this());
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kRedrawAfterUnmapMs,
        [](gpointer data) -> gboolean {
            if (auto impl = static_cast<std::weak_ptr<Impl>*>(data)->lock()) impl->redraw_shown_windows();
            return G_SOURCE_REMOVE;
        },
        later, [](gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); });
}

namespace {
void on_theme_setting(GObject*, GParamSpec*, gpointer impl) {
    static_cast<GtkBackend::Impl*>(impl)->theme_maybe_changed();
}
void on_composited_changed(GdkScreen*, gpointer impl) { static_cast<GtkBackend::Impl*>(impl)->compositing_changed(); }
} // namespace

GtkBackend::GtkBackend() : impl_(std::make_shared<Impl>()) {}

GtkBackend::~GtkBackend() {
    if (GtkSettings* s = impl_->initialised ? gtk_settings_get_default() : nullptr)
        g_signal_handlers_disconnect_by_data(s, impl_.get());
    if (GdkScreen* screen = impl_->initialised ? gdk_screen_get_default() : nullptr)
        g_signal_handlers_disconnect_by_data(screen, impl_.get());
}

// Every window's icon unless it sets its own; the pixels stay in the program's data.
static void set_default_window_icon(const Icon& icon) {
    if (icon.rgba.size() != std::size_t(icon.width) * icon.height * 4 || icon.width == 0) return;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                 int(icon.height), int(icon.width * 4), nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
}

common::Status GtkBackend::init(const Context& context, BackendHost host) {
    impl_->context = context;
    impl_->host = std::move(host);
    if (!context.config.main_binary_name.empty()) g_set_prgname(context.config.main_binary_name.c_str());
    if (!context.config.product_name.empty()) g_set_application_name(context.config.product_name.c_str());
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return common::err("failed to initialize GTK: cannot open the display");
    impl_->initialised = true;
    set_default_window_icon(context.default_window_icon);
    impl_->theme = current_theme();
    if (GtkSettings* s = gtk_settings_get_default()) {
        g_signal_connect(s, "notify::gtk-theme-name", G_CALLBACK(&on_theme_setting), impl_.get());
        g_signal_connect(s, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(&on_theme_setting), impl_.get());
    }
    if (GdkScreen* screen = gdk_screen_get_default())
        g_signal_connect(screen, "composited-changed", G_CALLBACK(&on_composited_changed), impl_.get());
    return {};
}

void GtkBackend::run(std::function<void()> on_ready) {
    post_task(std::move(on_ready));
    gtk_main();
}

void GtkBackend::quit() {
    if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkBackend::post(std::function<void()> task) { post_task(std::move(task)); }

common::Result<std::unique_ptr<NativeWindow>> GtkBackend::create_window(const WindowConfig& config) {
    if (!impl_->initialised) return common::err("the display is not open");
    return std::unique_ptr<NativeWindow>(std::make_unique<GtkNativeWindow>(impl_, config));
}

common::Result<std::vector<Monitor>> GtkBackend::monitors() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return common::err("no display");
    std::vector<Monitor> out;
    const int n = gdk_display_get_n_monitors(d);
    for (int i = 0; i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(d, i);
        GdkRectangle geo{}, work{};
        gdk_monitor_get_geometry(m, &geo);
        gdk_monitor_get_workarea(m, &work);
        const char* model = gdk_monitor_get_model(m);
        out.push_back(Monitor{model && *model ? model : fmt::format("monitor-{}", i),
                              {double(geo.x), double(geo.y)},
                              {double(geo.width), double(geo.height)},
                              {double(work.x), double(work.y)},
                              {double(work.width), double(work.height)},
                              double(gdk_monitor_get_scale_factor(m)),
                              bool(gdk_monitor_is_primary(m))});
    }
    return out;
}

common::Result<LogicalPosition> GtkBackend::cursor_position() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return common::err("no display");
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
    if (!pointer) return common::err("no pointer");
    double x = 0, y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    return LogicalPosition{x, y};
}

common::Result<std::unique_ptr<NativeTray>> GtkBackend::create_tray(const TrayConfig& config) {
    if (!impl_->initialised) return common::err("the display is not open");
    return make_gtk_tray(config);
}

void GtkBackend::set_asset_folder(std::optional<std::filesystem::path> folder) { *impl_->asset_folder = std::move(folder); }

void GtkBackend::ask(NativeWindow* parent, const AskDialog& dialog, std::function<void(common::Result<bool>)> done) {
    if (!impl_->initialised) return done(common::err("the display is not open"));
    GtkMessageType type = GTK_MESSAGE_QUESTION;
    if (dialog.kind == AskDialog::Kind::Warning) type = GTK_MESSAGE_WARNING;
    if (dialog.kind == AskDialog::Kind::Error) type = GTK_MESSAGE_ERROR;
    GtkWidget* widget = gtk_message_dialog_new(gtk_window_of(parent), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               type, GTK_BUTTONS_NONE, "%s", dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.cancel_label.c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.ok_label.c_str(), GTK_RESPONSE_YES);
    // The question comes before something is destroyed (a model's folder, a phrase): Return and
    // Space answer No, and Yes is one Tab away.
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_NO);
    using Done = std::function<void(common::Result<bool>)>;
    g_signal_connect_data(widget, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                              auto* finish = static_cast<Done*>(data);
                              Done callback = std::move(*finish);
                              *finish = nullptr;
                              gtk_widget_destroy(GTK_WIDGET(d)); // frees `data`
                              if (callback) callback(response == GTK_RESPONSE_YES);
                          }),
                          new Done(std::move(done)),
                          +[](gpointer data, GClosure*) {
                              // A dialog destroyed unanswered (with its window) counts as dismissed.
                              auto* finish = static_cast<Done*>(data);
                              if (*finish) (*finish)(false);
                              delete finish;
                          },
                          GConnectFlags(0));
    gtk_widget_show(widget);
}

void GtkBackend::show_fatal_error(const std::string& title, const std::string& message) {
    if (!impl_->initialised) {
        // The start ended before the application was built: the display is opened for the dialog.
        gdk_set_allowed_backends("x11");
        if (!gtk_init_check(nullptr, nullptr)) return;
    }
    GtkWidget* widget = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                               title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
    gtk_dialog_run(GTK_DIALOG(widget));
    gtk_widget_destroy(widget);
    while (gtk_events_pending()) gtk_main_iteration();
}

void GtkBackend::pick_file(NativeWindow* parent, const std::string& title, const std::vector<FileDialogFilter>& filters,
                           PickFileDone done) {
    if (!impl_->initialised) return done(common::err("the display is not open"));
    // GTK's own chooser: the desktop-portal variant (GtkFileChooserNative) showed no dialog at all
    // on a desktop without a portal.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), gtk_window_of(parent), GTK_FILE_CHOOSER_ACTION_OPEN,
                                                    "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter); // the chooser takes the filter
    }
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                              auto* finish = static_cast<PickFileDone*>(data);
                              PickFileDone callback = std::move(*finish);
                              *finish = nullptr;
                              common::Result<std::optional<fs::path>> answer = std::optional<fs::path>{};
                              if (response == GTK_RESPONSE_ACCEPT) {
                                  char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                                  if (name) answer = std::optional<fs::path>(name);
                                  else answer = common::err("the chosen file is not a local file");
                                  g_free(name);
                              }
                              gtk_widget_destroy(GTK_WIDGET(d)); // frees `data`
                              if (callback) callback(std::move(answer));
                          }),
                          new PickFileDone(std::move(done)),
                          +[](gpointer data, GClosure*) {
                              // A dialog destroyed unanswered (with its window) counts as cancelled.
                              auto* finish = static_cast<PickFileDone*>(data);
                              if (*finish) (*finish)(std::optional<fs::path>{});
                              delete finish;
                          },
                          GConnectFlags(0));
    gtk_widget_show(dialog);
}

} // namespace corvane::shell

// The module's one entry point, found by load_gtk_backend().
extern "C" __attribute__((visibility("default"))) corvane::shell::Backend* vemtra_create_gtk_backend() {
    return new corvane::shell::GtkBackend();
}
