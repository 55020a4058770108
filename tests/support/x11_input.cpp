#include "support/x11_input.h"

#include "platform/x11/xtest_device.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

#include <algorithm>
#include <map>
#include <atomic>
#include <chrono>
#include <sstream>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace test_support {

int xdotool(const std::string& display, const std::vector<std::string>& args) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_text.emplace_back(*e);
    env_text.push_back("DISPLAY=" + display);
    std::vector<char*> envp, argv;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "xdotool", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start xdotool");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            throw std::runtime_error("xdotool did not end");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

struct XtestKeyLog::Impl {
    Display* d = nullptr;
    int opcode = 0, xtest = 0;
    std::vector<std::pair<unsigned, bool>> keys;
};

XtestKeyLog::XtestKeyLog(const std::string& display) : impl_(std::make_unique<Impl>()) {
    auto& m = *impl_;
    m.d = XOpenDisplay(display.c_str());
    if (!m.d) throw std::runtime_error("cannot open display " + display);
    int event = 0, error = 0;
    XQueryExtension(m.d, "XInputExtension", &m.opcode, &event, &error);
    m.xtest = corvane::platform::x11::XTestDevices::query(m.d).keyboard();
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask{XIAllDevices, sizeof bits, bits};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISelectEvents(m.d, DefaultRootWindow(m.d), &mask, 1);
    XSync(m.d, False);
}

XtestKeyLog::~XtestKeyLog() { XCloseDisplay(impl_->d); }

std::vector<std::pair<unsigned, bool>> XtestKeyLog::keys() {
    auto& m = *impl_;
    XSync(m.d, False);
    while (XPending(m.d) > 0) {
        XEvent e;
        XNextEvent(m.d, &e);
        if (e.xcookie.type != GenericEvent || e.xcookie.extension != m.opcode || !XGetEventData(m.d, &e.xcookie)) continue;
        const auto* raw = static_cast<const XIRawEvent*>(e.xcookie.data);
        if (raw->deviceid == m.xtest) m.keys.emplace_back(unsigned(raw->detail), e.xcookie.evtype == XI_RawKeyPress);
        XFreeEventData(m.d, &e.xcookie);
    }
    return m.keys;
}

unsigned XtestKeyLog::keycode(unsigned long keysym) const { return XKeysymToKeycode(impl_->d, KeySym(keysym)); }

std::vector<KeyDown> keys_down_on_keyboards(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) throw std::runtime_error("cannot open display " + display);
    int count = 0;
    std::vector<std::pair<int, std::string>> keyboards;
    XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
    for (int i = 0; i < count; ++i)
        if (devices[i].use == XISlaveKeyboard) keyboards.emplace_back(devices[i].deviceid, devices[i].name);
    if (devices) XIFreeDeviceInfo(devices);
    std::vector<KeyDown> down;
    char core[32] = {};
    XQueryKeymap(d, core);
    for (unsigned code = 8; code < 256; ++code)
        if (core[code / 8] & (1 << (code % 8))) {
            const KeySym sym = XkbKeycodeToKeysym(d, KeyCode(code), 0, 0);
            const char* name = sym ? XKeysymToString(sym) : nullptr;
            down.push_back({"core keyboard", name ? name : "keycode " + std::to_string(code)});
        }
    for (const auto& [id, device_name] : keyboards) {
        XDevice* device = XOpenDevice(d, static_cast<XID>(id));
        XDeviceState* state = device ? XQueryDeviceState(d, device) : nullptr;
        if (!state) {
            if (device) XCloseDevice(d, device);
            XCloseDisplay(d);
            throw std::runtime_error("the keyboard " + device_name + " cannot be asked");
        }
        auto* cls = state->data;
        for (int i = 0; i < state->num_classes; ++i) {
            if (cls->c_class == KeyClass) {
                const auto* keys = reinterpret_cast<XKeyStatus*>(cls);
                for (unsigned code = 8; code < 256; ++code)
                    if (keys->keys[code / 8] & (1 << (code % 8))) {
                        const KeySym sym = XkbKeycodeToKeysym(d, KeyCode(code), 0, 0);
                        const char* name = sym ? XKeysymToString(sym) : nullptr;
                        down.push_back({device_name, name ? name : "keycode " + std::to_string(code)});
                    }
            }
            cls = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(cls) + cls->length);
        }
        XFreeDeviceState(state);
        XCloseDevice(d, device);
    }
    XCloseDisplay(d);
    return down;
}

void PrintTo(const KeyDown& key, std::ostream* out) { *out << key.key << " on " << key.device; }

std::vector<std::string> xtest_keyboard_keys_down(const std::string& display) {
    std::vector<std::string> down;
    for (auto& key : keys_down_on_keyboards(display))
        if (key.device.find("XTEST") != std::string::npos) down.push_back(std::move(key.key));
    return down;
}

