#include "ipc/command.h"

#include <fmt/core.h>

namespace corvane::ipc {

WindowSet window_bit(std::string_view label) {
    if (label == "main") return window_sets::MAIN;
    if (label == "recording_overlay") return window_sets::RECORDING;
    if (label == "review_overlay") return window_sets::REVIEW;
    return 0;
}

std::string missing_state_text(std::string_view key, std::string_view command) {
    return fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before using this "
                       "command",
                       key, command);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string panicked_text(std::string_view command, std::string_view what) {
    return fmt::format("{} panicked: {}", command, what);
}

std::string snake_case(std::string_view camel) {
    std::string out;
    out.reserve(camel.size() + 4);
    for (char c : camel) {
        if (c >= 'A' && c <= 'Z') {
            out += '_';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

const common::ojson* find_argument(const common::ojson& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    for (auto it = args.begin(); it != args.end(); ++it)
        if (it.key() == key) return &it.value();
    return nullptr;
}

} // namespace corvane::ipc
