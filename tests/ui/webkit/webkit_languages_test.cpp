// The main window and the recording overlay in the real GTK/WebKitGTK windows in other interface
// languages, the main window at its first width of 680 px. Each test looks at the pages in English
// first, then stores the language, reloads the main window and shows the overlay again: the page
// takes the language and its direction, shows no raw translation key, and Home, Dictation (with the
// sidebar) and the overlay have nothing wrong that the English pages do not have: no text cut short
// (ending in an ellipsis or running out of its box), no button or option broken onto three lines or
// more where English takes fewer, no two neighbouring controls or texts drawn over each other.
// Snapshots are kept in build/ui-snapshots/languages_<code>_*.png (and languages_en_*.png) to be
// looked at.
#include "webkit_pages.h"

#include "windows/overlay.h"
#include "settings/settings.h"
#include "support/page_assets.h"

#include <algorithm>
#include <fstream>

namespace corvane::webkit_test {
namespace {


// Reloads the page on "probe-reload"; answers "probe-page" {groups, scroll} with "probe_page" {lang, dir, section, found}: the
// document's language and direction, the main window's section, and what is wrong on the page, each
// as {kind, path, text, lines}, `path` being the element's place in the document (the same element
// in every language). `groups` are the translation groups whose keys must not show; with `scroll`
// the page's scrolled boxes are scrolled to their end first.
constexpr std::string_view kPageProbe = R"JS(
const api = window.__CORVANE__;
api.listen("probe-reload", () => location.reload());
const visible = (el) => {
  if (el.getClientRects().length === 0 || el.closest(".sr-only, [aria-hidden=true]")) return false;
  const s = getComputedStyle(el);
  return s.visibility !== "hidden" && s.display !== "none";
};
const pathOf = (el) => {
  const steps = [];
  for (let e = el; e && e !== document.body; e = e.parentElement)
    steps.unshift(e.tagName.toLowerCase() + ":" + [...e.parentElement.children].indexOf(e));
  return steps.join(">");
};
const textOf = (el) => (el.textContent || el.getAttribute("aria-label") || "").replace(/[\u2066-\u2069]/g, "").trim().slice(0, 60);
const ownText = (el) => [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== "");
const CONTROL = "button, a[href], input:not([type=hidden]), select, textarea, [role=button], [role=radio], [role=switch], [role=tab], [role=option], [role=combobox]";
// The lines an element's text lies on: the tops of its text boxes, those closer than half a line taken as one.
const linesOf = (el, style) => {
  const tops = [];
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  while (walker.nextNode()) {
    const range = document.createRange();
    range.selectNodeContents(walker.currentNode);
    for (const r of range.getClientRects()) if (r.width > 0) tops.push(r.top);
  }
  tops.sort((a, b) => a - b);
  const half = (parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.2) / 2;
  return tops.filter((top, i) => i === 0 || top - tops[i - 1] > half).length;
};
// Whether the first letter of the element's own text lies outside the element's box.
const startOutside = (el) => {
  const node = [...el.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && /[^\s\u2066-\u2069]/.test(n.textContent));
  const at = node.textContent.search(/[^\s\u2066-\u2069]/);
  const range = document.createRange();
  range.setStart(node, at);
  range.setEnd(node, at + 1);
  const r = range.getBoundingClientRect(), box = el.getBoundingClientRect();
  return r.width > 0 && (r.left < box.left - 1 || r.right > box.right + 1);
};
api.listen("probe-page", ({ payload }) => {
  const { groups = [], scroll = false } = payload ?? {};
  if (scroll)
    for (const el of document.querySelectorAll("*"))
      if (el.scrollHeight > el.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(el).overflowY)) el.scrollTop = el.scrollHeight;
  const found = [];
  const add = (kind, el, extra = {}) => found.push({ kind, path: pathOf(el), text: textOf(el), lines: 0, ...extra });
  for (const el of document.body.querySelectorAll("*")) {
    if (!visible(el)) continue;
    const style = getComputedStyle(el);
    const text = ownText(el);
    // A box of its own whose text does not fit in it: cut (an ellipsis, hidden) or drawn outside it;
    // worse when what is lost is the text's beginning.
    if (text && el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1) {
      add("wider than its box", el);
      if (startOutside(el)) add("text starts outside its box", el);
    }
    if (text && el.clientHeight > 0 && el.scrollHeight > el.clientHeight + 1 && style.overflowY !== "visible") add("cut at the bottom", el);
    if (el.matches(CONTROL)) {
      const lines = linesOf(el, style);
      if (lines >= 3) add("lines", el, { lines });
      if (!text && el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1 && style.overflowX !== "visible") add("control cuts its text", el);
    }
    // Neighbours drawn over each other: two children of one element, controls or with text, in
    // the page's flow, whose boxes overlap by more than a pixel each way.
    const kids = [...el.children].filter((k) => {
      if (!visible(k) || !(k.matches(CONTROL) || k.textContent.trim() !== "")) return false;
      const p = getComputedStyle(k).position;
      return p !== "absolute" && p !== "fixed";
    });
    const boxes = kids.map((k) => k.getBoundingClientRect());
    for (let i = 0; i < kids.length; ++i)
      for (let j = i + 1; j < kids.length; ++j) {
        const a = boxes[i], b = boxes[j];
        const w = Math.min(a.right, b.right) - Math.max(a.left, b.left), h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        if (a.width > 0 && b.width > 0 && w > 1 && h > 1)
          found.push({ kind: "overlap", path: pathOf(kids[i]) + " / " + pathOf(kids[j]), text: textOf(kids[i]) + " / " + textOf(kids[j]), lines: 0 });
      }
  }
  if (groups.length > 0) {
    const key = new RegExp(`(?:^|[^\\w.])((?:${groups.join("|")})\\.[A-Za-z0-9_]+(?:\\.[A-Za-z0-9_]+)*)`);
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) {
      const m = walker.currentNode.textContent.match(key);
      if (m) found.push({ kind: "raw key", path: pathOf(walker.currentNode.parentElement), text: m[1], lines: 0 });
    }
    for (const el of document.body.querySelectorAll("[aria-label], [title], [placeholder], [alt]"))
      for (const a of ["aria-label", "title", "placeholder", "alt"]) {
        const m = (el.getAttribute(a) ?? "").match(key);
        if (m) add("raw key", el, { text: a + ": " + m[1] });
      }
  }
  const section = document.querySelector("[data-section]")?.getAttribute("data-section") ?? "";
  void api.invoke("probe_page", { lang: document.documentElement.lang, dir: document.documentElement.dir, section, found });
});
)JS";

