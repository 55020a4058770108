// The main window at 680 x 570 on a desktop without a compositor (Xvfb with openbox), read from the
// screen as the user sees it, in English, German, Arabic and Japanese: the recording overlay over
// the window (its margin shows the window, never black), the phrase delete dialog for a phrase
// whose trigger is 5,000 characters long (it stays in the window with its buttons), and the
// desktop's model delete dialog, which Escape answers with Cancel. The pictures are kept in
// build/ui-snapshots/screens_<code>_{overlay,phrase_delete,model_delete}.png to be looked at.
#include "webkit_pages.h"

#include "catalog/builtin_models.h"
#include "commands/models.h"
#include "settings/settings.h"
#include "support/page_assets.h"
#include "support/screen_png.h"
#include "support/x11_input.h"
#include "windows/overlay.h"

#include <fmt/core.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace corvane::webkit_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Geometry = test_support::X11Session::Geometry;

constexpr std::string_view kModelId = "parakeet-tdt-0.6b-v3";
const shell::LogicalSize kWindow{680, 570};

// A text of the language's translation file ("common.delete").
std::string translated(const std::string& code, std::string_view key) {
    std::ifstream in(fs::path(VEMTRA_SOURCE_DIR) / "ui/src/locales" / code / "translation.json");
    auto node = common::ojson::parse(in, nullptr, false);
    for (std::size_t at = 0; node.is_object();) {
        const auto dot = key.find('.', at);
        node = common::ojson(node.value(std::string(key.substr(at, dot - at)), common::ojson()));
        if (dot == std::string_view::npos) break;
        at = dot + 1;
    }
    return node.is_string() ? node.get<std::string>() : std::string();
}

// What the screen shows of the area, once two looks a moment apart agree.
std::vector<std::uint32_t> still_picture(test_support::X11Session& session, const Geometry& area) {
    std::vector<std::uint32_t> seen;
    test_support::eventually(
        [&] {
            auto first = session.capture(area);
            std::this_thread::sleep_for(300ms);
            seen = session.capture(area);
            return !seen.empty() && first == seen;
        },
        kWait);
    return seen;
}

// The pixels of `within` (a picture of `area`) along the edges of `window`, 4 pixels deep: the
// margin of the overlay, which shows the windows under it.
std::vector<std::uint32_t> edge_of(const std::vector<std::uint32_t>& within, const Geometry& area, const Geometry& window) {
    std::vector<std::uint32_t> out;
    for (int y = 0; y < window.height; ++y)
        for (int x = 0; x < window.width; ++x) {
            const int ax = window.x - area.x + x, ay = window.y - area.y + y;
            if ((x < 4 || y < 4 || x >= window.width - 4 || y >= window.height - 4) && ax >= 0 && ay >= 0 &&
                ax < area.width && ay < area.height)
                out.push_back(within[std::size_t(ay) * std::size_t(area.width) + std::size_t(ax)]);
        }
    return out;
}

std::size_t differing_pixels(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

class WebkitScreens : public WebkitPages, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        WebkitPages::SetUp();
        // A downloaded model of the program's own list, and a phrase of a library made before the
        // trigger caps, as the stores would answer.
        auto table = builtin_models();
        auto row = std::find_if(table.begin(), table.end(), [](const ModelInfo& m) { return m.id == kModelId; });
        ASSERT_NE(row, table.end());
        row->is_downloaded = true;
        model = ipc::encode(*row);
        phrases = common::ojson::array();
        phrases.push_back({{"id", 3}, {"key", std::string(5000, 'k')}, {"aliases", common::ojson::array()},
                           {"expansion", "Kind regards"}, {"title", ""}, {"favorite", true}});
        stand_in = [this](shell::IpcRequest& r) {
            if (r.command == "get_available_models") r.responder.ok(common::ojson::array({model}));
            else if (r.command == "get_current_model" || r.command == "get_transcription_model_status")
                r.responder.ok(std::string(kModelId));
            else if (r.command == "get_phrases") r.responder.ok(phrases);
            else if (r.command == "check_phrase") r.responder.ok(common::ojson::array());
            else if (r.command == "delete_model" || r.command == "delete_phrase") r.responder.ok(nullptr);
            else return false;
            return true;
        };
    }
    common::ojson model, phrases;
};

