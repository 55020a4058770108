#pragma once
// Live typing through the field injector: the live stream's commit step hands on the committed
// words that have settled, and the injector types them (phrases pasted, field jumps between) into
// the focused control while the user still speaks.
#include "managers/transcription/live_typing.h"

#include <memory>

namespace corvane {

namespace shell {
class App;
}

std::shared_ptr<LiveTyping> make_live_typing(std::weak_ptr<shell::App> app);

} // namespace corvane
