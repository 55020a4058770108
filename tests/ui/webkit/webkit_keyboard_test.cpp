// The main window driven from the keyboard alone in the real GTK/WebKitGTK window (keys through
// XTest, to the window the window manager made active): the open-source licences and the page
// scroll with Page Down, the arrows, Space and End; the phrase list is one tab stop that the arrow
// keys move through, and Return opens the phrase with the focus in the editor; a microphone chosen
// from the dropdown leaves the focus on it while the choice is stored and after. On Arabic pages
// the data folder's path reads left to right and no word of a translated text is drawn off its
// line. Snapshots are kept in build/ui-snapshots/keyboard_*.png to be looked at.
#include "webkit_pages.h"

#include "settings/settings.h"
#include "support/page_assets.h"
#include "support/x11_input.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <map>

namespace corvane::webkit_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Answers "probe-focus" {selector} by focusing the first match (probe_focused {selector, ok});
// "probe-look" {selector} with probe_look {selector, found, scrollTop, count, section, dialog,
// active}: the first match's scroll position, how many match, the main window's section, whether
// a dialog is open, and the element with the focus; "probe-chars" {selector, text} with
// probe_chars {selector, text, boxes}: the boxes of the characters of `text` in the first match
// that holds it; "probe-words" {selector, text} with probe_words {selector, words}: the words
// (runs of letters and their marks) of the first match whose text holds `text`, each with its box.
constexpr std::string_view kKeyboardProbe = R"JS(
const api = window.__CORVANE__;
const scrolls = (el) => /auto|scroll/.test(getComputedStyle(el).overflowY) && el.scrollHeight > el.clientHeight + 1;
// "dialog body": the open dialog's scrolling box, however the dialog marks it.
const pick = (selector) => selector === "dialog body" ? [...document.querySelectorAll("[role=dialog] *")].filter(scrolls) : [...document.querySelectorAll(selector)];
const describe = (el) => el ? {
  tag: el.tagName.toLowerCase(),
  label: el.getAttribute("aria-label") ?? "",
  role: el.getAttribute("role") ?? "",
  row: el.closest("[data-testid=phrase-row]")?.id ?? "",
  value: "value" in el && typeof el.value === "string" ? el.value : "",
  busy: el.getAttribute("aria-busy") ?? "",
  disabled: el.disabled === true,
  scrolls: scrolls(el),
} : null;
api.listen("probe-focus", ({ payload: { selector } }) => {
  const el = document.querySelector(selector);
  el?.focus();
  void api.invoke("probe_focused", { selector, ok: !!el && document.activeElement === el });
});
api.listen("probe-look", ({ payload: { selector } }) => {
  const all = pick(selector);
  void api.invoke("probe_look", {
    selector, found: all.length > 0, count: all.length, scrollTop: all.length ? all[0].scrollTop : 0,
    section: document.querySelector("[data-section]")?.getAttribute("data-section") ?? "",
    dialog: document.querySelector("[role=dialog]") !== null,
    active: describe(document.activeElement),
  });
});
const textNodes = (root) => {
  const out = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  while (walker.nextNode()) out.push(walker.currentNode);
  return out;
};
const box = (node, from, to) => {
  const range = document.createRange();
  range.setStart(node, from);
  range.setEnd(node, to);
  return [...range.getClientRects()].filter((r) => r.width > 0).map((r) => ({ x: r.left, y: r.top, width: r.width, height: r.height }));
};
api.listen("probe-chars", ({ payload: { selector, text } }) => {
  let boxes = null;
  for (const el of document.querySelectorAll(selector)) {
    const node = textNodes(el).find((n) => n.textContent.includes(text));
    if (!node) continue;
    const at = node.textContent.indexOf(text);
    boxes = [];
    for (let i = at; i < at + text.length; i++) if (!/\s/.test(node.textContent[i])) boxes.push(...box(node, i, i + 1));
    break;
  }
  void api.invoke("probe_chars", { selector, text, boxes });
});
api.listen("probe-words", ({ payload: { selector, text } }) => {
  const el = [...document.querySelectorAll(selector)].find((e) => e.textContent.includes(text));
  const words = [];
  if (el) {
    el.scrollIntoView({ block: "center" });
    for (const node of textNodes(el))
      for (const m of node.textContent.matchAll(/[\p{L}\p{M}]+/gu))
        for (const b of box(node, m.index, m.index + m[0].length)) words.push({ word: m[0], ...b });
  }
  void api.invoke("probe_words", { selector, words });
});
)JS";

