#pragma once
// The last two steps of a dictation without live typing. The output step (on the stop pipeline's
// worker) works out the effective language, converts Chinese text to the script the user asked
// for, and runs the optional post-processing; the paste step (on the same thread) expands phrases
// and delivers the text into the focused application, counts usage and ends the overlay and tray
// display of the dictation (on the main thread).
#include "delivery/paste_transcription.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

namespace shell {
class App;
}
class AudioRecordingManager;
struct AppSettings;
enum class TextPlace; // actions/dictation_events.h

// What the output step makes of recognised text: the text to deliver, and the texts a history
// entry keeps beside it. post_processed_text: the post-processing result, or the converted text
// when no post-processing was asked for and the conversion changed it.
struct TranscriptionOutput {
    std::string final_text;
    std::optional<std::string> post_processed_text;
    std::optional<std::string> post_process_prompt;
    bool operator==(const TranscriptionOutput&) const = default;
};

// "zh-Hans": Traditional (Taiwan) to Simplified with phrases ("tw2sp"); "zh-Hant": Simplified to
// Traditional (Taiwan) ("s2tw"); any other language: none. An error when the converter cannot be
// made.
struct ScriptConversion {
    std::string_view profile; // the converter's configuration ("tw2sp.json", "s2tw.json")
};
std::optional<ScriptConversion> script_conversion_for(std::string_view language);
std::optional<std::string> convert_script(const ScriptConversion& conversion, std::string_view text,
                                          std::string* error = nullptr);

// The language the output is for: the loaded (else selected) model's resolution of the selected
// language, or the selected language itself when the model is unknown.
std::string effective_output_language(shell::App& app, const AppSettings& settings);

// Never fails: a problem falls back to the text it has.
TranscriptionOutput process_transcription_output(shell::App& app, const std::string& text, bool post_process);

// Tells the coordinator, when its last holder lets go, that a dictation's processing has ended (its
// delivery included). The stop pipeline holds it, and the paste step it hands the text to.
class FinishGuard;

// Everything the paste step needs.
struct PasteJob {
    std::weak_ptr<shell::App> app;
    std::string final_text;
    std::shared_ptr<AudioRecordingManager> audio;
    std::uint64_t generation = 0; // the operation generation captured at the stop
    std::uint64_t word_count = 0; // of the recognised text
    bool layout_commands = true;
    bool spoken_punctuation = false;
    TextTarget target; // the window focused at the stop (0: none known)
    std::shared_ptr<FinishGuard> finished; // let go once the paste has ended
    std::shared_ptr<TextPlace> text_place;  // when given, set to where the text is once the paste has ended
};

// Runs once, on the stop pipeline's thread: nothing when a cancellation came since the stop;
// otherwise the delivery into the job's target window (or, when it is gone or lost the focus, to
// the clipboard with the overlay saying so) and usage. The end of the overlay and tray display is
// posted to the main thread, where it follows the stop's own changes.
void paste_transcription_step(PasteJob job);

} // namespace corvane