struct Language {
    std::string code;
    std::string dir;
};

void PrintTo(const Language& l, std::ostream* os) { *os << l.code; }

// The groups of the English resource: a text of the page that reads "<group>.<key>" is a key shown raw.
common::ojson translation_groups() {
    std::ifstream in(std::filesystem::path(VEMTRA_SOURCE_DIR) / "ui/src/locales/en/translation.json");
    const auto en = common::ojson::parse(in, nullptr, false);
    common::ojson groups = common::ojson::array();
    if (en.is_object())
        for (const auto& [group, _] : en.items()) groups.push_back(group);
    return groups;
}

// What the page in another language has wrong that the English page has not: the same kind at the
// same place, or (for lines) as many lines or more, was there in English too.
std::vector<std::string> worse_than_english(const common::ojson& page, const common::ojson& english) {
    std::vector<std::string> worse;
    for (const auto& f : page["found"]) {
        const bool in_english = std::any_of(english["found"].begin(), english["found"].end(), [&](const common::ojson& e) {
            return e["kind"] == f["kind"] && e["path"] == f["path"] && e.value("lines", 0) >= f.value("lines", 0);
        });
        if (in_english) continue;
        std::string line = f.value("kind", "") + ": \"" + f.value("text", "") + "\"";
        if (f.value("lines", 0) > 0) line += " on " + std::to_string(f.value("lines", 0)) + " lines";
        worse.push_back(line + " (" + f.value("path", "") + ")");
    }
    return worse;
}

