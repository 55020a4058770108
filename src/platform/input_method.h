#pragma once
// The input method frameworks that windows hand their typed keys to, as text delivery asks them:
// IBus on its own bus (found as its clients find it: IBUS_ADDRESS, else the file its daemon writes
// for the display) and Fcitx 5 on the session bus. An engine other than a plain keyboard layout
// turns typed keys into other text: with Anthy in its conversion mode, "take two tablets daily"
// typed into a GTK or Qt editor arrived as "炊け…", while a paste arrived whole. IBus has one engine
// for every window (its global engine: which windows hand it their keys cannot be told from
// outside); Fcitx 5 names the engine of the window that has the focus, and none where that window
// hands it no keys. A framework that runs and does not answer within half a second counts as
// converting. Every question opens connections of its own, closed when it is answered (a few
// milliseconds), and starts no framework (D-Bus activation is off).
#include "platform/desktop.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

// The frameworks of the program's session, for the X display of that name (":0"; "": DISPLAY's).
std::shared_ptr<InputMethod> session_input_method(std::string display);

// Whether the engine a framework names turns typed keys into other text: every engine but IBus's
// keyboard layouts ("xkb:us::eng") and Fcitx 5's ("keyboard-us"); none (Fcitx 5's "" for a window
// that hands it no keys) does not.
bool ibus_engine_converts(std::string_view engine);
bool fcitx_input_method_converts(std::string_view input_method);

// The file in which the IBus daemon of the display (DISPLAY's form: "[host]:number[.screen]")
// writes its bus's address: <config>/ibus/bus/<machine id>-<host, "unix" when none>-<number>.
std::optional<std::filesystem::path> ibus_address_file(const std::filesystem::path& config_dir, std::string_view machine_id,
                                                       std::string_view display);

} // namespace corvane::platform
