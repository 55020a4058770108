// The program's shortcuts while the main window still shows the first-run screens: everything a
// shortcut needs is there once it is registered, before the user has finished onboarding (the
// page asks for nothing until then).
#include "support/dictation_desktop.h"
#include "support/x11_input.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using test_support::DictationDesktop;
using test_support::eventually;

std::string selection_records(const DictationDesktop& d) {
    std::string out;
    std::istringstream in(d.log());
    for (std::string line; std::getline(in, line);)
        if (line.find("::actions]") != std::string::npos || line.find("eyboard simulator") != std::string::npos ||
            line.find("shortcut") != std::string::npos)
            out += line + "\n";
    return out;
}

TEST(onboarding_shortcuts, TheReviewShortcutCopiesTheSelectionBeforeOnboardingIsDone) {
    DictationDesktop d([](corvane::AppSettings& s) {
        s.onboarding_completed = false;
        s.selected_model.clear(); // no model chosen yet: the first-run screens stay
        s.start_hidden = false; // the first-run screens are on screen, as at a new user's start
        s.selection_review_enabled = true;
    });
    // The first-run screens come up after the user's window was focused: the user clicks back into it.
    ASSERT_TRUE(eventually([&] { return test_support::xdotool(d.display(), {"search", "--onlyvisible", "--name", "^Vemtra$"}) == 0; },
                           std::chrono::seconds(30)));
    ASSERT_EQ(test_support::xdotool(d.display(), {"search", "--name", "^vemtra-entry-", "windowactivate", "--sync"}), 0);
    d.set_clipboard("the user's own clipboard");
    d.keyboard().type("the pateint");
    ASSERT_TRUE(d.wait_entry("the pateint"));
    d.key("ctrl+a");
    d.key("ctrl+shift+e");
    EXPECT_TRUE(d.wait_log_count("copy_selection: captured", 1)) << selection_records(d);
    EXPECT_EQ(d.log_count("sentinel SURVIVED"), 0u) << selection_records(d);
    EXPECT_EQ(d.entry_text(), "the pateint");
}

} // namespace
