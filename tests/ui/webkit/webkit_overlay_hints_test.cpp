// Every hint of the recording overlay on its compact card, in the real GTK/WebKitGTK window, in
// English, German, Arabic and Japanese: each is shown as the program shows it at the end of a
// dictation, and its text must be whole (no ellipsis, nothing running out of its box, the card or
// the window), read in the direction of the language it is written in (an English hint on an
// Arabic page reads left to right, from its start). A picture of each card is kept in
// build/screenshots/overlay-hints/<language>-<hint>.png to be looked at.
#include "webkit_pages.h"

#include "settings/settings.h"
#include "support/page_assets.h"
#include "windows/overlay.h"

#include <fmt/core.h>

#include <fstream>
#include <map>
#include <set>

namespace corvane::webkit_test {
namespace {

namespace fs = std::filesystem;

// Answers "probe-hint" with "probe_hint" {text, dir, problems}: the text of the compact card's hint
// (without isolate marks), its direction, and what of it does not show: a box whose text is wider
// or higher than the box, or a line of the text outside the card or the window.
constexpr std::string_view kHintProbe = R"JS(
const api = window.__CORVANE__;
api.listen("probe-hint", () => {
  const label = document.querySelector(".ov-card-compact .ov-row-label");
  const card = document.querySelector(".ov-card-compact");
  if (!label || !card) return void api.invoke("probe_hint", { text: "", dir: "", problems: [] });
  const problems = [];
  if (label.scrollWidth > label.clientWidth) problems.push(`text ${label.scrollWidth} px wide in a box of ${label.clientWidth}`);
  if (label.scrollHeight > label.clientHeight) problems.push(`text ${label.scrollHeight} px high in a box of ${label.clientHeight}`);
  const c = card.getBoundingClientRect();
  if (c.left < 0 || c.top < 0 || c.right > window.innerWidth || c.bottom > window.innerHeight)
    problems.push(`the card (${c.left}, ${c.top}, ${c.width} x ${c.height}) is not within the window (${window.innerWidth} x ${window.innerHeight})`);
  const range = document.createRange();
  range.selectNodeContents(label);
  for (const r of range.getClientRects())
    if (r.width > 0 && (r.left < c.left || r.right > c.right || r.top < c.top || r.bottom > c.bottom))
      problems.push(`a line at (${r.left}, ${r.top}, ${r.width} x ${r.height}) is outside the card`);
  const text = label.textContent.replace(/[\u2066-\u2069]/g, "");
  void api.invoke("probe_hint", { text, dir: getComputedStyle(label).direction, problems });
});
)JS";

struct Hint {
    std::string key;  // as the program sends it
    std::string text; // in English, its places filled
};

constexpr std::uint64_t kCount = 1234;
const std::map<std::string, std::string> kValues{{"used", "Built-in Audio Analog Stereo"}, {"chosen", "USB Microphone (usbmic2)"}};

// The hints of the English texts (overlay.fieldHint), a plural one by its "other" form, with the
// count and the values the test shows them with.
std::vector<Hint> english_hints() {
    std::ifstream in(fs::path(VEMTRA_SOURCE_DIR) / "ui/src/locales/en/translation.json");
    const auto en = common::ojson::parse(in, nullptr, false);
    std::vector<Hint> hints;
    if (!en.is_object()) return hints;
    std::set<std::string> seen;
    for (const auto& [name, value] : en["overlay"]["fieldHint"].items()) {
        std::string key = name, text = value.get<std::string>();
        if (key.ends_with("_one")) continue;
        if (key.ends_with("_other")) key.resize(key.size() - 6);
        if (!seen.insert(key).second) continue;
        const auto fill = [&](const std::string& place, const std::string& with) {
            for (auto at = text.find(place); at != std::string::npos; at = text.find(place, at + with.size()))
                text.replace(at, place.size(), with);
        };
        fill("{{count}}", std::to_string(kCount));
        for (const auto& [place, with] : kValues) fill("{{" + place + "}}", with);
        hints.push_back({key, text});
    }
    return hints;
}

class WebkitOverlayHints : public WebkitPages, public ::testing::WithParamInterface<const char*> {};

TEST_P(WebkitOverlayHints, EveryHintIsWholeOnTheCompactCard) {
    const std::string code = GetParam();
    const auto hints = english_hints();
    ASSERT_GT(hints.size(), 20u) << "the English hints were not read";
    ASSERT_TRUE(update_settings([&](AppSettings& s) {
        s.onboarding_completed = true;
        s.app_language = code;
    }));
    test_support::PageAssets pages;
    pages.add("/test-probe-hint.js", std::string(kHintProbe));
    pages.instrument("/src/overlay/index.html", "/test-probe-hint.js");
    const fs::path folder = fs::path(VEMTRA_BINARY_DIR) / "screenshots" / "overlay-hints";
    fs::create_directories(folder);
    HintValues values(kValues.begin(), kValues.end());
    run(
        [&](shell::App& app) {
            auto overlay = app.get_window(kRecordingOverlayLabel);
            ASSERT_TRUE(overlay);
            for (const auto& hint : hints) {
                SCOPED_TRACE(hint.key);
                const auto show = [&] { show_overlay_hint(app, hint.key, kCount, 60000, /*over_current=*/true, values); };
                show();
                // Asked again (and shown again) until the page shows this hint.
                const auto seen = ask(
                    *overlay, "probe-hint", nullptr, [&](const common::ojson& a) { return a.value("text", "") == hint.text; },
                    show);
                ASSERT_TRUE(seen.is_object()) << "the overlay never showed \"" << hint.text << "\"";
                EXPECT_EQ(seen["problems"], common::ojson::array()) << code << " " << hint.key << ": " << seen["problems"].dump();
                EXPECT_EQ(seen.value("dir", ""), "ltr") << "an English hint reads from its start on every page";
                const auto picture = snapshot_until_drawn(*overlay, "overlay_hint");
                EXPECT_TRUE(drawn(picture));
                fs::copy_file(shots / "overlay_hint.png", folder / fmt::format("{}-{}.png", code, hint.key),
                              fs::copy_options::overwrite_existing);
            }
            hide_recording_overlay(app);
        },
        pages.provider());
}

INSTANTIATE_TEST_SUITE_P(webkit_overlay_hints, WebkitOverlayHints, ::testing::Values("en", "de", "ar", "ja"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace corvane::webkit_test
