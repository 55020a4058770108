// Accepting a reviewed text on a private X server under openbox: the window the review came from is
// raised again and the text lands in its GTK entry, while the window that had the focus (standing in
// for the review card) keeps its entry untouched and the user's clipboard comes back. A text that
// could not be pasted, or that the card copied, stays on the clipboard when the card closes.
#include "actions/review_session.h"
#include "delivery/clipboard.h"
#include "delivery/text_delivery.h"
#include "commands/cleanup.h"
#include "platform/x11/desktop.h"
#include "support/settings_folder.h"
#include "support/headless_app.h"
#include "support/patient_clock.h"
#include "support/text_window.h"
#include "support/wait.h"
#include "support/x11_session.h"

#include <gtest/gtest.h>

namespace {

using namespace corvane;
using test_support::wait_until;

class review_apply_desktop : public testing::Test {
protected:
    void SetUp() override {
        source_.emplace(x_.display(), "review-source", x_.home());
        card_.emplace(x_.display(), "review-card", x_.home());

        DeliveryEnv env;
        auto desktop = platform::x11::open_desktop(x_.display(), std::make_shared<test_support::PatientClock>());
        ASSERT_TRUE(desktop) << desktop.error();
        env.desktop = std::move(*desktop);
        delivery_ = std::make_shared<TextDelivery>(std::move(env));
        auto sim = delivery_->desktop().make_key_sim();
        ASSERT_TRUE(sim) << sim.error();
        auto keysim = std::make_shared<KeyboardSimulatorState>(std::move(*sim));
        app_ = std::make_unique<test_support::HeadlessApp>([this, keysim](shell::AppBuilder& b) {
            b.manage(delivery_);
            b.manage(keysim);
            b.manage(sessions_);
        });
    }

    void TearDown() override {
        app_.reset();
        delivery_.reset();
    }

    // The card has the focus when the user accepts the text.
    void focus_card() {
        ASSERT_TRUE(wait_until([&] { return force_foreground_window(app_->app(), card_->id()); }, std::chrono::seconds(60)));
        ASSERT_EQ(x_.active_window(), card_->id());
    }

    platform::Clipboard& clipboard() { return *delivery_->desktop().clipboard; }

    test_support::SettingsFolder settings_;
    test_support::X11Session x_;
    std::optional<test_support::TextWindow> source_, card_;
    std::shared_ptr<TextDelivery> delivery_;
    std::shared_ptr<ReviewSessionState> sessions_ = std::make_shared<ReviewSessionState>();
    std::unique_ptr<test_support::HeadlessApp> app_;
};

TEST_F(review_apply_desktop, TheTextLandsInTheSourceWindowOnly) {
    ASSERT_TRUE(clipboard().write_text("before the review"));
    sessions_->replace(ReviewSession{source_->id(), "before the review", std::nullopt});
    focus_card();

    ASSERT_TRUE(commands::apply_review_result(app_->app(), "Reviewed text", false));
    EXPECT_TRUE(wait_until([&] { return source_->control("entry").text == "Reviewed text"; }))
        << source_->control("entry").text;
    EXPECT_EQ(card_->control("entry").text, "");
    EXPECT_EQ(x_.active_window(), source_->id());
    // The user's clipboard comes back once the window has stopped reading the paste: after 1 s
    // without a request, which the patient clock stretches to 20 s.
    EXPECT_TRUE(wait_until([&] { return clipboard().read_text() == std::string("before the review"); },
                           std::chrono::seconds(40)));
    EXPECT_EQ(sessions_->copy(), std::nullopt);
}

// Nothing could be pasted: the answer says so and that the text is on the clipboard, where it stays
// when the card is closed afterwards; with keepOpen as without.
TEST_F(review_apply_desktop, AClosedSourceAnswersAnErrorAndLeavesTheTextOnTheClipboard) {
    for (const bool keep_open : {false, true}) {
        SCOPED_TRACE(keep_open ? "keepOpen" : "closing");
        source_.emplace(x_.display(), "review-source", x_.home());
        ASSERT_TRUE(clipboard().write_text("before the review"));
        sessions_->replace(ReviewSession{source_->id(), "before the review", std::nullopt});
        focus_card();
        source_->close(); // the source window's program ends while the card is open

        const auto answer = commands::apply_review_result(app_->app(), "Reviewed text", keep_open);
        ASSERT_FALSE(answer) << "nothing was pasted";
        EXPECT_NE(answer.error().find("The text is on the clipboard"), std::string::npos) << answer.error();
        EXPECT_TRUE(wait_until([&] { return clipboard().read_text() == std::string("Reviewed text"); }));
        EXPECT_EQ(card_->control("entry").text, "");
        EXPECT_EQ(x_.active_window(), card_->id());

        commands::cancel_review(app_->app());
        EXPECT_EQ(clipboard().read_text(), std::string("Reviewed text")) << "closing the card took the text away";
        EXPECT_EQ(sessions_->copy(), std::nullopt);
    }
}

// The card's Copy, then Close: the copy stays; Close alone gives the user's clipboard back.
TEST_F(review_apply_desktop, ACopyOnTheCardOutlivesClosingIt) {
    ASSERT_TRUE(clipboard().write_text("Selected text"));
    sessions_->replace(ReviewSession{source_->id(), "before the review", std::nullopt});
    ASSERT_TRUE(commands::copy_review_result(app_->app(), "Copied on the card"));
    commands::cancel_review(app_->app());
    EXPECT_EQ(clipboard().read_text(), std::string("Copied on the card"));

    sessions_->replace(ReviewSession{source_->id(), "before the review", std::nullopt});
    commands::cancel_review(app_->app());
    EXPECT_EQ(clipboard().read_text(), std::string("before the review"));
}

} // namespace
