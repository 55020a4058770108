// Blanks, keystroke plans over the insertion record, and recording insertions.
#include "delivery/text_delivery.h"
#include "phrases/placeholder.h"
#include "support/fake_desktop.h"
#include "support/stepping_clock.h"

#include <gtest/gtest.h>

#include <random>

using namespace corvane;
using test_support::FakeDesktop;

namespace {

std::vector<std::string> blank_texts(std::string_view text) {
    const auto cps = to_code_points(text);
    std::vector<std::string> out;
    for (auto s : find_field_spans(cps)) out.push_back(to_utf8(std::u32string_view(cps).substr(s.start, s.end - s.start)));
    return out;
}

} // namespace

TEST(fieldSpans, FindsBracketAndStarBlanksOnly) {
    const std::string sixty(60, 'x'), sixty_one(61, 'x');
    struct Row {
        std::string text;
        std::vector<std::string> blanks;
    } rows[] = {
        {"Dear [name], see [a](b) and [ ] and ****", {"[name]", "[ ]"}},
        {"end ***", {"***"}},
        {"end **", {}},
        {"a***b", {"***"}},
        {"*****", {}},
        {"[" + sixty + "]", {"[" + sixty + "]"}},
        {"[" + sixty_one + "]", {}},
        {"[a\nb]", {}},
        {"[a\rb]", {}},
        {"[[x]]", {"[x]"}},
        {"[]x]", {}},
        {"[] [y]", {"[y]"}},
        {"[open", {}},
        {"[é→日] ***", {"[é→日]", "***"}},
        {"", {}},
    };
    for (const auto& r : rows) EXPECT_EQ(blank_texts(r.text), r.blanks) << r.text;
    // Offsets are characters, not bytes.
    EXPECT_EQ(find_field_spans(to_code_points("é [x]")), (std::vector<BlankSpan>{{2, 5}}));
}

TEST(fieldSpans, RecordTextNormalisesLineBreaks) {
    EXPECT_EQ(to_record_code_points("a\r\nb"), U"a\nb");
    EXPECT_EQ(to_record_code_points("a\rb\n\r\nc"), U"a\nb\n\nc");
    EXPECT_EQ(to_record_code_points("\xff"), U"\uFFFD");
}