// A text field of a probe's answer ("" when the answer or the field is missing).
std::string field(const common::ojson& j, const char* key) {
    return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : "";
}

struct Box {
    double x = 0, y = 0, width = 0, height = 0;
};

Box box_of(const common::ojson& b) { return {b.value("x", 0.0), b.value("y", 0.0), b.value("width", 0.0), b.value("height", 0.0)}; }

// Where the ink of a box is drawn: the mean height of the pixels that stand out from the box's
// most common colour (the background), weighted by how much they stand out; NaN when it has none.
double ink_centre(cairo_surface_t* s, const Box& b) {
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int x0 = std::max(0, int(std::floor(b.x))), x1 = std::min(w, int(std::ceil(b.x + b.width)));
    const int y0 = std::max(0, int(std::floor(b.y))), y1 = std::min(h, int(std::ceil(b.y + b.height)));
    const auto grey = [&](int x, int y) {
        const auto v = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
        return 0.3 * ((v >> 16) & 0xff) + 0.59 * ((v >> 8) & 0xff) + 0.11 * (v & 0xff);
    };
    std::map<int, int> counts;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) ++counts[int(grey(x, y))];
    if (counts.empty()) return NAN;
    const int background = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& c) { return a.second < c.second; })->first;
    double sum = 0, weight = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const double d = std::abs(grey(x, y) - background);
            if (d < 40) continue;
            sum += d * y;
            weight += d;
        }
    return weight > 0 ? sum / weight - b.y : NAN;
}

class WebkitKeyboard : public WebkitPages {
protected:
    void SetUp() override {
        WebkitPages::SetUp();
        update_settings([](AppSettings& s) {
            s.onboarding_completed = true;
            s.app_language = "en";
        });
        pages.add("/test-keyboard-probe.js", std::string(kKeyboardProbe));
        pages.instrument("/index.html", "/test-keyboard-probe.js");
    }

    // Shows the main window, makes it the active window and opens `section` once the page listens.
    std::shared_ptr<shell::Window> open_main(shell::App& app, const std::string& section) {
        auto main = app.get_window("main");
        if (!main || !main->show()) return nullptr;
        const auto handle = main->native_handle();
        if (!handle) return nullptr;
        if (!test_support::eventually(
                [&] {
                    test_support::xdotool(session.display(), {"windowactivate", "--sync", std::to_string(*handle)});
                    return session.focus_toplevel() == *handle;
                },
                kWait))
            return nullptr;
        if (!look(*main, "[data-section=\"" + section + "\"]", [](const common::ojson& a) { return a["found"] == true; },
                  [&] { main->emit("open-section", section); })
                 .is_object())
            return nullptr;
        return main;
    }

