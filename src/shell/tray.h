#pragma once
// The notification-area icon of the application with its menu. The menu is a plain model (items,
// check items, separators, submenus) that the back end renders; a click on an item reaches the
// application as the item's id, on the main thread. Tray is the handle other threads use: its
// changes run at once on the main thread and are posted there, in order and without waiting, from
// any other thread.
#include "common/result.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::shell {

class App;

struct TrayMenuItem {
    enum class Kind { Item, Check, Separator, Submenu };
    Kind kind = Kind::Item;
    std::string id; // what a click reports (separators have none)
    std::string text;
    bool enabled = true;
    bool checked = false;        // Check items
    std::string accelerator;     // shown beside the text only ("Ctrl+Q"); never a global shortcut
    std::vector<TrayMenuItem> children; // Submenu items
    bool operator==(const TrayMenuItem&) const = default;
};
using TrayMenu = std::vector<TrayMenuItem>;

struct TrayConfig {
    std::string id;             // the indicator's name on the desktop
    std::filesystem::path icon; // a PNG file
    std::string tooltip;
    // The clicked item's id, on the main thread.
    std::function<void(const std::string& id)> on_menu_event;
};

// The back end's icon. Every call is made on the main thread; a failed call leaves what the icon
// showed before.
class NativeTray {
public:
    virtual ~NativeTray() = default;
    // Reads and decodes the PNG file; an error when it cannot.
    virtual common::Status set_icon(const std::filesystem::path& png) = 0;
    virtual common::Status set_menu(const TrayMenu& menu) = 0;
    virtual common::Status set_tooltip(const std::string& text) = 0;
    virtual common::Status set_visible(bool visible) = 0;
    // Whether the user sees the icon: it is visible and the desktop has a notification area that
    // shows it (a StatusNotifierWatcher on the session bus, or an X11 system tray).
    virtual bool shown_on_desktop() = 0;
    // The menu as the desktop shows it now, read back from what was rendered (for checks).
    virtual TrayMenu rendered_menu() = 0;
    // Clicks the rendered item with this id, as the user would; false when there is none.
    virtual bool activate(const std::string& id) = 0;
};

class Tray : public std::enable_shared_from_this<Tray> {
public:
    Tray(std::weak_ptr<App> app, std::unique_ptr<NativeTray> native);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Called on the main thread with the outcome of the change (done = nothing to report).
    using Done = std::function<void(const common::Status&)>;
    void set_icon(std::filesystem::path png, Done done = {});
    void set_menu(TrayMenu menu, Done done = {});
    void set_tooltip(std::string text, Done done = {});
    void set_visible(bool visible, Done done = {});

    // Queries, answered by the main thread.
    common::Result<bool> shown_on_desktop();
    common::Result<TrayMenu> rendered_menu();
    common::Result<bool> activate(std::string id);

private:
    template <class F>
    void change(F f, Done done);

    std::weak_ptr<App> app_;
    std::unique_ptr<NativeTray> native_; // touched on the main thread only
    std::optional<TrayMenu> shown_menu_;  // main thread only: the menu last set on native_
};

} // namespace corvane::shell
