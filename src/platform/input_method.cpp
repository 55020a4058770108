#include "platform/input_method.h"

#include "common/log.h"

#include <dbus/dbus.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace corvane::platform {
namespace {

constexpr int kAnswerLimitMs = 500;

struct CloseConnection {
    void operator()(DBusConnection* c) const {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
using Connection = std::unique_ptr<DBusConnection, CloseConnection>;
struct UnrefMessage {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, UnrefMessage>;

// What a framework answered.
enum class Engine { Absent, Plain, Converting };

// The reply to a method call (none starts the service it is for), within the limit; null when
// none came: `failed` says whether an error came back (else no answer at all).
Message call(DBusConnection* c, Message request, bool* failed = nullptr) {
    if (!request) return nullptr;
    dbus_message_set_auto_start(request.get(), FALSE);
    DBusError e;
    dbus_error_init(&e);
    Message reply(dbus_connection_send_with_reply_and_block(c, request.get(), kAnswerLimitMs, &e));
    if (failed) *failed = !reply && dbus_error_is_set(&e) && !dbus_error_has_name(&e, DBUS_ERROR_NO_REPLY) &&
                          !dbus_error_has_name(&e, DBUS_ERROR_TIMEOUT);
    dbus_error_free(&e);
    return reply;
}

Message method(const char* to, const char* path, const char* iface, const char* name) {
    return Message(dbus_message_new_method_call(to, path, iface, name));
}

// A private connection to the bus at the address, its hello answered within the limit; null when
// there is none.
Connection connect(const std::string& address) {
    DBusError e;
    dbus_error_init(&e);
    Connection c(dbus_connection_open_private(address.c_str(), &e));
    dbus_error_free(&e);
    if (!c) return nullptr;
    dbus_connection_set_exit_on_disconnect(c.get(), FALSE);
    auto reply = call(c.get(), method(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"));
    const char* name = nullptr;
    if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) return nullptr;
    dbus_bus_set_unique_name(c.get(), name);
    return c;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The session bus's address as libdbus finds it: DBUS_SESSION_BUS_ADDRESS, else the user bus in
// XDG_RUNTIME_DIR.
std::optional<std::string> session_bus_address() {
    if (auto a = env("DBUS_SESSION_BUS_ADDRESS"); !a.empty()) return a;
    const auto runtime = env("XDG_RUNTIME_DIR");
    std::error_code ec;
    if (runtime.empty() || !std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec)) return std::nullopt;
    return "unix:path=" + runtime + "/bus";
}

// The first line of the file, or "".
std::string first_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The file the IBus daemon of the display writes its address in.
std::optional<std::filesystem::path> default_ibus_address_file(std::string_view display) {
    auto config = env("XDG_CONFIG_HOME");
    if (config.empty()) {
        const auto home = env("HOME");
        if (home.empty()) return std::nullopt;
        config = home + "/.config";
    }
    auto machine = first_line("/var/lib/dbus/machine-id");
    if (machine.empty()) machine = first_line("/etc/machine-id");
    return ibus_address_file(config, machine, display);
}

// IBus's bus: IBUS_ADDRESS, else the address in its daemon's file (IBUS_ADDRESS_FILE, else the
// display's) while that daemon runs.
std::optional<std::string> ibus_address(std::string_view display) {
    if (auto a = env("IBUS_ADDRESS"); !a.empty()) return a;
    std::optional<std::filesystem::path> file;
    if (auto f = env("IBUS_ADDRESS_FILE"); !f.empty()) file = f;
    else file = default_ibus_address_file(display);
    if (!file) return std::nullopt;
    std::ifstream in(*file);
    std::string line, address;
    long pid = 0;
    while (std::getline(in, line)) {
        if (line.starts_with("IBUS_ADDRESS=")) address = line.substr(13);
        else if (line.starts_with("IBUS_DAEMON_PID=")) pid = std::strtol(line.c_str() + 16, nullptr, 10);
    }
    // A daemon that ended leaves its file.
    if (address.empty() || pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno != EPERM)) return std::nullopt;
    return address;
}

// The engine's name in an IBus engine description, the value of a property: v(s a{sv} s name ...).
std::optional<std::string> engine_name(DBusMessage* reply) {
    DBusMessageIter it, inner;
    if (!dbus_message_iter_init(reply, &it)) return std::nullopt;
    while (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
        dbus_message_iter_recurse(&it, &inner);
        it = inner;
    }
    if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRUCT) return std::nullopt;
    dbus_message_iter_recurse(&it, &inner);
    for (int field = 0; field < 2; ++field)
        if (!dbus_message_iter_next(&inner)) return std::nullopt;
    if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_STRING) return std::nullopt;
    const char* name = nullptr;
    dbus_message_iter_get_basic(&inner, &name);
    return name ? std::optional<std::string>(name) : std::nullopt;
}

// IBus's global engine: the engine of every window that hands IBus its keys.
Engine ask_ibus(std::string_view display) {
    const auto address = ibus_address(display);
    if (!address) return Engine::Absent;
    auto c = connect(*address);
    if (!c) {
        common::log::warn(kLogTarget, "IBus runs and its bus did not answer; typed text is taken for converted");
        return Engine::Converting;
    }
    auto request = method("org.freedesktop.IBus", "/org/freedesktop/IBus", DBUS_INTERFACE_PROPERTIES, "Get");
    const char* iface = "org.freedesktop.IBus";
    const char* property = "GlobalEngine";
    if (!request || !dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &property,
                                              DBUS_TYPE_INVALID))
        return Engine::Converting;
    bool failed = false;
    auto reply = call(c.get(), std::move(request), &failed);
    // An error is no engine yet (none was chosen since the daemon started).
    if (!reply) {
        if (failed) return Engine::Plain;
        common::log::warn(kLogTarget, "IBus did not tell its engine in time; typed text is taken for converted");
        return Engine::Converting;
    }
    const auto name = engine_name(reply.get());
    if (!name) return Engine::Converting;
    common::log::debug(kLogTarget, "IBus's engine is '{}'", *name);
    return ibus_engine_converts(*name) ? Engine::Converting : Engine::Plain;
}

// Fcitx 5's input method for the window that has the focus.
Engine ask_fcitx() {
    const auto address = session_bus_address();
    if (!address) return Engine::Absent;
    auto c = connect(*address);
    if (!c) return Engine::Absent;
    constexpr const char* kName = "org.fcitx.Fcitx5";
    auto has_owner = method(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "NameHasOwner");
    if (!has_owner || !dbus_message_append_args(has_owner.get(), DBUS_TYPE_STRING, &kName, DBUS_TYPE_INVALID))
        return Engine::Absent;
    auto owned = call(c.get(), std::move(has_owner));
    dbus_bool_t runs = FALSE;
    if (!owned || !dbus_message_get_args(owned.get(), nullptr, DBUS_TYPE_BOOLEAN, &runs, DBUS_TYPE_INVALID) || !runs)
        return Engine::Absent;
    auto reply = call(c.get(), method(kName, "/controller", "org.fcitx.Fcitx.Controller1", "CurrentInputMethod"));
    const char* name = nullptr;
    if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) || !name) {
        common::log::warn(kLogTarget, "Fcitx did not tell its input method in time; typed text is taken for converted");
        return Engine::Converting;
    }
    common::log::debug(kLogTarget, "Fcitx's input method for the focused window is '{}'", name);
    return fcitx_input_method_converts(name) ? Engine::Converting : Engine::Plain;
}

