#pragma once
// The modifier keys the user still holds when the program sends keys of its own: the Control of a
// dictation shortcut not yet let go would turn typed text or a synthetic Control+C into other
// shortcuts of the focused application.
#include <string_view>

namespace corvane {

class TextDelivery;
namespace platform {
class KeySim;
}

// Waits until the user has let go of Shift, Control, Alt and the Windows keys, or a second has
// passed (on the delivery's clock); `purpose` names what waits, for the debug record written when
// a modifier is down.
void wait_for_modifiers(TextDelivery& delivery, std::string_view purpose);
// Releases the modifiers still down through the simulator; failures are ignored.
void release_held_modifiers(TextDelivery& delivery, platform::KeySim& sim);

} // namespace corvane
