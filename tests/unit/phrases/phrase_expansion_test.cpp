#include "phrases/phrase_expansion.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

namespace {

using namespace corvane;

PhraseIndex test_index(bool with_ids = true) {
    const std::vector<Phrase> phrases = {
        {"sig", {"insert signature"}, "Kind regards,\n[Your Name]"},
        {"plan", {"insert plan"}, "PLAN"},
        {"care", {"insert plan of care"}, "CARE"},
        {"steps", {"next field steps"}, "STEPS"},
        {"end", {"insert end"}, "Done."},
        {"fu", {"insert follow up"}, "FU"},
    };
    auto index = PhraseIndex::build(phrases, with_ids ? std::vector<std::int64_t>{1, 2, 3, 4, 5, 6} : std::vector<std::int64_t>{});
    index.set_field_commands({"next field"}, {"previous field"});
    return index;
}

// "text" for a plain segment, "<id>:text" or "-:text" for an inserted one, ">next" / "<prev" for jumps.
std::string render(const std::vector<ExpansionSegment>& segments) {
    std::string out;
    for (const auto& s : segments) {
        if (!out.empty()) out += "|";
        if (!s.is_text()) {
            out += s.jump == FieldJumpDirection::next() ? ">next" : s.jump == FieldJumpDirection::previous() ? "<prev" : fmt::format(">first{}", s.jump.count);
        } else if (s.inserted) {
            out += (s.library_id ? std::to_string(*s.library_id) : "-") + ":" + s.text;
        } else {
            out += s.text;
        }
    }
    return out;
}

enum Mode { Auto, AutoLayout, Spoken };

TEST(PhraseExpansion, Table) {
    struct Case {
        const char* text;
        Mode mode;
        bool complete;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"please insert signature now", Spoken, true, "Please|1: Kind regards,\n[Your Name]| now"},
        {".SIG, thanks", Auto, true, "1:Kind regards,\n[Your Name]| thanks"},
        {"see .xyz", Auto, true, "see .xyz"},
        {"next field steps", Auto, true, ">next|steps"},
        {"previous field", Spoken, true, "<prev"},
        {"insert plan of care", Auto, true, "3:CARE"},
        {"insert plan insert signature", Auto, true, "2:PLAN|1: Kind regards,\n[Your Name]"},
        {"insert follow-up", Auto, true, "6:FU"},
        {"hello comma world period", Spoken, true, "Hello, world."},
        {"hello period how are you question mark", Spoken, true, "Hello. How are you?"},
        {"hello period period", Spoken, true, "Hello."},
        {"hello new line world", AutoLayout, true, "hello\nworld"},
        {"hello new line world", Auto, true, "hello new line world"},
        {"Done new paragraph.", AutoLayout, true, "Done.\n\n"},
        {"Done. new line next", AutoLayout, true, "Done.\nnext"},
        {"literal period", Spoken, true, "Period"},
        {"say literal", Spoken, true, "Say literal"},
        {"literal period", Auto, true, "literal period"},
        {"the sigmoid colon", Spoken, true, "The sigmoid colon"},
        {"note colon", Spoken, true, "Note:"},
        {"note colon", Spoken, false, "Note colon"},
        {"note colon next field", Spoken, false, "Note:|>next"},
        {"insert end comma more", Spoken, true, "5:Done.| More"},
        {"open paren x close paren", Spoken, true, "(x)"},
        {"", Spoken, true, ""},
        {" \n\t ", Spoken, true, ""},
        {"two\nwords", Auto, true, "two words"},
        {"next field", Auto, true, ">next"},
    };
    const auto index = test_index();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SegmentWriterState state;
        state.is_final = c.complete;
        const bool spoken = c.mode == Spoken;
        const bool layout = c.mode != Auto;
        EXPECT_EQ(render(expand_phrases(c.text, index, layout, spoken, state)), c.want);
    }
    // The fallback index has no library ids; an index without phrases only converts punctuation.
    SegmentWriterState state;
    EXPECT_EQ(render(expand_phrases("insert plan", test_index(false), false, false, state)), "-:PLAN");
    SegmentWriterState fresh;
    EXPECT_EQ(expand_phrases_to_text("insert plan comma ok", PhraseIndex{}, true, true, fresh), "Insert plan, ok");
}

ExpansionSegment text(std::string t, bool inserted = false, std::optional<std::int64_t> id = std::nullopt) {
    auto s = ExpansionSegment::text_segment(std::move(t), inserted);
    s.library_id = id;
    return s;
}

TEST(PhraseExpansion, ResultsAndTheInsertedEvent) {
    const std::vector<ExpansionSegment> segments = {text("dictated"), text(" Dear [name], [date]", true, 7), text(" and more")};
    auto jumped = add_field_auto_jumps(segments);
    EXPECT_EQ(render(jumped), "dictated|7: Dear [name], [date]|>first2|and more");
    auto steps = segments_to_steps(jumped);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0], (InsertStep{InsertStep::Kind::Text, "dictated Dear [name], [date]", true, {}}));
    EXPECT_EQ(steps[1].kind, InsertStep::Kind::Jump);
    EXPECT_EQ(steps[2], (InsertStep{InsertStep::Kind::Text, "and more", false, {}}));
    // No fields: no jump, the space stays; blank text after a jump disappears.
    EXPECT_EQ(render(add_field_auto_jumps({text("X", true, 1), text(" y")})), "1:X| y");
    EXPECT_EQ(render(add_field_auto_jumps({text("[a]", true, 1), text("  "), text(" z")})), "1:[a]|>first1| z");
    EXPECT_EQ(segments_to_text(jumped), "dictated Dear [name], [date]and more");

    const std::vector<ExpansionSegment> two = {text("Kind regards,\n[Your Name]", true, 1), ExpansionSegment::jump_segment(FieldJumpDirection::next()),
                                               text(" PLAN", true, std::nullopt), text(" x")};
    EXPECT_EQ(inserted_phrase_ids(two), (std::vector<std::int64_t>{1}));
    std::vector<std::pair<std::string, std::string>> sent;
    PhraseInsertedEnv env{true, 1234, [&](std::string_view e, const common::ojson& p) { sent.emplace_back(e, p.dump()); }};
    PHRASE_CARD_TIME = 0;
    const auto index = test_index();
    emit_phrase_inserted(two, index, env);
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{{"phrase-inserted", R"({"label":".plan","fields":0})"}}));
    EXPECT_EQ(PHRASE_CARD_TIME.load(), 0); // no fields: the card time stays
    emit_phrase_inserted({two[0]}, index, env);
    EXPECT_EQ(sent.back().second, R"({"label":".sig","fields":1})");
    EXPECT_EQ(PHRASE_CARD_TIME.load(), 1234);
    env.overlay_enabled = false;
    emit_phrase_inserted({two[0]}, index, env);
    EXPECT_EQ(sent.size(), 2u);
}

} // namespace
