#pragma once
// Chat dictation: the main window's composer (or the review card's) records the microphone under
// the binding id "chat_dictate" and receives the recognised, cleaned text. It shares the recorder,
// the speech model and the live stream with the dictation shortcut, but pastes nothing, shows no
// overlay, plays no sound and keeps no history. While its live stream runs, the stream's text goes
// to the pages only ("stream-text-event"), never to the focused application.
#include "common/result.h"
#include "ipc/command.h"

#include <string>
#include <string_view>

namespace corvane {
class AudioRecordingManager;
class ModelManager;
class TranscriptionManager;
} // namespace corvane

namespace corvane::commands {

inline constexpr std::string_view kChatDictateBinding = "chat_dictate";

common::Status chat_dictate_start(shell::App& app);
common::Result<std::string> chat_dictate_stop(shell::App& app);

// The text answered for a transcript: spoken punctuation and line-break words become punctuation
// and line breaks as the settings ask (no phrase expands), then white space is trimmed.
std::string chat_dictation_text(std::string_view transcript, bool spoken_punctuation, bool layout_commands);

} // namespace corvane::commands
