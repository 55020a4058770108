#include "shell/backends/gtk/gtk_tray.h"

#include "shell/backends/gtk/gtk_x11.h"

#include <fmt/core.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cctype>
#include <string_view>

namespace corvane::shell {
namespace {

constexpr const char* kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";
constexpr gint kBusCallLimitMs = 1000;

// Whether a StatusNotifierWatcher owns its name on the session bus.
bool status_notifier_watcher_present() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "NameHasOwner", g_variant_new("(s)", kStatusNotifierWatcher),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusCallLimitMs, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

constexpr const char* kIdKey = "corvane-tray-id";

struct Accelerator {
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
};

// "Ctrl+Q", "Ctrl+,": modifiers, then one character.
Accelerator parse_accelerator(std::string_view text) {
    Accelerator a;
    while (true) {
        const auto plus = text.find('+', 1);
        if (plus == std::string_view::npos) break;
        const auto mod = text.substr(0, plus);
        if (mod == "Ctrl") a.mods = GdkModifierType(a.mods | GDK_CONTROL_MASK);
        else if (mod == "Shift") a.mods = GdkModifierType(a.mods | GDK_SHIFT_MASK);
        else if (mod == "Alt") a.mods = GdkModifierType(a.mods | GDK_MOD1_MASK);
        text.remove_prefix(plus + 1);
    }
    if (text.size() == 1) a.key = gdk_unicode_to_keyval(guint32(std::tolower(static_cast<unsigned char>(text[0]))));
    return a;
}

std::string format_accelerator(guint key, GdkModifierType mods) {
    if (key == 0) return {};
    std::string out;
    if (mods & GDK_CONTROL_MASK) out += "Ctrl+";
    if (mods & GDK_SHIFT_MASK) out += "Shift+";
    if (mods & GDK_MOD1_MASK) out += "Alt+";
    const guint32 c = gdk_keyval_to_unicode(key);
    if (c > 0 && c < 0x80) out += char(std::toupper(int(c)));
    return out;
}

// Reads and decodes the file as PNG (by its bytes, not by a guess of its type, which needs the
// desktop's MIME database).
common::Status decode_png(const std::filesystem::path& png) {
    gchar* bytes = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    auto failed = [&](const char* step) {
        std::string why = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return common::err(fmt::format("failed to {} the icon {}: {}", step, png.string(), why));
    };
    if (!g_file_get_contents(png.c_str(), &bytes, &size, &error)) return failed("read");
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    bool ok = loader && gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes), size, &error);
    ok = loader && gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
    ok = ok && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
    g_free(bytes);
    if (loader) g_object_unref(loader);
    if (!ok) return failed("decode");
    return {};
}

std::string item_id(GtkWidget* w) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), kIdKey));
    return id ? id : "";
}

