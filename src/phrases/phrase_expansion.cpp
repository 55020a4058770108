#include "phrases/phrase_expansion.h"

#include "common/unicode.h"
#include "phrases/placeholder.h"
#include "common/words.h"

#include <algorithm>

namespace corvane {

std::atomic<std::int64_t> PHRASE_CARD_TIME{0};

namespace {

using Pieces = std::vector<std::string>; // the normalised words of one text word

// Takes text words from the start, collecting their normalised words, until at least as many as
// the trigger has; it matches when at least one text word was taken and exactly its words came.
std::optional<std::size_t> match_pieces(std::span<const Pieces> text, const std::vector<std::string>& trigger) {
    std::size_t taken = 0, collected = 0;
    while (taken < text.size() && collected < trigger.size()) {
        for (const auto& piece : text[taken]) {
            if (collected == trigger.size() || piece != trigger[collected]) return std::nullopt;
            ++collected;
        }
        ++taken;
    }
    if (taken == 0 || collected != trigger.size()) return std::nullopt;
    return taken;
}

// The first normalised word from the start (words that normalise to nothing are passed over).
const std::string* first_piece(std::span<const Pieces> text) {
    for (const auto& p : text)
        if (!p.empty()) return &p.front();
    return nullptr;
}

FieldJumpDirection jump_of(FieldCommandDirection d) {
    return d == FieldCommandDirection::Next ? FieldJumpDirection::next() : FieldJumpDirection::previous();
}

std::optional<CommandMatch> match_command(std::span<const Pieces> text, const std::vector<SpokenCommand>& commands) {
    for (const auto& c : commands)
        if (auto n = match_pieces(text, c.words)) return CommandMatch{jump_of(c.jump), *n};
    return std::nullopt;
}

const SpokenAlias* match_alias(std::span<const Pieces> text, const PhraseIndex& index, std::size_t& consumed) {
    const std::string* first = first_piece(text);
    if (!first) return nullptr;
    auto bucket = index.aliases_by_first_word.find(*first);
    if (bucket == index.aliases_by_first_word.end()) return nullptr;
    for (std::size_t i : bucket->second) {
        if (auto n = match_pieces(text, index.spoken_aliases[i].words)) {
            consumed = *n;
            return &index.spoken_aliases[i];
        }
    }
    return nullptr;
}

// The step at the start of `rest` (with `pieces` its normalised words); the words it consumed.
std::size_t expand_one(SegmentWriter& writer, std::span<const std::string_view> rest, std::span<const Pieces> pieces,
                       const PhraseIndex& index, bool layout_commands, bool spoken) {
    if (auto command = match_command(pieces, index.spoken_commands)) {
        writer.push_field_jump(command->jump);
        return command->words_consumed;
    }
    std::size_t consumed = 0;
    if (const auto* alias = match_alias(pieces, index, consumed)) {
        writer.push_inserted_phrase(alias->expansion, alias->library_id);
        return consumed;
    }
    const std::string_view word = rest.front();
    if (word.starts_with(".") && !index.keys.empty()) {
        if (auto it = index.keys.find(trim_to_string(word.substr(1))); it != index.keys.end()) {
            writer.push_inserted_phrase(it->second.expansion, it->second.library_id);
            return 1;
        }
    }
    if (auto n = try_literal_escape(writer, rest, layout_commands, spoken)) return *n;
    auto begins_command = [&index, pieces, rest](std::span<const std::string_view> words) {
        // The words are a tail of `rest`: the same tail of the pieces.
        return match_command(pieces.subspan(rest.size() - words.size()), index.spoken_commands).has_value();
    };
    if (auto n = try_spoken_punctuation(writer, rest, layout_commands, spoken, begins_command)) return *n;
    writer.push_word_autocap(word);
    return 1;
}

bool is_blank(std::string_view s) { return common::trim_ws(s).empty(); }

} // namespace

std::optional<CommandMatch> match_spoken_command(std::span<const std::string_view> words,
                                                 const std::vector<SpokenCommand>& commands) {
    std::vector<Pieces> pieces;
    for (auto w : words) pieces.push_back(split_words(w));
    return match_command(pieces, commands);
}

std::vector<ExpansionSegment> expand_phrases(std::string_view text, const PhraseIndex& index, bool layout_commands,
                                             bool spoken_punctuation, SegmentWriterState& state) {
    const auto words = split_whitespace_words(text);
    std::vector<Pieces> pieces;
    pieces.reserve(words.size());
    for (auto w : words) pieces.push_back(split_words(w));
    SegmentWriter writer(state, spoken_punctuation);
    const std::span<const std::string_view> all(words);
    const std::span<const Pieces> all_pieces(pieces);
    for (std::size_t i = 0; i < words.size();)
        i += expand_one(writer, all.subspan(i), all_pieces.subspan(i), index, layout_commands, spoken_punctuation);
    return writer.take_segments();
}

std::string expand_phrases_to_text(std::string_view text, const PhraseIndex& index, bool layout_commands,
                                   bool spoken_punctuation, SegmentWriterState& state) {
    return segments_to_text(expand_phrases(text, index, layout_commands, spoken_punctuation, state));
}

std::uint32_t count_fields(std::string_view text) {
    return static_cast<std::uint32_t>(find_field_spans(to_code_points(text)).size());
}

std::optional<PhraseInsertInfo> next_phrase_insert_info(const std::vector<ExpansionSegment>& segments, std::size_t& position,
                                                        const PhraseIndex& index) {
    while (position < segments.size()) {
        const auto& s = segments[position++];
        if (!s.is_text() || !s.inserted || is_blank(s.text)) continue;
        PhraseInsertInfo info;
        if (auto it = index.labels.find(std::string(common::trim_ws(s.text))); it != index.labels.end()) info.label = it->second;
        info.fields = count_fields(s.text);
        return info;
    }
    return std::nullopt;
}

void emit_phrase_inserted(const std::vector<ExpansionSegment>& segments, const PhraseIndex& index,
                          const PhraseInsertedEnv& env) {
    if (!env.overlay_enabled) return;
    std::optional<PhraseInsertInfo> last;
    std::size_t position = 0;
    while (auto info = next_phrase_insert_info(segments, position, index)) last = std::move(info);
    if (!last) return;
    if (last->fields > 0) PHRASE_CARD_TIME.store(env.now_ms);
    common::ojson payload;
    payload["label"] = common::json_opt(last->label);
    payload["fields"] = last->fields;
    if (env.emit_to_overlay) env.emit_to_overlay("phrase-inserted", payload);
}

} // namespace corvane
