#pragma once
// The X11 faces of the desktop that text delivery uses: simulated keys through XTest, the
// foreground and focus windows (the window manager's _NET_ACTIVE_WINDOW, else the input focus),
// raising a window to the front, the keyboard's key state, raw key and button records from the raw
// input source, and key translation through xkbcommon in the server's current keyboard group.
// Every Xlib call runs as a job on the display thread.
#include "platform/desktop.h"
#include "platform/x11/display.h"
#include "platform/x11/raw_input.h"

#include <memory>

namespace corvane::platform::x11 {

// Typing waits for the target window on `clock` (the real clock when null); see key_sim.cpp. Its
// keys are marked as the program's own for `raw` (null: they are not told apart from the user's).
std::unique_ptr<KeySim> make_key_sim(std::shared_ptr<X11Display> display, std::shared_ptr<common::Clock> clock,
                                     std::shared_ptr<RawInputSource> raw);
// Raising waits for the window manager on `clock` (the real clock when null).
std::shared_ptr<Focus> make_focus(std::shared_ptr<X11Display> display, std::shared_ptr<common::Clock> clock = nullptr);
std::shared_ptr<Modifiers> make_modifiers(std::shared_ptr<X11Display> display);
std::shared_ptr<RawInput> make_raw_input(std::shared_ptr<RawInputSource> source);
// Error when the keyboard description cannot be read from the server.
common::Result<std::shared_ptr<KeyTranslator>> make_key_translator(const std::string& display_name);

// The X11 desktop of the program: its display and raw input (session.h), the clipboard's selection
// thread and the accessibility layer.
common::Result<Desktop> program_desktop();
// The same on connections of its own to the display (tests, tools), its waits on `clock` (the real
// clock when null).
common::Result<Desktop> open_desktop(const std::string& display_name, std::shared_ptr<common::Clock> clock = nullptr);

} // namespace corvane::platform::x11