    // The probe's look at `selector` once it `fits` (null when it never does within the wait).
    common::ojson look(shell::Window& w, const std::string& selector, const std::function<bool(const common::ojson&)>& fits,
                       const std::function<void()>& again = {}) {
        return ask(
            w, "probe-look", {{"selector", selector}},
            [&](const common::ojson& a) { return a.value("selector", "") == selector && fits(a); }, again);
    }
    // The element with the focus once it `fits`.
    common::ojson focused(shell::Window& w, const std::function<bool(const common::ojson&)>& fits) {
        const auto a = look(w, "body", [&](const common::ojson& a) { return a["active"].is_object() && fits(a["active"]); });
        return a.is_object() ? a["active"] : common::ojson();
    }
    bool focus(shell::Window& w, const std::string& selector) {
        return ask(w, "probe-focus", {{"selector", selector}}, [&](const common::ojson& a) {
                   return a.value("selector", "") == selector && a.value("ok", false);
               }).is_object();
    }
    // Presses keys (xdotool's names) on the active window, one after the other.
    void keys(std::vector<std::string> names) {
        std::vector<std::string> args{"key", "--delay", "60"};
        args.insert(args.end(), names.begin(), names.end());
        EXPECT_EQ(test_support::xdotool(session.display(), args), 0);
    }

    test_support::PageAssets pages;
};

TEST_F(WebkitKeyboard, TheLicencesAndThePageScrollWithPageDownTheArrowsSpaceAndEnd) {
    run(
        [&](shell::App& app) {
            auto main = open_main(app, "about");
            ASSERT_TRUE(main) << "the main window never showed the About page";
            // The link that opens them, from the keyboard.
            ASSERT_TRUE(focus(*main, "main footer button"));
            keys({"Return"});
            const std::string body = "dialog body";
            ASSERT_TRUE(look(*main, "[role=dialog]", [](const common::ojson& a) { return a["found"] == true; }).is_object())
                << "the licences never opened";
            // The body has the focus as the dialog opens: the keys scroll it at once.
            ASSERT_TRUE(focused(*main, [](const common::ojson& a) { return a["scrolls"] == true; }).is_object())
                << "the licences' body did not take the focus";
            double top = 0;
            for (const std::string key : {"Page_Down", "Down", "space", "End"}) {
                keys({key});
                const auto seen = look(*main, body, [&](const common::ojson& a) { return a.value("scrollTop", 0.0) > top; });
                EXPECT_TRUE(seen.is_object()) << key << " did not scroll the licences from " << top;
                if (seen.is_object()) top = seen.value("scrollTop", 0.0);
            }
            const auto pic = snapshot_until_drawn(*main, "keyboard_licences");
            EXPECT_TRUE(drawn(pic));
            keys({"Escape"});
            ASSERT_TRUE(look(*main, "body", [](const common::ojson& a) { return a["dialog"] == false; }).is_object());

            // The page: Tab reaches it (before its first control), and the keys scroll it.
            main->emit("open-section", "advanced");
            ASSERT_TRUE(look(*main, "main input[role=switch]", [](const common::ojson& a) { return a["found"] == true; }).is_object());
            ASSERT_TRUE(focus(*main, "aside nav button"));
            bool reached = false;
            for (int i = 0; i < 40 && !reached; ++i) {
                keys({"Tab"});
                reached = field(focused(*main, [](const common::ojson&) { return true; }), "tag") == "main";
            }
            ASSERT_TRUE(reached) << "Tab never reached the page";
            keys({"Page_Down"});
            EXPECT_TRUE(look(*main, "main", [](const common::ojson& a) { return a.value("scrollTop", 0.0) > 0; }).is_object())
                << "Page Down did not scroll the page";
        },
        pages.provider());
}

