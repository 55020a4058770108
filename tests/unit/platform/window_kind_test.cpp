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
        bool arrows_select, paste_replaces_selection;
    };
    const Case cases[] = {
        // emacs -Q (GTK): Control+V scrolls, Control+C begins a command, Shift+Insert yanks the
        // clipboard, the region is PRIMARY, and what is typed or yanked goes in beside it.
        {WindowClass{"emacs", "Emacs"}, WindowKind::Emacs, CopyChord::None, PasteChord::ShiftInsert, false, false},
        // Started by the name of its build, it is named so.
        {WindowClass{"emacs-gtk", "Emacs-gtk"}, WindowKind::Emacs, CopyChord::None, PasteChord::ShiftInsert, false,
         false},
        {WindowClass{"xterm", "XTerm"}, WindowKind::Terminal, CopyChord::None, PasteChord::ShiftInsert, false, true},
        {WindowClass{"xfce4-terminal", "Xfce4-terminal"}, WindowKind::Terminal, CopyChord::CtrlShiftC, PasteChord::ShiftInsert,
         false, true},
        {WindowClass{"urxvt", "URxvt"}, WindowKind::Terminal, CopyChord::None, PasteChord::ShiftInsert, false, true},
        {WindowClass{"gvim", "Gvim"}, WindowKind::Vim, CopyChord::None, PasteChord::None, false, false},
        {WindowClass{"tmp_page.html", "Chromium"}, WindowKind::Browser, CopyChord::CtrlC, PasteChord::CtrlV, true, true},
        {WindowClass{"mousepad", "Mousepad"}, WindowKind::Other, CopyChord::CtrlC, PasteChord::CtrlV, true, true},
        {std::nullopt, WindowKind::Other, CopyChord::CtrlC, PasteChord::CtrlV, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window ? c.window->instance : std::string("(no class)"));
        const auto t = window_traits(c.window);
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.copy, c.copy);
        EXPECT_EQ(t.paste, c.paste);
        EXPECT_EQ(t.arrows_select, c.arrows_select);
        EXPECT_EQ(t.paste_replaces_selection, c.paste_replaces_selection);
    }
}

} // namespace
} // namespace corvane::platform
