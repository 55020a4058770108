#include "platform/atspi_automation.h"

#include "common/log.h"

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>

#include <fmt/core.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace corvane::platform {
namespace {

constexpr int kCallTimeoutMs = 1000;
constexpr int kMaxNodes = 20000;

constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// A message reference, unreferenced when it goes.
class Message {
public:
    explicit Message(DBusMessage* m = nullptr) : m_(m) {}
    Message(Message&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Message& operator=(Message&& o) noexcept {
        if (this != &o) {
            reset();
            m_ = std::exchange(o.m_, nullptr);
        }
        return *this;
    }
    ~Message() { reset(); }
    DBusMessage* get() const { return m_; }
    explicit operator bool() const { return m_ != nullptr; }

private:
    void reset() {
        if (m_) dbus_message_unref(m_);
        m_ = nullptr;
    }
    DBusMessage* m_;
};

// An object of the accessibility bus: the bus name of its application and its path.
struct Node {
    std::string bus;
    std::string path;
};

struct Arg {
    int type;
    const void* value;
};

// One private connection to a bus, owned by the thread that opened it: nothing else in the
// process (the in-process accessibility bridge of the program's own windows among them) reads
// from it or writes to it.
class Bus {
public:
    explicit Bus(DBusConnection* c) : c_(c) {}
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    ~Bus() {
        dbus_connection_close(c_);
        dbus_connection_unref(c_);
    }

    // The reply to a method call, or the call's name with the error's.
    AutomationResult<Message> call(const Node& to, const char* iface, const char* method, std::initializer_list<Arg> args = {}) {
        auto msg = method_call(to, iface, method, args);
        if (!msg) return std::unexpected(msg.error());
        DBusError e;
        dbus_error_init(&e);
        Message reply(dbus_connection_send_with_reply_and_block(c_, msg->get(), kCallTimeoutMs, &e));
        if (!reply) {
            auto failure = automation_failed(fmt::format("{}: {}", method, e.name ? e.name : "no reply"));
            dbus_error_free(&e);
            return std::unexpected(std::move(failure));
        }
        return reply;
    }

    // Sends a method call without asking for its reply.
    AutomationResult<void> send(const Node& to, const char* iface, const char* method, std::initializer_list<Arg> args) {
        auto msg = method_call(to, iface, method, args);
        if (!msg) return std::unexpected(msg.error());
        dbus_message_set_no_reply(msg->get(), TRUE);
        if (!dbus_connection_send(c_, msg->get(), nullptr)) return std::unexpected(automation_failed(fmt::format("{}: out of memory", method)));
        return {};
    }

private:
    static AutomationResult<Message> method_call(const Node& to, const char* iface, const char* method, std::initializer_list<Arg> args) {
        Message msg(dbus_message_new_method_call(to.bus.c_str(), to.path.c_str(), iface, method));
        if (!msg) return std::unexpected(automation_failed(fmt::format("{}: out of memory", method)));
        for (const auto& a : args)
            if (!dbus_message_append_args(msg.get(), a.type, a.value, DBUS_TYPE_INVALID))
                return std::unexpected(automation_failed(fmt::format("{}: out of memory", method)));
        return msg;
    }

    DBusConnection* c_;
};

// Opens a private connection to the address and says hello to its bus; null on failure.
DBusConnection* open_private(const char* address) {
    DBusError e;
    dbus_error_init(&e);
    DBusConnection* c = dbus_connection_open_private(address, &e);
    if (!c) {
        dbus_error_free(&e);
        return nullptr;
    }
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    if (!dbus_bus_register(c, &e)) {
        dbus_error_free(&e);
        dbus_connection_close(c);
        dbus_connection_unref(c);
        return nullptr;
    }
    return c;
}

// The accessibility bus's address: AT_SPI_BUS_ADDRESS, or what the session bus's accessibility
// service answers (it starts the bus when none runs).
std::optional<std::string> accessibility_bus_address() {
    if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env && *env) return std::string(env);
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!session || !*session) return std::nullopt;
    DBusConnection* c = open_private(session);
    if (!c) return std::nullopt;
    Bus bus(c);
    auto reply = bus.call({"org.a11y.Bus", "/org/a11y/bus"}, "org.a11y.Bus", "GetAddress");
    if (!reply) return std::nullopt;
    const char* address = nullptr;
    if (!dbus_message_get_args(reply->get(), nullptr, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID) || !address)
        return std::nullopt;
    return std::string(address);
}

// Reads a reply of signature a(so): the children of a node.
std::vector<Node> read_nodes(DBusMessage* reply) {
    std::vector<Node> out;
    DBusMessageIter it, array, entry;
    if (!dbus_message_iter_init(reply, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return out;
    dbus_message_iter_recurse(&it, &array);
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT) {
        dbus_message_iter_recurse(&array, &entry);
        const char* name = nullptr;
        const char* path = nullptr;
        if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(&entry, &name);
        dbus_message_iter_next(&entry);
        if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_OBJECT_PATH) dbus_message_iter_get_basic(&entry, &path);
        if (name && path && *name) out.push_back({name, path});
        dbus_message_iter_next(&array);
    }
    return out;
}

