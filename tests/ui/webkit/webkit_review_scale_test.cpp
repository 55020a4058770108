// The review card in the real GTK/WebKitGTK window at a larger font setting (GDK_DPI_SCALE=1.5)
// and at twice the scale on a 1280 x 800 screen (GDK_SCALE=2, 640 x 400 logical pixels), with a
// text that has more suggestions than the card can hold: the header and the Close, Copy and Apply
// buttons show whole within the window, and the window within the screen, also after the keys
// have moved through the suggestions to the last one; the suggestion list scrolls instead. The
// pictures are kept in build/ui-snapshots/review_scale_<name>_{first,last}.png.
#include "webkit_pages.h"

#include "actions/review_selection.h"
#include "settings/settings.h"
#include "support/page_assets.h"
#include "support/scoped_env.h"
#include "support/x11_input.h"
#include "windows/overlay.h"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <cmath>
#include <thread>
#include <utility>

namespace corvane::webkit_test {
namespace {

using namespace std::chrono_literals;

// Answers "probe-review" with "probe_review" {rows, focused, window, header, buttons, list,
// scrolled}: the number of suggestion rows and the one with the keys' focus, the window's height,
// the header's and the buttons' boxes, the height of the suggestion list and of its content, and
// how far anything around the list has been scrolled.
constexpr std::string_view kReviewProbe = R"JS(
const api = window.__CORVANE__;
const box = (e) => {
  const r = e.getBoundingClientRect();
  return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
};
api.listen("probe-review", () => {
  const rows = [...document.querySelectorAll("li[data-suggestion]")];
  const focused = rows.findIndex((r) => r.getAttribute("aria-current") === "true");
  const header = document.querySelector("header");
  const buttons = [...document.querySelectorAll("button")].filter((b) => ["Close", "Copy", "Apply"].includes(b.textContent.trim()));
  let list = rows[0]?.parentElement ?? null;
  while (list && !/auto|scroll/.test(getComputedStyle(list).overflowY)) list = list.parentElement;
  let scrolled = document.scrollingElement.scrollTop;
  for (let e = list?.parentElement; e; e = e.parentElement) scrolled += e.scrollTop;
  void api.invoke("probe_review", {
    rows: rows.length,
    focused,
    window: { width: window.innerWidth, height: window.innerHeight },
    header: header ? box(header) : null,
    buttons: buttons.map((b) => ({ text: b.textContent.trim(), ...box(b) })),
    list: list ? { height: list.clientHeight, content: list.scrollHeight } : null,
    scrolled,
    ratio: window.devicePixelRatio, outer: [window.outerWidth, window.outerHeight], screen: [screen.width, screen.height, screen.availHeight],
    status: document.querySelector("[data-status]")?.getAttribute("data-status") ?? "", text: document.body.innerText.slice(0, 300),
  });
});
)JS";

constexpr std::string_view kText =
    "Teh quik brown fox jumpd ovr teh lazzy dog. Thsi sentense has meny mistaks in it, and sum more erors "
    "for teh reveiw card to shwo: recieve, seperate, occured, untill, wich, beleive, tommorow.";

// A spelling suggestion for each of these words of the text, as analyze_text answers (the
// proofreader's dictionaries are not what this test is about).
const std::pair<std::string_view, std::string_view> kMistakes[] = {
    {"Teh", "The"},        {"quik", "quick"},       {"jumpd", "jumped"},     {"ovr", "over"},     {"lazzy", "lazy"},
    {"Thsi", "This"},      {"sentense", "sentence"}, {"meny", "many"},       {"mistaks", "mistakes"}, {"sum", "some"},
    {"erors", "errors"},   {"reveiw", "review"},    {"shwo", "show"},        {"recieve", "receive"}, {"seperate", "separate"},
    {"occured", "occurred"}, {"untill", "until"},   {"wich", "which"},       {"beleive", "believe"}, {"tommorow", "tomorrow"},
};

common::ojson suggestions_for(std::string_view text) {
    common::ojson out = common::ojson::array();
    for (const auto& [word, fix] : kMistakes) {
        const auto at = text.find(word);
        if (at == std::string_view::npos) continue;
        out.push_back({{"start", at}, {"end", at + word.size()}, {"kind", "spelling"}, {"message", "Possible spelling mistake"},
                       {"original", std::string(word)}, {"replacements", common::ojson::array({std::string(fix)})},
                       {"rule", "SPELL"}, {"rule_label", "Spelling"}, {"category", "correctness"}, {"reason", "Spelling"},
                       {"auto_apply", false}, {"confident", false}});
    }
    return out;
}

struct Scale {
    const char* name;
    const char* variable;
    const char* value;
};

void PrintTo(const Scale& s, std::ostream* os) { *os << s.name; }

class WebkitReviewScale : public WebkitPages, public ::testing::WithParamInterface<Scale> {};

// What of the card does not show in its window (empty: all of it shows).
std::vector<std::string> hidden_parts(const common::ojson& seen) {
    std::vector<std::string> hidden;
    const double height = seen["window"]["height"].get<double>(), width = seen["window"]["width"].get<double>();
    const auto within = [&](const common::ojson& b) {
        return b["top"].get<double>() >= -0.5 && b["bottom"].get<double>() <= height + 0.5 && b["left"].get<double>() >= -0.5 &&
               b["right"].get<double>() <= width + 0.5;
    };
    if (!seen["header"].is_object() || !within(seen["header"])) hidden.push_back("the header " + seen["header"].dump());
    if (seen["buttons"].size() != 3) hidden.push_back(fmt::format("{} of the three buttons", seen["buttons"].size()));
    for (const auto& b : seen["buttons"])
        if (!within(b)) hidden.push_back(b.value("text", "") + " " + b.dump());
    if (seen.value("scrolled", 0.0) != 0) hidden.push_back(fmt::format("the card scrolled by {} px", seen.value("scrolled", 0.0)));
    return hidden;
}

// What of the header and the buttons the screen does not show (empty: all of them): the window,
// cut to its card on a screen without a compositor, shows nothing outside the card's shape; each
// part must be within it, the middles of its four sides (the header's corners are the card's round
// ones). `at` is the window in the server's pixels.
std::vector<std::string> off_screen_parts(test_support::X11Session& session, unsigned long window,
                                          const test_support::X11Session::Geometry& at, const common::ojson& seen) {
    std::vector<std::string> off;
    const double per_css_px = at.width / seen["window"]["width"].get<double>(); // the server's pixels
    const auto shown = [&](const common::ojson& b) {
        const int left = int(std::ceil(b["left"].get<double>() * per_css_px)) + 1;
        const int right = int(std::floor(b["right"].get<double>() * per_css_px)) - 2;
        const int top = int(std::ceil(b["top"].get<double>() * per_css_px)) + 1;
        const int bottom = int(std::floor(b["bottom"].get<double>() * per_css_px)) - 2;
        const int middle_x = (left + right) / 2, middle_y = (top + bottom) / 2;
        return session.shows_point(window, left, middle_y) && session.shows_point(window, right, middle_y) &&
               session.shows_point(window, middle_x, top) && session.shows_point(window, middle_x, bottom);
    };
    if (seen["header"].is_object() && !shown(seen["header"])) off.push_back("the header " + seen["header"].dump());
    for (const auto& b : seen["buttons"])
        if (!shown(b)) off.push_back(b.value("text", "") + " " + b.dump());
    return off;
}

TEST_P(WebkitReviewScale, TheHeaderAndTheButtonsShowAndTheSuggestionsScroll) {
    const Scale scale = GetParam();
    // Read by GTK when it starts, in the run below (each test runs in a process of its own).
    test_support::ScopedEnv env;
    env.set(scale.variable, scale.value);
    ASSERT_TRUE(update_settings([](AppSettings& s) { s.onboarding_completed = true; }));
    stand_in = [](shell::IpcRequest& r) {
        if (r.command != "analyze_text") return false;
        r.responder.ok(suggestions_for(kText));
        return true;
    };
    test_support::PageAssets pages;
    pages.add("/test-probe-review.js", std::string(kReviewProbe));
    pages.instrument("/src/overlay/review/index.html", "/test-probe-review.js");
    run(
        [&](shell::App& app) {
            auto review = app.get_window(kReviewOverlayLabel);
            ASSERT_TRUE(review);
            const auto handle = review->native_handle();
            ASSERT_TRUE(handle);
            const auto screen = session.screen();
            ASSERT_EQ(test_support::xdotool(session.display(), {"mousemove", std::to_string(screen.width / 3), "40"}), 0);
            ASSERT_TRUE(show_review_overlay(app, kText, false));
            const auto probe = [&] { return ask(*review, "probe-review", nullptr, [](const common::ojson& a) { return a.is_object(); }); };
            // All the suggestions are there once their number holds still.
            common::ojson first;
            int rows = -1;
            ASSERT_TRUE(test_support::eventually(
                [&] {
                    first = probe();
                    const int now = first.value("rows", 0);
                    std::this_thread::sleep_for(200ms);
                    return std::exchange(rows, now) == now && now >= 8;
                },
                kWait))
                << "the card never listed the text's suggestions: " << first.dump();
            std::this_thread::sleep_for(500ms); // the window follows the card's height
            first = probe();
            EXPECT_EQ(hidden_parts(first), std::vector<std::string>{}) << scale.name << ": " << first.dump();
            // On the screen too, once the window has been cut to the card it painted.
            std::vector<std::string> off;
            EXPECT_TRUE(test_support::eventually(
                [&] { return (off = off_screen_parts(session, *handle, session.geometry(*handle), probe())).empty(); }, kWait))
                << scale.name << ": not on the screen: " << fmt::format("{}", fmt::join(off, "; "));
            EXPECT_TRUE(drawn(snapshot_until_drawn(*review, fmt::format("review_scale_{}_first", scale.name))));
            ASSERT_TRUE(first["list"].is_object());
            EXPECT_GT(first["list"].value("content", 0.0), first["list"].value("height", 0.0))
                << "the text was meant to have more suggestions than the card holds";

            // The keys move to the last suggestion: the list scrolls to it, nothing else does.
            test_support::UserKeyboard keyboard(session.display());
            const int last = first.value("rows", 0) - 1;
            common::ojson end;
            EXPECT_TRUE(test_support::eventually(
                [&] {
                    keyboard.key("Down");
                    end = probe();
                    return end.value("focused", -1) == last;
                },
                kWait))
                << "the keys did not reach the last suggestion: " << end.dump();
            EXPECT_EQ(hidden_parts(end), std::vector<std::string>{}) << scale.name << ": " << end.dump();
            EXPECT_TRUE(test_support::eventually(
                [&] { return (off = off_screen_parts(session, *handle, session.geometry(*handle), probe())).empty(); }, kWait))
                << scale.name << ": not on the screen: " << fmt::format("{}", fmt::join(off, "; "));
            EXPECT_TRUE(drawn(snapshot_until_drawn(*review, fmt::format("review_scale_{}_last", scale.name))));

            // The window is within the screen (X's pixels: the scale's own).
            const auto at = session.geometry(*handle);
            EXPECT_GE(at.y, 0);
            EXPECT_LE(at.y + at.height, screen.height) << "the card's bottom is off the screen";
            EXPECT_LE(at.x + at.width, screen.width);
        },
        pages.provider());
}

INSTANTIATE_TEST_SUITE_P(webkit_review_scale, WebkitReviewScale,
                         ::testing::Values(Scale{"larger_font", "GDK_DPI_SCALE", "1.5"}, Scale{"double_scale", "GDK_SCALE", "2"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace corvane::webkit_test
