#pragma once
// The delivery at the end of a dictation: expand the transcript into insert steps, deliver each
// text step by the paste method (clipboard and chord, direct typing, the external script, or
// nothing) and each field jump between them, then optionally press the submit key and leave the
// text on the clipboard. Runs on the main thread.
#include "common/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace corvane {

namespace shell {
class App;
}

// The dictation's two switches for the phrase expander.
struct ExpansionOptions {
    bool layout_commands = true;
    bool spoken = false;
};

// The library ids of the phrases inserted, or the first error.
common::Result<std::vector<std::int64_t>> paste_transcription(shell::App& app, std::string_view transcript,
                                                              ExpansionOptions options);

// Runs the user's paste script with the text as its only argument (no shell; killed with its
// children after `limit`). Errors are the delivery's messages.
common::Status run_external_script(const std::filesystem::path& script, std::string_view text,
                                   std::chrono::milliseconds limit);

} // namespace corvane
