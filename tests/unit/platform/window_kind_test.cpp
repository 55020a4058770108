#include "platform/input_method.h"
#include "platform/window_kind.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::platform {
namespace {

// What the keys mean in windows of these classes, as measured in the programs themselves.
TEST(windowKind, EachKindOfWindowGetsTheKeysThatWorkThere) {
    struct Case {
        std::optional<WindowClass> window;
        WindowKind kind;
        CopyChord copy;
        PasteChord paste;
        bool arrows_select, paste_replaces_selection, line_break_runs;
    };
    const Case cases[] = {
        // emacs -Q (GTK): Control+V scrolls, Control+C begins a command, Shift+Insert yanks the
        // clipboard, the region is PRIMARY, and what is typed or yanked goes in beside it.
        {WindowClass{"emacs", "Emacs"}, WindowKind::Emacs, CopyChord::None, PasteChord::ShiftInsert, false, false, false},
        // Started by the name of its build, it is named so.
        {WindowClass{"emacs-gtk", "Emacs-gtk"}, WindowKind::Emacs, CopyChord::None, PasteChord::ShiftInsert, false, false,
         false},
        // A Return runs the line in a terminal.
        {WindowClass{"xterm", "XTerm"}, WindowKind::Terminal, CopyChord::None, PasteChord::ShiftInsert, false, true, true},
        {WindowClass{"xfce4-terminal", "Xfce4-terminal"}, WindowKind::Terminal, CopyChord::CtrlShiftC, PasteChord::ShiftInsert,
         false, true, true},
        {WindowClass{"urxvt", "URxvt"}, WindowKind::Terminal, CopyChord::None, PasteChord::ShiftInsert, false, true, true},
        {WindowClass{"gvim", "Gvim"}, WindowKind::Vim, CopyChord::None, PasteChord::None, false, false, false},
        {WindowClass{"tmp_page.html", "Chromium"}, WindowKind::Browser, CopyChord::CtrlC, PasteChord::CtrlV, true, true, false},
        {WindowClass{"mousepad", "Mousepad"}, WindowKind::Other, CopyChord::CtrlC, PasteChord::CtrlV, true, true, false},
        {std::nullopt, WindowKind::Other, CopyChord::CtrlC, PasteChord::CtrlV, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window ? c.window->instance : std::string("(no class)"));
        const auto t = window_traits(c.window);
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.copy, c.copy);
        EXPECT_EQ(t.paste, c.paste);
        EXPECT_EQ(t.arrows_select, c.arrows_select);
        EXPECT_EQ(t.paste_replaces_selection, c.paste_replaces_selection);
        EXPECT_EQ(t.line_break_runs, c.line_break_runs);
    }
}

// A spoken "new line" in a terminal leaves the dictated command at the prompt: no line break goes
// out as the Return that would run it, and the text keeps its length (what arrived is counted in
// bytes of it). Elsewhere the text goes as it is.
TEST(windowKind, NoLineBreakRunsATerminalsCommand) {
    const auto terminal = window_traits(WindowClass{"xterm", "XTerm"});
    EXPECT_EQ(text_for_window(terminal, "echo one\necho TWO-RAN"), "echo one echo TWO-RAN");
    EXPECT_EQ(text_for_window(terminal, "a\r\nb\n\nc\n"), "a  b  c ");
    EXPECT_EQ(text_for_window(terminal, "Café, déjà vu."), "Café, déjà vu.");
    const auto editor = window_traits(WindowClass{"mousepad", "Mousepad"});
    EXPECT_EQ(text_for_window(editor, "echo one\necho TWO-RAN"), "echo one\necho TWO-RAN");
}

// Where the IBus daemon of a display says its bus is, as IBus's clients look for it.
TEST(inputMethod, IBusIsFoundWhereItsClientsLookForIt) {
    const std::filesystem::path config = "/home/u/.config";
    const std::string id = "3d1219c7c4c5404aaa1f6d2a48adfda4";
    EXPECT_EQ(ibus_address_file(config, id, ":237"), config / "ibus/bus" / (id + "-unix-237"));
    EXPECT_EQ(ibus_address_file(config, id, ":0.1"), config / "ibus/bus" / (id + "-unix-0"));
    EXPECT_EQ(ibus_address_file(config, id, "localhost:10.0"), config / "ibus/bus" / (id + "-localhost-10"));
    EXPECT_EQ(ibus_address_file(config, id, ""), config / "ibus/bus" / (id + "-unix-0"));
    EXPECT_EQ(ibus_address_file(config, "", ":0"), std::nullopt);
}

// The plain keyboard engines type what their keys say; every other engine may convert it.
TEST(inputMethod, OnlyKeyboardLayoutsTypeWhatTheKeysSay) {
    EXPECT_FALSE(ibus_engine_converts("xkb:us::eng"));
    EXPECT_FALSE(ibus_engine_converts("xkb:de:nodeadkeys:ger"));
    EXPECT_TRUE(ibus_engine_converts("anthy"));
    EXPECT_TRUE(ibus_engine_converts("libpinyin"));
    EXPECT_FALSE(fcitx_input_method_converts("keyboard-us"));
    EXPECT_FALSE(fcitx_input_method_converts("")); // the focused window hands Fcitx no keys
    EXPECT_TRUE(fcitx_input_method_converts("anthy"));
    EXPECT_TRUE(fcitx_input_method_converts("pinyin"));
}

} // namespace
} // namespace corvane::platform
