#pragma once
// The compiled, read-only snapshot of the phrase library and the spoken field commands that text is
// expanded against. Built once per change of the library or of the commands, then shared by
// reference; it is never changed after it is built, so readers take no lock.
#include "ipc/types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane {

// One phrase as the index and the checks see it: the dot key without its dot, the spoken aliases
// and the text it inserts, all as stored.
struct Phrase {
    std::string key;
    std::vector<std::string> aliases;
    std::string expansion;
    bool operator==(const Phrase&) const = default;
};

// The list a spoken field command belongs to: it jumps to the next or to the previous field.
enum class FieldCommandDirection { Next, Previous };

struct SpokenAlias {
    std::vector<std::string> words; // normalised, at least one
    std::string expansion;
    std::optional<std::int64_t> library_id;
};

struct SpokenCommand {
    std::vector<std::string> words; // 1 to 4 normalised words
    FieldCommandDirection jump;
};

struct KeyTarget {
    std::string expansion;
    std::optional<std::int64_t> library_id;
};

struct PhraseIndex {
    std::vector<SpokenAlias> spoken_aliases;     // most words first, then library and alias order
    std::vector<SpokenCommand> spoken_commands;  // most words first
    std::unordered_map<std::string, KeyTarget> keys; // normalised dot key -> target (last phrase wins)
    std::unordered_map<std::string, std::string> labels; // trimmed expansion -> display label (first wins)
    // First word of an alias -> positions in spoken_aliases, ascending: only these can match a text
    // whose first word it is, so a matcher tries them in list order and stops at the first hit.
    std::unordered_map<std::string, std::vector<std::size_t>> aliases_by_first_word;

    // The i-th id belongs to the i-th phrase; phrases past the end of `ids` get none.
    static PhraseIndex build(const std::vector<Phrase>& phrases, const std::vector<std::int64_t>& ids);
    // Replaces the field-command table: commands of 1 to 4 words, the first of equal ones kept
    // (next before previous), most words first.
    void set_field_commands(const std::vector<std::string>& next, const std::vector<std::string>& previous);
};

// The field-command table built from the two lists (the index and the trigger checks share it).
std::vector<SpokenCommand> build_field_command_table(const std::vector<std::string>& next,
                                                     const std::vector<std::string>& previous);

// ".key" with the normalised key, else the first alias that is not blank (trimmed, case kept).
std::optional<std::string> phrase_display_label(const Phrase& phrase);

} // namespace corvane

VEMTRA_IPC_ENUM(corvane::FieldCommandDirection, "next", "previous")