namespace {
std::atomic<int> g_windows{0};

std::vector<std::string> split_combination(const std::string& combination) {
    std::vector<std::string> keys;
    for (std::size_t start = 0;;) {
        const auto plus = combination.find('+', start);
        keys.push_back(combination.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
        if (plus == std::string::npos) return keys;
        start = plus + 1;
    }
}

KeySym keysym_of(const std::string& name) {
    static const std::map<std::string, std::string> modifiers = {
        {"ctrl", "Control_L"}, {"control", "Control_L"}, {"shift", "Shift_L"}, {"alt", "Alt_L"}, {"super", "Super_L"}};
    auto it = modifiers.find(name);
    const KeySym sym = XStringToKeysym(it != modifiers.end() ? it->second.c_str() : name.c_str());
    if (sym == NoSymbol) throw std::runtime_error("no key named " + name);
    return sym;
}

} // namespace

struct UserKeyboard::Impl {
    Display* display = nullptr;
    XDevice* device = nullptr;

    unsigned keycode(KeySym sym) const {
        const KeyCode code = XKeysymToKeycode(display, sym);
        if (!code) throw std::runtime_error(std::string("no key types ") + XKeysymToString(sym));
        return code;
    }
    void send(unsigned code, bool press) {
        XTestFakeDeviceKeyEvent(display, device, code, press ? True : False, nullptr, 0, CurrentTime);
        XSync(display, False);
    }
    std::vector<unsigned> codes(const std::string& combination) const {
        std::vector<unsigned> out;
        for (const auto& name : split_combination(combination)) out.push_back(keycode(keysym_of(name)));
        return out;
    }
};

UserKeyboard::UserKeyboard(const std::string& display) : impl_(std::make_unique<Impl>()) {
    impl_->display = XOpenDisplay(display.c_str());
    if (!impl_->display) throw std::runtime_error("cannot open display " + display);
    int count = 0, id = 0;
    XIDeviceInfo* devices = XIQueryDevice(impl_->display, XIAllDevices, &count);
    for (int i = 0; i < count && !id; ++i)
        if (devices[i].use == XISlaveKeyboard && !std::strstr(devices[i].name, "XTEST")) id = devices[i].deviceid;
    if (devices) XIFreeDeviceInfo(devices);
    if (id) impl_->device = XOpenDevice(impl_->display, static_cast<XID>(id));
    if (!impl_->device) {
        XCloseDisplay(impl_->display);
        throw std::runtime_error("the server's keyboard device cannot be opened");
    }
}

UserKeyboard::~UserKeyboard() {
    XCloseDevice(impl_->display, impl_->device);
    XCloseDisplay(impl_->display);
}

void UserKeyboard::key(const std::string& combination) {
    key_down(combination);
    key_up(combination);
}

void UserKeyboard::key_down(const std::string& combination) {
    for (unsigned code : impl_->codes(combination)) impl_->send(code, true);
}

void UserKeyboard::key_up(const std::string& combination) {
    const auto codes = impl_->codes(combination);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) impl_->send(*it, false);
}

void UserKeyboard::type(const std::string& text) {
    const unsigned shift = impl_->keycode(XK_Shift_L);
    for (const unsigned char c : text) {
        const KeySym sym = c;
        const unsigned code = impl_->keycode(sym);
        const bool shifted = XkbKeycodeToKeysym(impl_->display, static_cast<KeyCode>(code), 0, 0) != sym;
        if (shifted) impl_->send(shift, true);
        impl_->send(code, true);
        impl_->send(code, false);
        if (shifted) impl_->send(shift, false);
    }
}

EntryWindow::EntryWindow(const std::string& display)
    : display_(display), title_("vemtra-entry-" + std::to_string(::getpid()) + "-" + std::to_string(g_windows++)) {
    const std::string& title = title_;
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{(binary_dir() / "tests" / "gtk_entry_window").string(), title},
        std::map<std::string, std::optional<std::string>>{{"DISPLAY", display}, {"NO_AT_BRIDGE", "1"}, {"GDK_BACKEND", "x11"}},
        dir_.path());
    if (!eventually([&] { return has_line("ready"); }, std::chrono::seconds(30)))
        throw std::runtime_error("the entry window did not show: " + process_->err());
    // Under a window manager the window may not be managed yet when it is first asked for.
    if (!eventually([&] { return xdotool(display, {"search", "--sync", "--name", title, "windowfocus", "--sync"}) == 0; },
                    std::chrono::seconds(30)))
        throw std::runtime_error("the entry window could not be focused");
}

std::vector<std::string> EntryWindow::lines() const {
    std::vector<std::string> out;
    std::istringstream in(process_->out());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool EntryWindow::has_line(const std::string& line) const {
    const auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
}

std::string EntryWindow::text() const {
    std::string text;
    for (const auto& line : lines())
        if (line.starts_with("text ")) text = line.substr(5);
    return text;
}

void EntryWindow::focus() {
    if (xdotool(display_, {"search", "--name", title_, "windowactivate", "--sync"}) != 0)
        throw std::runtime_error("the entry window could not be activated");
}

void EntryWindow::close() {
    ::kill(process_->pid(), SIGTERM);
    if (!process_->wait(std::chrono::seconds(10))) throw std::runtime_error("the entry window did not close");
}

} // namespace test_support
