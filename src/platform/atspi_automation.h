#pragma once
// The focused control's text through AT-SPI 2 (the desktop's accessibility bus), spoken over a
// private D-Bus connection that each connect() opens for the calling thread and nothing else in the
// process uses. (libatspi keeps one connection for the whole process, which the accessibility
// bridge of the program's own GTK windows shares and serves from the GTK main loop: calls made on
// it from another thread ran beside the main loop's use of it and corrupted libatspi's and
// libdbus's state.) Each call times out after 1000 ms. A control's text is used on its connection's
// thread and goes before its connection.
#include "platform/desktop.h"

#include <memory>

namespace corvane::platform {

std::shared_ptr<TextAutomation> atspi_text_automation();

} // namespace corvane::platform