std::vector<Node> children(Bus& bus, const Node& node) {
    auto reply = bus.call(node, kAccessible, "GetChildren");
    return reply ? read_nodes(reply->get()) : std::vector<Node>{};
}

// Whether the node has the state; nothing when its states cannot be read.
std::optional<bool> state_of(Bus& bus, const Node& node, AtspiStateType state) {
    auto reply = bus.call(node, kAccessible, "GetState");
    if (!reply) return std::nullopt;
    DBusMessageIter it, array;
    if (!dbus_message_iter_init(reply->get(), &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
        return std::nullopt;
    dbus_message_iter_recurse(&it, &array);
    const int word = int(state) / 32;
    for (int i = 0; dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_UINT32; ++i, dbus_message_iter_next(&array)) {
        if (i != word) continue;
        dbus_uint32_t bits = 0;
        dbus_message_iter_get_basic(&array, &bits);
        return (bits & (1u << (int(state) % 32))) != 0;
    }
    return false;
}

bool has_state(Bus& bus, const Node& node, AtspiStateType state) { return state_of(bus, node, state).value_or(false); }

std::optional<dbus_uint32_t> role_of(Bus& bus, const Node& node) {
    auto reply = bus.call(node, kAccessible, "GetRole");
    dbus_uint32_t role = 0;
    if (!reply || !dbus_message_get_args(reply->get(), nullptr, DBUS_TYPE_UINT32, &role, DBUS_TYPE_INVALID))
        return std::nullopt;
    return role;
}

bool has_interface(Bus& bus, const Node& node, const char* iface) {
    auto reply = bus.call(node, kAccessible, "GetInterfaces");
    if (!reply) return false;
    DBusMessageIter it, array;
    if (!dbus_message_iter_init(reply->get(), &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return false;
    dbus_message_iter_recurse(&it, &array);
    for (; dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRING; dbus_message_iter_next(&array)) {
        const char* name = nullptr;
        dbus_message_iter_get_basic(&array, &name);
        if (name && std::strcmp(name, iface) == 0) return true;
    }
    return false;
}

// Depth first from node: the first accessible with the focused state.
std::optional<Node> find_focused(Bus& bus, const Node& node, int& budget) {
    if (--budget < 0) return std::nullopt;
    if (has_state(bus, node, ATSPI_STATE_FOCUSED)) return node;
    for (const auto& child : children(bus, node)) {
        if (budget <= 0) break;
        if (auto found = find_focused(bus, child, budget)) return found;
    }
    return std::nullopt;
}

// The focused accessible of the active window of any application.
std::optional<Node> focused_accessible(Bus& bus) {
    int budget = kMaxNodes;
    for (const auto& app : children(bus, {kRegistry, kRootPath}))
        for (const auto& window : children(bus, app)) {
            if (!has_state(bus, window, ATSPI_STATE_ACTIVE)) continue;
            if (auto found = find_focused(bus, window, budget)) return found;
        }
    return std::nullopt;
}

template <class T>
bool read_one(DBusMessage* reply, int type, T& out) {
    DBusError e;
    dbus_error_init(&e);
    const bool ok = dbus_message_get_args(reply, &e, type, &out, DBUS_TYPE_INVALID);
    dbus_error_free(&e);
    return ok;
}

using Range = std::optional<std::pair<std::size_t, std::size_t>>;

class FocusedText final : public AutomationText {
public:
    FocusedText(Bus& bus, Node node) : bus_(bus), node_(std::move(node)) {}

    AutomationResult<std::string> text(std::size_t start, std::size_t end) override {
        const dbus_int32_t s = dbus_int32_t(std::min<std::size_t>(start, INT32_MAX));
        const dbus_int32_t t = dbus_int32_t(std::min<std::size_t>(end, INT32_MAX));
        auto reply = bus_.call(node_, kText, "GetText", {{DBUS_TYPE_INT32, &s}, {DBUS_TYPE_INT32, &t}});
        if (!reply) return std::unexpected(reply.error());
        const char* text = nullptr;
        if (!read_one(reply->get(), DBUS_TYPE_STRING, text) || !text) return std::unexpected(automation_failed("GetText: bad reply"));
        return std::string(text);
    }

    AutomationResult<Range> selection() override {
        auto count = bus_.call(node_, kText, "GetNSelections");
        dbus_int32_t n = 0;
        if (count && read_one(count->get(), DBUS_TYPE_INT32, n) && n > 0) {
            const dbus_int32_t first = 0;
            if (auto reply = bus_.call(node_, kText, "GetSelection", {{DBUS_TYPE_INT32, &first}})) {
                dbus_int32_t s = 0, t = 0;
                if (dbus_message_get_args(reply->get(), nullptr, DBUS_TYPE_INT32, &s, DBUS_TYPE_INT32, &t, DBUS_TYPE_INVALID)) {
                    const auto a = std::size_t(std::max(0, s)), b = std::size_t(std::max(0, t));
                    if (a != b) return Range(std::pair{std::min(a, b), std::max(a, b)});
                }
            }
        }
        auto caret = caret_offset();
        if (!caret) return std::unexpected(caret.error());
        if (*caret < 0) return Range();
        return Range(std::pair{std::size_t(*caret), std::size_t(*caret)});
    }

    // What the control shows afterwards decides, not the calls' answers: GTK 4 never answers
    // AddSelection (the call would wait out its time) though it selects where nothing is selected,
    // and answers SetSelection with true where it only moves the caret to the range's end. Adding
    // a selection changes nothing where one is there already (GTK 3, GTK 4), so a selection that
    // could not be set is added once more after a call that left only the caret. The control
    // handles the calls in order: the read that follows each sees what it did.
    AutomationResult<void> select(std::size_t start, std::size_t end) override {
        const dbus_int32_t first = 0, s = dbus_int32_t(start), t = dbus_int32_t(end);
        const Range wanted(std::pair{start, end});
        auto add = [&]() -> AutomationResult<Range> {
            if (auto sent = bus_.send(node_, kText, "AddSelection", {{DBUS_TYPE_INT32, &s}, {DBUS_TYPE_INT32, &t}}); !sent)
                return std::unexpected(sent.error());
            return selection();
        };
        auto shown = add();
        if (!shown || *shown == wanted) return shown ? AutomationResult<void>() : std::unexpected(shown.error());
        (void)bus_.call(node_, kText, "SetSelection", {{DBUS_TYPE_INT32, &first}, {DBUS_TYPE_INT32, &s}, {DBUS_TYPE_INT32, &t}});
        shown = selection();
        if (shown && *shown && (*shown)->first == (*shown)->second) shown = add();
        if (!shown) return std::unexpected(shown.error());
        if (*shown == wanted) return {};
        return std::unexpected(automation_failed("Select: not selected"));
    }

private:
    // The CaretOffset property (-1: none).
    AutomationResult<dbus_int32_t> caret_offset() {
        const char* iface = kText;
        const char* name = "CaretOffset";
        auto reply = bus_.call(node_, kProperties, "Get", {{DBUS_TYPE_STRING, &iface}, {DBUS_TYPE_STRING, &name}});
        if (!reply) return std::unexpected(reply.error());
        DBusMessageIter it, variant;
        if (!dbus_message_iter_init(reply->get(), &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT)
            return std::unexpected(automation_failed("GetCaretOffset: bad reply"));
        dbus_message_iter_recurse(&it, &variant);
        if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_INT32)
            return std::unexpected(automation_failed("GetCaretOffset: bad reply"));
        dbus_int32_t caret = -1;
        dbus_message_iter_get_basic(&variant, &caret);
        return caret;
    }

    Bus& bus_;
    Node node_;
};

class AtspiConnection final : public AutomationConnection {
public:
    explicit AtspiConnection(DBusConnection* c) : bus_(c) {}
    AutomationResult<std::unique_ptr<AutomationText>> focused_text() override {
        auto node = focused_accessible(bus_);
        if (!node) return std::unexpected(automation_call_failed("GetFocusedElement", 0));
        if (!has_interface(bus_, *node, kText)) return std::unexpected(automation_unsupported());
        return std::unique_ptr<AutomationText>(std::make_unique<FocusedText>(bus_, std::move(*node)));
    }
    // A terminal (VTE's) offers its screen as text and is never editable, yet every key goes to
    // the program that runs in it: it takes text.
    AutomationResult<bool> focused_editable() override {
        auto node = focused_accessible(bus_);
        if (!node) return std::unexpected(automation_call_failed("GetFocusedElement", 0));
        if (!has_interface(bus_, *node, kText)) return std::unexpected(automation_unsupported());
        auto editable = state_of(bus_, *node, ATSPI_STATE_EDITABLE);
        if (!editable) return std::unexpected(automation_failed("GetState: no answer"));
        if (*editable) return true;
        auto role = role_of(bus_, *node);
        if (!role) return std::unexpected(automation_failed("GetRole: no answer"));
        return *role == ATSPI_ROLE_TERMINAL;
    }

private:
    Bus bus_;
};

class AtspiAutomation final : public TextAutomation {
public:
    std::unique_ptr<AutomationConnection> connect() override {
        const auto address = accessibility_bus_address();
        if (!address) return nullptr;
        DBusConnection* c = open_private(address->c_str());
        if (!c) return nullptr;
        return std::make_unique<AtspiConnection>(c);
    }
};

} // namespace

std::shared_ptr<TextAutomation> atspi_text_automation() { return std::make_shared<AtspiAutomation>(); }

} // namespace corvane::platform
