// Field streaming: committing pieces of a growing committed text, in both punctuation modes, over a
// real phrase index and the real cleanup and segment writer.
#include "phrases/expansion_results.h"
#include "phrases/field_stream.h"
#include "phrases/phrase_index.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

PhraseIndex test_index() {
    auto index = PhraseIndex::build({{"sig", {"sign off", "sign off formal"}, "Kind regards"},
                                     {"pe", {"physical exam"}, "Exam: [findings] ***"},
                                     {"fu", {}, "follow up"}},
                                    {1, 2, 3});
    index.set_field_commands({"next field"}, {"previous field"});
    return index;
}

AppSettings settings_for(DictationPunctuation mode, bool auto_jump = false, bool layout = true) {
    auto s = default_app_settings();
    s.punctuation_mode = mode;
    s.field_auto_jump = auto_jump;
    s.voice_layout_commands = layout;
    return s;
}

StreamCommitState state_for(const AppSettings& s) { return build_field_stream(s).commit; }

// The text of the segments, with "|" for each field jump.
std::string shown(const std::vector<ExpansionSegment>& segments) {
    std::string out;
    for (const auto& s : segments) out += s.is_text() ? s.text : "|";
    return out;
}

CommitFlags flags(bool settled, bool paused = false) { return {settled, true, true, paused}; }

} // namespace

TEST(fieldStreamWords, SpansAndJoining) {
    EXPECT_EQ(word_spans("  ab\tc"), (std::vector<std::pair<std::size_t, std::size_t>>{{2, 4}, {5, 6}}));
    EXPECT_EQ(word_spans("é\u00a0x"), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {4, 5}}));
    EXPECT_TRUE(word_spans(" \n ").empty());
    EXPECT_TRUE(continues_previous_word("abc", "def"));
    EXPECT_FALSE(continues_previous_word("", "def"));
    EXPECT_FALSE(continues_previous_word("abc", "\ndef"));
    EXPECT_FALSE(continues_previous_word("abc ", "def"));
    EXPECT_FALSE(continues_previous_word("abc", ""));
}

TEST(fieldStreamPieces, PiecesFollowTheRulesOfAWholeText) {
    const auto index = test_index();
    struct Row {
        const char* what;
        DictationPunctuation mode;
        std::vector<std::string> pieces; // committed one after another
        std::vector<std::string> out;    // what each piece produces
    } rows[] = {
        {"auto: a comma attaches", DictationPunctuation::Auto, {"hello", ", world"}, {"hello", ", world"}},
        {"auto: a second full stop goes", DictationPunctuation::Auto, {"done.", "."}, {"done.", ""}},
        {"spoken: the model's full stop goes", DictationPunctuation::Spoken, {"hello", ". World"}, {"Hello", " world"}},
        {"spoken: carried across pieces", DictationPunctuation::Spoken, {"hello.", " World"}, {"Hello", " world"}},
        {"spoken: recovery period stays words", DictationPunctuation::Spoken, {"the recovery", " period"},
         {"The recovery", " period"}},
        {"spoken: a glued recovery period", DictationPunctuation::Spoken, {"the recov", "ery period"},
         {"The recov", "ery period"}},
        {"spoken: punctuation by words", DictationPunctuation::Spoken, {"yes", " comma no"}, {"Yes", ", no"}},
    };
    for (const auto& r : rows) {
        const auto s = settings_for(r.mode);
        auto st = state_for(s);
        std::vector<std::string> out;
        for (const auto& piece : r.pieces) {
            const bool glue = continues_previous_word(st.typed_text, piece);
            out.push_back(shown(prepare_stream_commit(st, piece, index, glue, s, [](const AppSettings& a, std::string_view t) {
                return cleanup_committed_text(a, t);
            }, false)));
            st.typed_text += piece;
        }
        EXPECT_EQ(out, r.out) << r.what;
    }
}

TEST(fieldStreamPieces, AnAutomaticJumpLeavesTheNextWordBare) {
    const auto index = test_index();
    const auto s = settings_for(DictationPunctuation::Auto, true);
    auto st = state_for(s);
    auto cleanup = [](const AppSettings& a, std::string_view t) { return cleanup_committed_text(a, t); };
    auto first = prepare_stream_commit(st, "see .pe", index, false, s, cleanup, false);
    st.typed_text += "see .pe";
    ASSERT_FALSE(first.empty());
    EXPECT_FALSE(first.back().is_text());
    EXPECT_EQ(first.back().jump, FieldJumpDirection::first_of_insert(2));
    EXPECT_EQ(inserted_phrase_ids(first), std::vector<std::int64_t>{2});
    EXPECT_EQ(shown(prepare_stream_commit(st, " Normal", index, false, s, cleanup, false)), "Normal");
}