TEST_F(WebkitKeyboard, ThePhraseListIsOneTabStopMovedWithTheArrowsAndReturnOpensThePhraseInTheEditor) {
    // A library of 59 phrases, "Phrase 1" to "Phrase 59" (.p1 to .p59).
    common::ojson library = common::ojson::array();
    for (int i = 1; i <= 59; ++i)
        library.push_back({{"id", i}, {"key", "p" + std::to_string(i)}, {"aliases", common::ojson::array()},
                           {"expansion", "Text " + std::to_string(i)}, {"title", "Phrase " + std::to_string(i)}, {"favorite", false}});
    stand_in = [&](shell::IpcRequest& r) {
        if (r.command == "get_phrases") r.responder.ok(library);
        else if (r.command == "check_phrase") r.responder.ok(common::ojson::array());
        else return false;
        return true;
    };
    run(
        [&](shell::App& app) {
            auto main = open_main(app, "phrases");
            ASSERT_TRUE(main) << "the main window never showed the Phrases page";
            ASSERT_TRUE(look(*main, "[data-testid=phrase-row]", [](const common::ojson& a) { return a.value("count", 0) == 59; }).is_object());
            ASSERT_TRUE(focus(*main, "input[type=search]"));
            const auto row = [&](const std::string& id) {
                return focused(*main, [&](const common::ojson& a) { return a.value("row", "") == id; }).is_object();
            };
            keys({"Tab"});
            ASSERT_TRUE(row("phrase-row-1")) << "one Tab from the search field reaches the list at its selected phrase";
            keys({"Tab"});
            ASSERT_TRUE(focused(*main, [](const common::ojson& a) { return a.value("row", "") == "" && a.value("tag", "") != "body"; }).is_object())
                << "the next Tab leaves the list";
            keys({"shift+Tab"});
            EXPECT_TRUE(row("phrase-row-1"));
            keys({"Down", "Down", "Down"});
            EXPECT_TRUE(row("phrase-row-4"));
            keys({"End"});
            EXPECT_TRUE(row("phrase-row-59"));
            keys({"Home", "Down", "Down", "Down"});
            EXPECT_TRUE(row("phrase-row-4"));
            keys({"Return"});
            const auto editor = focused(*main, [](const common::ojson& a) { return a.value("label", "") == "Phrase title"; });
            EXPECT_EQ(field(editor, "value"), "Phrase 4") << "Return opens the phrase with the focus in the editor";
            const auto pic = snapshot_until_drawn(*main, "keyboard_phrases");
            EXPECT_TRUE(drawn(pic));
        },
        pages.provider());
}

TEST_F(WebkitKeyboard, AMicrophoneChosenByKeyboardKeepsTheFocusWhileItIsStoredAndAfter) {
    const auto entry = [](const char* index, const char* choice, const char* name, bool is_default) {
        return common::ojson{{"index", index}, {"choice", choice}, {"name", name}, {"is_default", is_default}, {"selected", is_default}};
    };
    const common::ojson microphones = common::ojson::array({entry("default", "default", "Default", true),
                                                             entry("1", "USB Mic (usbmic)", "USB Mic", false),
                                                             entry("2", "Headset (headset)", "Headset", false)});
    // The choice is stored when the test says so.
    std::promise<shell::IpcResponder> storing;
    bool asked = false;
    stand_in = [&](shell::IpcRequest& r) {
        if (r.command == "get_available_microphones") r.responder.ok(microphones);
        else if (r.command == "set_selected_microphone" && !asked) {
            asked = true;
            storing.set_value(r.responder);
        } else return false;
        return true;
    };
    run(
        [&](shell::App& app) {
            auto main = open_main(app, "general");
            ASSERT_TRUE(main) << "the main window never showed the Dictation page";
            const std::string dropdown = "button[aria-label=\"Input device\"]";
            ASSERT_TRUE(look(*main, dropdown, [](const common::ojson& a) { return a["found"] == true; }).is_object());
            ASSERT_TRUE(focus(*main, dropdown));
            keys({"Down"});
            ASSERT_TRUE(look(*main, "[role=option]", [](const common::ojson& a) { return a.value("count", 0) == 3; }).is_object())
                << "the list never showed the three microphones";
            keys({"End", "Return"});
            auto stored = storing.get_future();
            ASSERT_EQ(stored.wait_for(kWait), std::future_status::ready) << "the choice was never stored";
            const auto busy = focused(*main, [](const common::ojson& a) { return a.value("busy", "") == "true" || a.value("tag", "") == "body"; });
            EXPECT_EQ(field(busy, "label"), "Input device") << "the focus left the dropdown while the choice is stored: " << busy.dump();
            stored.get().ok(nullptr);
            const auto after = focused(*main, [](const common::ojson& a) { return a.value("busy", "") == ""; });
            EXPECT_EQ(field(after, "label"), "Input device") << "the focus left the dropdown: " << after.dump();
            // The keyboard goes on from there.
            keys({"Down"});
            EXPECT_TRUE(focused(*main, [](const common::ojson& a) { return a.value("role", "") == "listbox"; }).is_object());
            keys({"Escape"});
        },
        pages.provider());
}

