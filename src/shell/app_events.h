#pragma once
// An event emitter over the running application that does not keep it alive: managers the
// application owns send their events through it (nothing is sent once the application is gone).
#include "shell/events.h"

#include <memory>

namespace corvane::shell {

class App;

std::shared_ptr<EventEmitter> app_events(App& app);

} // namespace corvane::shell