TEST(fieldCaretPlans, ListedPlans) {
    using K = CaretKey;
    auto repeat = [](K k, std::size_t n) { return KeystrokePlan(n, k); };
    auto cat = [](std::initializer_list<KeystrokePlan> parts) {
        KeystrokePlan out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    EXPECT_EQ(plan_caret_moves(5, 5, 2, 6), cat({repeat(K::Left, 3), repeat(K::ShiftRight, 4)}));
    EXPECT_EQ(plan_caret_moves(2, 6, 10, 13), cat({repeat(K::Right, 5), repeat(K::ShiftRight, 3)}));
    EXPECT_EQ(plan_caret_moves(6, 2, 0, 3), cat({repeat(K::Left, 3), repeat(K::ShiftRight, 3)}));
    EXPECT_EQ(plan_caret_moves(0, 0, 3996, 4000)->size(), 4000u);
    EXPECT_FALSE(plan_caret_moves(0, 0, 3996, 4001));
    EXPECT_FALSE(plan_caret_moves(0, 0, 1000000, 1000001));
}

TEST(fieldCaretPlans, SimulatorEdgesAndDelete) {
    struct Row {
        std::u32string text;
        std::size_t anchor, caret;
        KeystrokePlan plan;
        std::optional<std::pair<std::size_t, std::size_t>> result;
        std::u32string after;
    } rows[] = {
        {U"abc", 0, 0, {CaretKey::Left}, std::nullopt, U"abc"},
        {U"abc", 3, 3, {CaretKey::Right}, std::nullopt, U"abc"},
        {U"abc", 3, 3, {CaretKey::Delete}, std::nullopt, U"abc"},
        {U"abc", 1, 0, {CaretKey::ShiftLeft}, std::nullopt, U"abc"},
        {U"abcdefg", 2, 5, {CaretKey::Delete}, std::pair<std::size_t, std::size_t>{2, 2}, U"abfg"},
        {U"abcdefg", 5, 2, {CaretKey::Right}, std::pair<std::size_t, std::size_t>{5, 5}, U"abcdefg"},
        {U"abcdefg", 5, 2, {CaretKey::Left}, std::pair<std::size_t, std::size_t>{2, 2}, U"abcdefg"},
        {U"abc", 1, 1, {CaretKey::Delete}, std::pair<std::size_t, std::size_t>{1, 1}, U"ac"},
        {U"abc", 1, 2, {CaretKey::ShiftLeft, CaretKey::ShiftLeft}, std::pair<std::size_t, std::size_t>{1, 0}, U"abc"},
    };
    for (auto r : rows) {
        EXPECT_EQ(simulate_keystroke_plan(r.text, r.anchor, r.caret, r.plan), r.result);
        EXPECT_EQ(r.text, r.after);
    }
}

// From any selection in a generated text, the plan to any range selects exactly that range, and the
// fake control (which acts on keys as a text field does) ends in the same place as the model.
TEST(fieldCaretPlans, GeneratedPlansSelectExactlyTheTarget) {
    std::mt19937 rng(1234);
    auto fake = FakeDesktop::create(std::make_shared<test_support::SteppingClock>());
    const auto window = fake->add_window();
    fake->focus(window);
    auto sim = *fake->desktop().make_key_sim();
    for (int i = 0; i < 300; ++i) {
        const std::size_t n = 1 + rng() % 40;
        std::u32string text;
        for (std::size_t k = 0; k < n; ++k) text.push_back(U'a' + rng() % 26);
        const std::size_t anchor = rng() % (n + 1), caret = rng() % (n + 1);
        const std::size_t start = rng() % (n + 1), end = start + rng() % (n - start + 1);
        auto plan = plan_caret_moves(anchor, caret, start, end);
        ASSERT_TRUE(plan);
        auto model = text;
        auto sel = simulate_keystroke_plan(model, anchor, caret, *plan);
        ASSERT_TRUE(sel) << i;
        EXPECT_EQ(std::min(sel->first, sel->second), start);
        EXPECT_EQ(std::max(sel->first, sel->second), end);
        EXPECT_EQ(model, text);

        fake->set_control(window, to_utf8(text), anchor, caret);
        bool shift = false;
        for (auto key : *plan) {
            const bool want_shift = key == CaretKey::ShiftLeft || key == CaretKey::ShiftRight;
            if (want_shift != shift) {
                ASSERT_TRUE(sim->key(platform::vk::Shift, want_shift ? platform::KeyDirection::Press
                                                                      : platform::KeyDirection::Release));
                shift = want_shift;
            }
            const auto k = key == CaretKey::Left || key == CaretKey::ShiftLeft ? platform::vk::Left : platform::vk::Right;
            ASSERT_TRUE(sim->key(k, platform::KeyDirection::Click));
        }
        if (shift) {
            ASSERT_TRUE(sim->key(platform::vk::Shift, platform::KeyDirection::Release));
        }
        EXPECT_EQ(fake->selection(window), *sel) << i;
    }
}

// ---- recording insertions ------------------------------------------------------------------------

namespace {

struct fieldRecord : ::testing::Test {
    std::shared_ptr<test_support::SteppingClock> clock = std::make_shared<test_support::SteppingClock>();
    std::shared_ptr<FakeDesktop> fake = FakeDesktop::create(clock);
    std::unique_ptr<TextDelivery> delivery;
    platform::WindowId a = fake->add_window("a"), b = fake->add_window("b");

    void SetUp() override {
        DeliveryEnv env;
        env.desktop = fake->desktop();
        delivery = std::make_unique<TextDelivery>(std::move(env));
        delivery->expander_flags().running = true;
        delivery->expander_flags().mouse_raw_input = true;
        fake->focus(a);
    }
    std::optional<InsertionRecord> record() {
        std::lock_guard l(delivery->insertion_record().mu);
        return delivery->insertion_record().record;
    }
};

} // namespace

TEST_F(fieldRecord, StartsWithABlankAndJoinsInTheSameControl) {
    delivery->record_insertion("no blank");
    EXPECT_FALSE(record());
    delivery->record_insertion("Hello [x]");
    ASSERT_TRUE(record());
    EXPECT_EQ(record()->caret, 9u);
    EXPECT_EQ(record()->foreground_window, a);
    clock->advance(std::chrono::milliseconds(1500));
    delivery->record_insertion(" world");
    EXPECT_EQ(record()->text, U"Hello [x] world");
    EXPECT_EQ(record()->anchor, 15u);
    EXPECT_EQ(record()->caret, 15u);
    EXPECT_EQ(record()->updated_ms, 1500u);
    delivery->record_insertion("a\r\nb");
    EXPECT_EQ(record()->caret, 18u);
}

TEST_F(fieldRecord, EndsOnOtherWindowsAndWhenTrackingIsOff) {
    struct Row {
        const char* what;
        std::function<void(fieldRecord&)> change;
        const char* next;
        bool kept_new;
    } rows[] = {
        {"another window, with a blank", [](fieldRecord& f) { f.fake->focus(f.b); }, "new ***", true},
        {"another window, no blank", [](fieldRecord& f) { f.fake->focus(f.b); }, "plain", false},
        {"focus unknown now", [](fieldRecord& f) { f.fake->fail_focus_query(true); }, "plain", false},
        {"no foreground", [](fieldRecord& f) { f.fake->focus(0); }, "new ***", false},
        {"expander off", [](fieldRecord& f) { f.delivery->expander_flags().running = false; }, "new ***", false},
        {"no mouse records", [](fieldRecord& f) { f.delivery->expander_flags().mouse_raw_input = false; }, "new ***",
         false},
    };
    for (const auto& r : rows) {
        SetUp();
        fake->fail_focus_query(false);
        delivery->record_insertion("old [x]");
        ASSERT_TRUE(record()) << r.what;
        r.change(*this);
        delivery->record_insertion(r.next);
        EXPECT_EQ(bool(record()), r.kept_new) << r.what;
        if (r.kept_new) {
            EXPECT_EQ(record()->text, to_code_points(r.next)) << r.what;
        }
    }
}

TEST_F(fieldRecord, LengthLimit) {
    std::string big(kMaxRecordChars - 3, 'a');
    delivery->record_insertion(big + "[x]");
    ASSERT_TRUE(record());
    delivery->record_insertion("b");
    EXPECT_FALSE(record());
    delivery->record_insertion(big + "[xy]");
    EXPECT_FALSE(record());
}