// Whether the boxes run left to right: each right of the one before it on its line.
bool left_to_right(const common::ojson& boxes) {
    if (!boxes.is_array() || boxes.size() < 2) return false;
    for (std::size_t i = 1; i < boxes.size(); ++i) {
        const Box a = box_of(boxes[i - 1]), b = box_of(boxes[i]);
        if (std::abs(a.y - b.y) < 1 && b.x < a.x - 0.5) return false;
    }
    return true;
}

TEST_F(WebkitKeyboard, OnArabicPagesThePathReadsLeftToRightAndEveryWordStaysOnItsLine) {
    update_settings([](AppSettings& s) { s.app_language = "ar"; });
    const std::string path = "/home/user/.local/share/com.vemtra.app/";
    stand_in = [&](shell::IpcRequest& r) {
        if (r.command != "get_app_dir_path") return false;
        r.responder.ok(path);
        return true;
    };
    run(
        [&](shell::App& app) {
            auto main = open_main(app, "about");
            ASSERT_TRUE(main) << "the main window never showed the About page";
            // The data folder's path.
            const auto chars = ask(*main, "probe-chars", {{"selector", "main"}, {"text", path}}, [&](const common::ojson& a) {
                return a.value("text", "") == path && a["boxes"].is_array();
            });
            ASSERT_TRUE(chars.is_object()) << "the About page never showed " << path;
            EXPECT_TRUE(left_to_right(chars["boxes"])) << "the path does not read left to right: " << chars["boxes"].dump();
            snapshot_until_drawn(*main, "keyboard_ar_about");

            // The cleanup hotkey's description, in Arabic: each word drawn on its own line's height.
            main->emit("open-section", "cleanup");
            const std::string start = "ينسخ النص المحدد";
            const auto words = ask(*main, "probe-words", {{"selector", "main p"}, {"text", start}},
                                   [](const common::ojson& a) { return a["words"].is_array() && a["words"].size() > 10; });
            ASSERT_TRUE(words.is_object()) << "the Cleanup page never showed the hotkey's description";
            const fs::path png = shots / "keyboard_ar_cleanup.png";
            ASSERT_TRUE(drawn(snapshot_until_drawn(*main, "keyboard_ar_cleanup")));
            cairo_surface_t* shot = cairo_image_surface_create_from_png(png.c_str());
            ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
            // Words of one line are drawn at one height: their ink's centre lies within 3 pixels of
            // the line's middle word's (words drawn right lie within 2; one drawn raised, 4 and more).
            std::map<int, std::vector<std::pair<std::string, double>>> lines;
            for (const auto& w : words["words"]) {
                const Box b = box_of(w);
                const double centre = ink_centre(shot, b);
                if (!std::isnan(centre)) lines[int(std::lround(b.y))].emplace_back(w.value("word", ""), centre);
            }
            cairo_surface_destroy(shot);
            ASSERT_GE(lines.size(), 2u);
            for (auto& [top, line] : lines) {
                std::vector<double> centres;
                for (auto& [_, c] : line) centres.push_back(c);
                std::nth_element(centres.begin(), centres.begin() + centres.size() / 2, centres.end());
                const double middle = centres[centres.size() / 2];
                for (auto& [word, c] : line) EXPECT_LT(std::abs(c - middle), 3.0) << "\"" << word << "\" drawn off its line at " << top;
            }
        },
        pages.provider());
}

} // namespace
} // namespace corvane::webkit_test
