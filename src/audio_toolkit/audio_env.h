#pragma once
// What the audio subsystem needs of the application: the audio host, the settings, the program's
// folders, the event emitter and the overlay switch, and a clock. The shell fills it in once at
// start-up; tests give fakes.
#include "platform/app_dirs.h"
#include "common/clock.h"
#include "platform/audio_host.h"
#include "settings/settings.h"
#include "shell/events.h"

#include <functional>
#include <memory>

namespace corvane {

struct AudioEnv {
    std::shared_ptr<platform::AudioHost> host;
    // The settings as stored now (the shell passes get_settings); read afresh at every use.
    std::function<AppSettings()> settings;
    AppDirs dirs;
    std::shared_ptr<shell::EventEmitter> emitter; // may be null: no events
    // Whether the recording overlay is in use (its style is not none); null: never.
    std::function<bool()> overlay_enabled;
    std::shared_ptr<common::Clock> clock; // the real clock when null

    common::Clock& time() const { return clock ? *clock : *real(); }

private:
    static const std::shared_ptr<common::Clock>& real() {
        static const std::shared_ptr<common::Clock> c = common::real_clock();
        return c;
    }
};

} // namespace corvane
