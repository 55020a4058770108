#pragma once
// The delivery at the end of a dictation: expand the transcript into insert steps, deliver each
// text step by the paste method (clipboard and chord, direct typing, the external script, or
// nothing) and each field jump between them, then optionally press the submit key and leave the
// text on the clipboard. Runs on the caller's thread (the stop pipeline's, after a dictation). Text
// goes only into the window the dictation is for; what cannot go there is left on the clipboard.
#include "common/result.h"
#include "delivery/handed_back.h"
#include "platform/desktop.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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

struct PasteOutcome {
    std::vector<std::int64_t> phrase_ids; // the library ids of the phrases inserted
    // The text that could not go to the target window and was left on the clipboard instead
    // (why: `why`); empty when all of it arrived.
    std::string on_clipboard;
    bool partly_delivered = false; // some of the text arrived before the rest went to the clipboard
    HandedBack why = HandedBack::WindowChanged;
};

// The window a dictation's text is for (0: whichever window has the focus) and, when the caller
// has looked them up already, its traits (which choose the paste chord); none: looked up when a
// paste needs them.
struct TextTarget {
    TextTarget(platform::WindowId w = 0, std::optional<platform::WindowTraits> t = std::nullopt)
        : window(w), traits(std::move(t)) {}
    platform::WindowId window;
    std::optional<platform::WindowTraits> traits;
};

// Delivers the transcript into the target window: nothing is typed, pasted or submitted into
// another window. Text that typing could not send goes to the clipboard as well. The outcome, or
// the first error.
common::Result<PasteOutcome> paste_transcription(shell::App& app, std::string_view transcript, ExpansionOptions options,
                                                 const TextTarget& target = {});

// Runs the user's paste script with the text as its only argument (no shell; killed with its
// children after `limit`). Errors are the delivery's messages.
common::Status run_external_script(const std::filesystem::path& script, std::string_view text,
                                   std::chrono::milliseconds limit);

} // namespace corvane