class GtkTray final : public NativeTray {
public:
    explicit GtkTray(const TrayConfig& config) : on_event_(config.on_menu_event), tooltip_(config.tooltip) {
        indicator_ = app_indicator_new(config.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        app_indicator_set_title(indicator_, tooltip_.c_str());
        // An indicator without a menu is not shown by every desktop: start with an empty one.
        (void)set_menu({});
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }
    ~GtkTray() override {
        if (menu_) {
            gtk_widget_destroy(menu_);
            g_object_unref(menu_);
        }
        g_object_unref(indicator_);
    }

    common::Status set_icon(const std::filesystem::path& png) override {
        if (auto decoded = decode_png(png); !decoded) return decoded;
        // The indicator takes icons by name from a folder of its own.
        app_indicator_set_icon_theme_path(indicator_, png.parent_path().c_str());
        app_indicator_set_icon_full(indicator_, png.stem().c_str(), tooltip_.c_str());
        return {};
    }

    common::Status set_menu(const TrayMenu& menu) override {
        GtkWidget* fresh = gtk_menu_new();
        g_object_ref_sink(fresh);
        fill(fresh, menu);
        gtk_widget_show_all(fresh);
        app_indicator_set_menu(indicator_, GTK_MENU(fresh));
        if (menu_) {
            gtk_widget_destroy(menu_);
            g_object_unref(menu_);
        }
        menu_ = fresh;
        return {};
    }

    common::Status set_tooltip(const std::string& text) override {
        tooltip_ = text;
        app_indicator_set_title(indicator_, text.c_str());
        return {};
    }

    common::Status set_visible(bool visible) override {
        app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
        visible_ = visible;
        return {};
    }

    // The indicator is shown by a StatusNotifierWatcher, or, without one, docked into an X11 system
    // tray; with neither, nobody shows it.
    bool shown_on_desktop() override { return visible_ && (status_notifier_watcher_present() || x11_system_tray_present()); }

    TrayMenu rendered_menu() override { return menu_ ? read(menu_) : TrayMenu{}; }

    bool activate(const std::string& id) override {
        GtkWidget* item = menu_ ? find(menu_, id) : nullptr;
        if (!item || !gtk_widget_get_sensitive(item)) return false;
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
        return true;
    }

private:
    static void on_activate(GtkMenuItem* item, gpointer self) {
        auto* tray = static_cast<GtkTray*>(self);
        if (tray->on_event_) tray->on_event_(item_id(GTK_WIDGET(item)));
    }

    GtkWidget* make_item(const TrayMenuItem& model) {
        GtkWidget* w = nullptr;
        switch (model.kind) {
        case TrayMenuItem::Kind::Separator: return gtk_separator_menu_item_new();
        case TrayMenuItem::Kind::Check:
            w = gtk_check_menu_item_new_with_label(model.text.c_str());
            // Set before the handler is connected: changing the mark activates the item.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), model.checked);
            break;
        case TrayMenuItem::Kind::Item:
        case TrayMenuItem::Kind::Submenu: w = gtk_menu_item_new_with_label(model.text.c_str()); break;
        }
        g_object_set_data_full(G_OBJECT(w), kIdKey, g_strdup(model.id.c_str()), g_free);
        gtk_widget_set_sensitive(w, model.enabled);
        if (!model.accelerator.empty()) {
            const auto a = parse_accelerator(model.accelerator);
            if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(w)); label && GTK_IS_ACCEL_LABEL(label))
                gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), a.key, a.mods);
        }
        if (model.kind == TrayMenuItem::Kind::Submenu) {
            GtkWidget* sub = gtk_menu_new();
            fill(sub, model.children);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
        } else {
            g_signal_connect(w, "activate", G_CALLBACK(&GtkTray::on_activate), this);
        }
        return w;
    }

    void fill(GtkWidget* menu, const TrayMenu& model) {
        for (const auto& item : model) gtk_menu_shell_append(GTK_MENU_SHELL(menu), make_item(item));
    }

    static TrayMenu read(GtkWidget* menu) {
        TrayMenu out;
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* l = children; l; l = l->next) {
            GtkWidget* w = GTK_WIDGET(l->data);
            TrayMenuItem item;
            if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
                item.kind = TrayMenuItem::Kind::Separator;
                item.id = item_id(w);
                out.push_back(std::move(item));
                continue;
            }
            item.id = item_id(w);
            const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
            item.text = label ? label : "";
            item.enabled = gtk_widget_get_sensitive(w);
            if (GTK_IS_CHECK_MENU_ITEM(w)) {
                item.kind = TrayMenuItem::Kind::Check;
                item.checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
            }
            if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) {
                item.kind = TrayMenuItem::Kind::Submenu;
                item.children = read(sub);
            }
            if (GtkWidget* l2 = gtk_bin_get_child(GTK_BIN(w)); l2 && GTK_IS_ACCEL_LABEL(l2)) {
                guint key = 0;
                GdkModifierType mods = GdkModifierType(0);
                gtk_accel_label_get_accel(GTK_ACCEL_LABEL(l2), &key, &mods);
                item.accelerator = format_accelerator(key, mods);
            }
            out.push_back(std::move(item));
        }
        g_list_free(children);
        return out;
    }

    static GtkWidget* find(GtkWidget* menu, const std::string& id) {
        GtkWidget* found = nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* l = children; l && !found; l = l->next) {
            GtkWidget* w = GTK_WIDGET(l->data);
            if (GTK_IS_SEPARATOR_MENU_ITEM(w)) continue;
            if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) found = find(sub, id);
            else if (item_id(w) == id) found = w;
        }
        g_list_free(children);
        return found;
    }

    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::function<void(const std::string&)> on_event_;
    std::string tooltip_;
    bool visible_ = true; // the indicator starts active
};

} // namespace

common::Result<std::unique_ptr<NativeTray>> make_gtk_tray(const TrayConfig& config) {
    if (config.id.empty()) return common::err("a tray icon needs an id");
    auto tray = std::make_unique<GtkTray>(config);
    if (auto r = tray->set_icon(config.icon); !r) return common::err(r.error());
    return std::unique_ptr<NativeTray>(std::move(tray));
}

} // namespace corvane::shell