TEST(fieldStreamCommit, HoldsBackWhatMayStillGrow) {
    const auto index = test_index();
    struct Row {
        const char* what;
        DictationPunctuation mode;
        bool layout;
        std::string committed;
        CommitFlags flags;
        std::string typed; // the piece handed on
    } rows[] = {
        {"ends in white space: all of it", DictationPunctuation::Auto, true, "please insert ", flags(false), "please insert "},
        {"an unfinished word that cleanup keeps goes", DictationPunctuation::Auto, true, "please insert", flags(false),
         "please insert"},
        {"an open word that begins a command waits", DictationPunctuation::Auto, true, "please next", flags(false),
         "please "},
        {"a whole command waits while it is open", DictationPunctuation::Auto, true, "go next field", flags(false), "go "},
        {"a finished whole command goes", DictationPunctuation::Auto, true, "go next field ", flags(false),
         "go next field "},
        {"a complete alias that begins a longer one waits", DictationPunctuation::Auto, true, "now sign off ",
         flags(true), "now "},
        {"...and goes at a pause", DictationPunctuation::Auto, true, "now sign off ", flags(true, true),
         "now sign off "},
        {"a beginning of an alias waits even at a pause", DictationPunctuation::Auto, true, "now physical ",
         flags(true, true), "now "},
        {"a dot key never goes", DictationPunctuation::Auto, true, "see .sig", flags(true, true), "see "},
        {"a lone dot is no dot key", DictationPunctuation::Auto, true, "end .", flags(true), "end ."},
        {"spoken: question waits", DictationPunctuation::Spoken, true, "why question ", flags(true), "why "},
        {"spoken: new waits", DictationPunctuation::Spoken, true, "and new ", flags(true), "and "},
        {"spoken: literal waits", DictationPunctuation::Spoken, true, "say literal ", flags(true), "say "},
        {"auto without layout: question goes", DictationPunctuation::Auto, false, "why question ", flags(true),
         "why question "},
        {"auto without layout: new goes", DictationPunctuation::Auto, false, "and new ", flags(true), "and new "},
        {"auto with layout: new waits", DictationPunctuation::Auto, true, "and new ", flags(true), "and "},
        {"spoken: colon waits for the next word", DictationPunctuation::Spoken, true, "the patient colon ",
         flags(true), "the patient "},
        {"spoken: sigmoid colon is the organ", DictationPunctuation::Spoken, true, "the sigmoid colon ", flags(true),
         "the sigmoid colon "},
        {"spoken: a colon with its mark goes", DictationPunctuation::Spoken, true, "the patient colon, ",
         flags(true), "the patient colon, "},
        {"spoken: no colon rule at a pause", DictationPunctuation::Spoken, true, "the patient colon ",
         flags(true, true), "the patient colon "},
        {"only leading white space when all waits", DictationPunctuation::Auto, true, " next", flags(false), " "},
    };
    for (const auto& r : rows) {
        const auto s = settings_for(r.mode, false, r.layout);
        auto st = state_for(s);
        (void)commit_field_stream_text(st, r.committed, index, r.flags, s);
        EXPECT_EQ(st.typed_text, r.typed) << r.what;
    }
}

TEST(fieldStreamCommit, PiecesGrowWithTheTextAndStopWhenItIsRevised) {
    const auto index = test_index();
    const auto s = settings_for(DictationPunctuation::Auto);
    auto st = state_for(s);
    std::string out;
    for (const char* committed : {"hello", "hello wor", "hello world ", "hello world next", "hello world next field "}) {
        out += shown(commit_field_stream_text(st, committed, index, flags(false), s));
    }
    EXPECT_EQ(st.typed_text, "hello world next field ");
    EXPECT_EQ(out, "hello world|");
    // A revision that no longer begins with what was typed gives nothing, then and later.
    EXPECT_TRUE(commit_field_stream_text(st, "hello word", index, flags(true), s).empty());
    EXPECT_TRUE(commit_field_stream_text(st, "hello word and more ", index, flags(true, true), s).empty());
    EXPECT_EQ(st.typed_text, "hello world next field ");
}

TEST(fieldStreamCommit, WithoutCleanupCheckOnlyFinishedWordsGo) {
    const auto index = test_index();
    const auto s = settings_for(DictationPunctuation::Auto);
    struct Row {
        std::string committed;
        CommitFlags flags;
        std::string typed;
    } rows[] = {
        {"one two", {false, false, false, false}, "one "},
        {"one two", {true, false, false, false}, "one two"},
        {"one two.", {false, true, false, false}, "one two."},
        {"one two.", {false, false, false, false}, "one "},
    };
    for (const auto& r : rows) {
        auto st = state_for(s);
        (void)commit_field_stream_text(st, r.committed, index, r.flags, s);
        EXPECT_EQ(st.typed_text, r.typed) << r.committed;
    }
}

TEST(fieldStreamFinal, TheRestOfTheFinalText) {
    const auto index = test_index();
    const auto s = settings_for(DictationPunctuation::Auto);
    struct Row {
        std::string typed, final_text;
        std::string out;
    } rows[] = {
        {"hello", "hello there", " there"},
        {"hello", "hello, there", ", there"},
        {"", "all of it", "all of it"},
        {"the cat sat", "the hat sat down", " down"},
        {"the cat sat", "the hat sat", ""},
        {"a b c d", "x y", ""},
    };
    for (const auto& r : rows) {
        auto stream = build_field_stream(s);
        stream.commit.typed_text = r.typed;
        if (!r.typed.empty()) stream.commit.context.last_char = U'x';
        stream.inserted_phrase_ids = {9};
        auto fin = finalize_field_stream(stream, r.final_text, index, s);
        EXPECT_EQ(shown(fin.segments), r.out) << r.final_text;
        EXPECT_EQ(fin.phrase_ids, std::vector<std::int64_t>{9});
        EXPECT_EQ(stream, build_field_stream(s)) << "back to its start values";
    }
    auto stream = build_field_stream(s);
    auto fin = finalize_field_stream(stream, "done .fu", index, s);
    EXPECT_EQ(fin.phrase_ids, std::vector<std::int64_t>{3});
}
