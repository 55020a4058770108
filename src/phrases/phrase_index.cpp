#include "phrases/phrase_index.h"

#include "common/unicode.h"
#include "common/words.h"

#include <algorithm>

namespace corvane {

std::optional<std::string> phrase_display_label(const Phrase& phrase) {
    if (auto key = trim_to_string(phrase.key); !key.empty()) return "." + key;
    for (const auto& alias : phrase.aliases)
        if (auto t = common::trim_ws(alias); !t.empty()) return std::string(t);
    return std::nullopt;
}

PhraseIndex PhraseIndex::build(const std::vector<Phrase>& phrases, const std::vector<std::int64_t>& ids) {
    PhraseIndex index;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        const Phrase& p = phrases[i];
        const auto id = i < ids.size() ? std::optional<std::int64_t>(ids[i]) : std::nullopt;
        if (auto label = phrase_display_label(p))
            index.labels.try_emplace(std::string(common::trim_ws(p.expansion)), std::move(*label));
        if (auto key = trim_to_string(p.key); !key.empty()) index.keys.insert_or_assign(std::move(key), KeyTarget{p.expansion, id});
        for (const auto& alias : p.aliases) {
            auto words = split_words(alias);
            if (!words.empty()) index.spoken_aliases.push_back({std::move(words), p.expansion, id});
        }
    }
    std::ranges::stable_sort(index.spoken_aliases, std::ranges::greater{}, [](const SpokenAlias& a) { return a.words.size(); });
    for (std::size_t i = 0; i < index.spoken_aliases.size(); ++i)
        index.aliases_by_first_word[index.spoken_aliases[i].words.front()].push_back(i);
    return index;
}

std::vector<SpokenCommand> build_field_command_table(const std::vector<std::string>& next,
                                                     const std::vector<std::string>& previous) {
    std::vector<SpokenCommand> table;
    auto take = [&](const std::vector<std::string>& list, FieldCommandDirection jump) {
        for (const auto& command : list) {
            auto words = split_words(command);
            if (words.empty() || words.size() > 4) continue;
            if (std::ranges::any_of(table, [&](const SpokenCommand& c) { return c.words == words; })) continue;
            table.push_back({std::move(words), jump});
        }
    };
    take(next, FieldCommandDirection::Next);
    take(previous, FieldCommandDirection::Previous);
    std::ranges::stable_sort(table, std::ranges::greater{}, [](const SpokenCommand& c) { return c.words.size(); });
    return table;
}

void PhraseIndex::set_field_commands(const std::vector<std::string>& next, const std::vector<std::string>& previous) {
    spoken_commands = build_field_command_table(next, previous);
}

} // namespace corvane
