#include "webkit_pages.h"

#include "settings/settings.h"
#include "windows/overlay.h"
#include "support/child_process.h"
#include "support/program_windows.h"
#include "support/x11_input.h"

#include <cairo.h>

#include <algorithm>
#include <future>
#include <set>
#include <thread>

namespace corvane::webkit_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Picture look_at(const fs::path& png) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    Picture p;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        const auto pixel = [&](int x, int y) { return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4); };
        const std::uint32_t corner = pixel(0, 0);
        std::set<std::uint32_t> colours;
        std::size_t differing = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const auto v = pixel(x, y);
                differing += v != corner;
                colours.insert(v);
            }
        p.differing = w > 0 && h > 0 ? double(differing) / double(w * h) : 0;
        p.colours = colours.size();
    }
    cairo_surface_destroy(s);
    return p;
}

bool drawn(const Picture& p) { return p.differing >= 0.02 && p.colours >= 8; }

const std::string_view kLocator = R"JS(
const api = window.__CORVANE__;
api.listen("probe-locate", ({ payload: { selector, text } }) => {
  const match = [...document.querySelectorAll(selector)].find((e) => !text || e.textContent.trim() === text);
  const element = match?.closest("label") ?? match;
  element?.scrollIntoView({ block: "center" });
  const r = element?.getBoundingClientRect();
  const box = r && r.width > 0 ? { x: r.left, y: r.top, width: r.width, height: r.height } : null;
  void api.invoke("probe_located", { selector, text, box });
});
)JS";

void WebkitPages::SetUp() {
    SettingsStoreOptions store;
    store.key_file = data / "secret.key";
    open_settings_store(data.path(), store);
    fs::create_directories(shots);
}

void WebkitPages::TearDown() { close_settings_store(); }

void WebkitPages::run(const std::function<void(shell::App&)>& steps, std::shared_ptr<const shell::AssetProvider> assets) {
    test_support::ProgramWindows program;
    program.assets = std::move(assets);
    program.models = models;
    program.text_delivery = text_delivery;
    program.own_commands = [this](shell::App&, shell::IpcRequest& r) {
        {
            std::lock_guard lock(mu);
            calls.push_back(r.window_label + " " + r.command);
            if (r.command.starts_with("probe_")) probe_answers.push_back(r.args);
        }
        if (r.command.starts_with("probe_")) {
            r.responder.ok(nullptr);
            return true;
        }
        if (stand_in && stand_in(r)) return true;
        // The dictation itself is not running here: the cancel only has to arrive.
        if (r.command != "cancel_operation") return false;
        r.responder.ok(nullptr);
        return true;
    };
    auto code = test_support::run_program_windows(program, steps);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0) << "the steps did not finish in time";
}

bool WebkitPages::called(const std::string& window_and_command, std::size_t times, std::chrono::milliseconds limit) {
    return test_support::eventually(
        [&] {
            std::lock_guard lock(mu);
            return std::size_t(std::count(calls.begin(), calls.end(), window_and_command)) >= times;
        },
        limit);
}

std::vector<std::string> WebkitPages::calls_made() {
    std::lock_guard lock(mu);
    return calls;
}

Picture WebkitPages::snapshot_until_drawn(shell::Window& w, const std::string& name, const std::function<void()>& again) {
    const fs::path png = shots / (name + ".png");
    Picture p;
    test_support::eventually(
        [&] {
            if (again) again();
            std::promise<common::Status> done;
            w.snapshot_png(png, [&done](common::Status st) { done.set_value(std::move(st)); });
            if (!done.get_future().get()) return false;
            p = look_at(png);
            return drawn(p);
        },
        kWait);
    return p;
}

common::ojson WebkitPages::ask(shell::Window& w, std::string_view event, const common::ojson& payload,
                               const std::function<bool(const common::ojson&)>& fits, const std::function<void()>& again) {
    common::ojson found;
    test_support::eventually(
        [&] {
            if (again) again();
            {
                std::lock_guard lock(mu);
                probe_answers.clear();
            }
            w.emit(event, payload);
            // The answer comes back through the bridge; the next ask waits for it a little.
            std::this_thread::sleep_for(100ms);
            std::lock_guard lock(mu);
            for (const auto& a : probe_answers)
                if (fits(a)) found = a;
            return found.is_object();
        },
        kWait);
    return found;
}

common::ojson WebkitPages::locate(shell::Window& w, const std::string& selector, const std::string& text,
                                  const std::function<void()>& again) {
    const auto answer = ask(
        w, "probe-locate", {{"selector", selector}, {"text", text}},
        [&](const common::ojson& a) { return a.value("selector", "") == selector && a.value("text", "") == text && a["box"].is_object(); },
        again);
    return answer.is_object() ? answer["box"] : common::ojson();
}

std::optional<std::uint64_t> WebkitPages::show_overlay_drawn(shell::App& app, const std::string& snapshot) {
    auto overlay = app.get_window(kRecordingOverlayLabel);
    const auto handle = overlay ? overlay->native_handle() : common::Result<std::uint64_t>(common::err("no overlay"));
    if (!handle) {
        ADD_FAILURE() << "the recording overlay has no window: " << handle.error();
        return std::nullopt;
    }
    show_overlay(app, "recording");
    if (!test_support::eventually([&] { return session.viewable(*handle); }, kWait)) {
        ADD_FAILURE() << "the recording overlay did not show";
        return std::nullopt;
    }
    EXPECT_TRUE(drawn(snapshot_until_drawn(*overlay, snapshot, [&] { show_overlay(app, "recording"); })));
    return *handle;
}

bool WebkitPages::click(shell::Window& w, const common::ojson& box) {
    const auto window = w.native_handle();
    if (!window || !box.is_object()) return false;
    const int x = int(box["x"].get<double>() + box["width"].get<double>() / 2);
    const int y = int(box["y"].get<double>() + box["height"].get<double>() / 2);
    return test_support::xdotool(session.display(), {"mousemove", "--window", std::to_string(*window), std::to_string(x),
                                                     std::to_string(y), "click", "1"}) == 0;
}

} // namespace corvane::webkit_test