class SessionInputMethod final : public InputMethod {
public:
    explicit SessionInputMethod(std::string display) : display_(display.empty() ? env("DISPLAY") : std::move(display)) {}
    bool converts_typing() override { return ask_ibus(display_) == Engine::Converting || ask_fcitx() == Engine::Converting; }

private:
    const std::string display_;
};

} // namespace

bool ibus_engine_converts(std::string_view engine) { return !engine.empty() && !engine.starts_with("xkb:"); }

bool fcitx_input_method_converts(std::string_view input_method) {
    return !input_method.empty() && !input_method.starts_with("keyboard-");
}

std::optional<std::filesystem::path> ibus_address_file(const std::filesystem::path& config_dir, std::string_view machine_id,
                                                       std::string_view display) {
    if (machine_id.empty()) return std::nullopt;
    // As IBus reads DISPLAY: the host before the colon, the number after it up to the screen's dot.
    const auto colon = display.find(':');
    std::string_view host = display.substr(0, colon), number = "0";
    if (colon != std::string_view::npos) number = display.substr(colon + 1).substr(0, display.substr(colon + 1).find('.'));
    if (host.empty()) host = "unix";
    return config_dir / "ibus" / "bus" / (std::string(machine_id) + "-" + std::string(host) + "-" + std::string(number));
}

std::shared_ptr<InputMethod> session_input_method(std::string display) {
    return std::make_shared<SessionInputMethod>(std::move(display));
}

} // namespace corvane::platform