class WebkitLanguages : public WebkitPages, public ::testing::WithParamInterface<Language> {
protected:
    // The probe's answer from `w` once its page is in `lang` (and, in the main window, on
    // `section`); null when none came within the wait. `again` runs before each ask.
    common::ojson probe(shell::Window& w, const std::string& lang, const std::string& section, bool scroll = false,
                        const std::function<void()>& again = {}) {
        return ask(
            w, "probe-page", {{"groups", groups}, {"scroll", scroll}},
            [&](const common::ojson& a) { return a.value("lang", "") == lang && a.value("section", "") == section; }, again);
    }

    const common::ojson groups = translation_groups();
};

TEST_P(WebkitLanguages, HomeDictationAndTheOverlayTakeTheLanguageAndFitAsWellAsEnglish) {
    const Language lang = GetParam();
    ASSERT_GT(groups.size(), 10u) << "the English resource was not read";
    update_settings([](AppSettings& s) {
        s.onboarding_completed = true;
        s.app_language = "en";
    });
    test_support::PageAssets pages;
    pages.add("/test-probe-page.js", std::string(kPageProbe));
    pages.instrument("/index.html", "/test-probe-page.js");
    pages.instrument("/src/overlay/index.html", "/test-probe-page.js");
    // Home, Dictation and Dictation scrolled to its end, as probed in English.
    struct View {
        std::string section, name;
        bool scroll;
    };
    const std::vector<View> views{{"home", "home", false}, {"general", "dictation", false}, {"general", "dictation_end", true}};
    run(
        [&](shell::App& app) {
            auto main = app.get_window("main");
            ASSERT_TRUE(main && main->show());
            EXPECT_TRUE(called("main initialize_shortcuts")) << "onboarding is over";
            const auto size = main->inner_size();
            ASSERT_TRUE(size);
            EXPECT_EQ(size->width, 680) << "the main window's first width";
            auto overlay = app.get_window(kRecordingOverlayLabel);
            ASSERT_TRUE(overlay);

            const auto look = [&](const std::string& code) {
                std::vector<common::ojson> seen;
                for (const auto& v : views) {
                    // The section is asked for again until the page listens and shows it.
                    seen.push_back(probe(*main, code, v.section, v.scroll, [&] { main->emit("open-section", v.section); }));
                    if (!seen.back().is_object()) ADD_FAILURE() << "the main window never showed " << v.name << " in " << code;
                    else {
                        const auto pic = snapshot_until_drawn(*main, "languages_" + code + "_" + v.name);
                        EXPECT_TRUE(drawn(pic)) << pic.differing << " " << pic.colours;
                    }
                }
                show_overlay(app, "recording");
                seen.push_back(probe(*overlay, code, "", false, [&] { show_overlay(app, "recording"); }));
                if (!seen.back().is_object()) ADD_FAILURE() << "the overlay never took " << code;
                else {
                    const auto pic = snapshot_until_drawn(*overlay, "languages_" + code + "_overlay");
                    EXPECT_TRUE(drawn(pic)) << pic.differing << " " << pic.colours;
                }
                return seen;
            };

            const auto english = look("en");
            ASSERT_EQ(english.size(), views.size() + 1);
            for (const auto& page : english) ASSERT_TRUE(page.is_object()) << "English was not probed";

            ASSERT_TRUE(update_settings([&](AppSettings& s) { s.app_language = lang.code; }));
            // The main window takes the language when it loads; the overlay at its next show.
            main->emit("probe-reload", nullptr);
            const auto translated = look(lang.code);
            ASSERT_EQ(translated.size(), english.size());
            for (std::size_t i = 0; i < translated.size(); ++i) {
                const std::string where = i < views.size() ? views[i].name : "overlay";
                if (!translated[i].is_object()) continue;
                EXPECT_EQ(translated[i].value("dir", ""), lang.dir) << where;
                EXPECT_EQ(worse_than_english(translated[i], english[i]), std::vector<std::string>{}) << lang.code << " " << where;
            }
        },
        pages.provider());
}

INSTANTIATE_TEST_SUITE_P(webkit_languages, WebkitLanguages,
                         ::testing::Values(Language{"ar", "rtl"}, Language{"ja", "ltr"}, Language{"de", "ltr"}, Language{"ru", "ltr"}),
                         [](const ::testing::TestParamInfo<Language>& info) { return info.param.code; });

} // namespace
} // namespace corvane::webkit_test