TEST_P(WebkitScreens, TheOverlayAndTheDeleteDialogsAt680By570) {
    const std::string code = GetParam();
    ASSERT_TRUE(update_settings([&](AppSettings& s) {
        s.onboarding_completed = true;
        s.app_language = code;
    }));
    // Typing is set up as at the program's start: no notice that it is not stands in the pictures.
    text_delivery = true;
    test_support::PageAssets pages;
    pages.add("/test-locate.js", std::string(kLocator));
    pages.instrument("/index.html", "/test-locate.js");
    const std::string delete_text = translated(code, "common.delete");
    ASSERT_FALSE(delete_text.empty());
    run(
        [&](shell::App& app) {
            auto main = app.get_window("main");
            ASSERT_TRUE(main && main->show());
            EXPECT_TRUE(called("main initialize_shortcuts")) << "onboarding is over";
            const auto handle = main->native_handle();
            ASSERT_TRUE(handle);
            // At the bottom of the screen, in the middle, where the overlay shows.
            const auto screen = session.screen();
            const Geometry area{(screen.width - int(kWindow.width)) / 2, screen.height - int(kWindow.height),
                                int(kWindow.width), int(kWindow.height)};
            ASSERT_TRUE(main->set_size(kWindow));
            ASSERT_TRUE(main->set_position({double(area.x), double(area.y)}));
            ASSERT_TRUE(test_support::eventually([&] { return session.geometry(*handle) == area; }, kWait))
                << "the main window is not at 680 x 570 where the overlay shows";
            test_support::UserKeyboard keyboard(session.display());
            const auto shot = [&](const std::string& name) {
                const auto pixels = still_picture(session, area);
                EXPECT_TRUE(test_support::save_png(pixels, area, shots / fmt::format("screens_{}_{}.png", code, name))) << name;
                return pixels;
            };

            // The overlay over the window, the card drawn in the language; around the card the
            // window shows as it was before the overlay came.
            EXPECT_TRUE(drawn(snapshot_until_drawn(*main, "screens_" + code + "_home_page")));
            const auto before = still_picture(session, area);
            const auto overlay_handle = show_overlay_drawn(app, "screens_" + code + "_overlay_page");
            ASSERT_TRUE(overlay_handle);
            const auto at = session.geometry(*overlay_handle);
            std::size_t changed = 0;
            EXPECT_TRUE(test_support::eventually(
                [&] {
                    changed = differing_pixels(edge_of(still_picture(session, area), area, at), edge_of(before, area, at));
                    return changed == 0;
                },
                10s))
                << changed << " pixels of the overlay's margin are not the window's under it";
            shot("overlay");
            hide_recording_overlay(app);
            ASSERT_TRUE(test_support::eventually([&] { return !session.viewable(*overlay_handle); }, kWait));

            // The phrase delete dialog of a phrase with a 5,000-character trigger.
            const auto opener = locate(*main, R"(button[aria-label*="Delete phrase"])", "",
                                       [&] { main->emit("open-section", "phrases"); });
            ASSERT_TRUE(click(*main, opener)) << "no Delete phrase button";
            const auto dialog = locate(*main, R"([role="dialog"])");
            ASSERT_TRUE(dialog.is_object()) << "the phrase delete dialog did not open";
            EXPECT_LE(dialog["x"].get<double>() + dialog["width"].get<double>(), kWindow.width + 1);
            EXPECT_LE(dialog["y"].get<double>() + dialog["height"].get<double>(), kWindow.height + 1);
            shot("phrase_delete");
            keyboard.key("Escape");
            const std::string any_dialog = R"([role="dialog"])";
            EXPECT_TRUE(ask(*main, "probe-locate", {{"selector", any_dialog}, {"text", ""}}, [&](const common::ojson& a) {
                            return a.value("selector", "") == any_dialog && a["box"].is_null();
                        }).is_object())
                << "Escape did not close the dialog";

            // The desktop's dialog before a model is deleted.
            const auto remove = locate(*main, fmt::format(R"([data-model-id="{}"] button)", kModelId), delete_text,
                                       [&] { main->emit("open-section", "advanced"); });
            ASSERT_TRUE(click(*main, remove)) << "no Delete button on the model's card";
            ASSERT_TRUE(test_support::eventually(
                [&] {
                    const auto focus = session.focus_toplevel();
                    return focus != 0 && focus != *handle;
                },
                kWait))
                << "the model delete dialog did not take the keyboard";
            shot("model_delete");
            keyboard.key("Escape");
            EXPECT_TRUE(test_support::eventually([&] { return session.focus_toplevel() == *handle; }, kWait))
                << "the focus is on " << session.focus_toplevel() << ", not on the main window " << *handle;
            const auto calls = calls_made();
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "main delete_model"), 0) << "Escape deletes nothing";
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "main delete_phrase"), 0);
        },
        pages.provider());
}

INSTANTIATE_TEST_SUITE_P(webkit_screens, WebkitScreens, ::testing::Values("en", "de", "ar", "ja"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace corvane::webkit_test
