#pragma once
// The focused control's text through AT-SPI 2 (the desktop's accessibility bus). libatspi is loaded
// when first connected, so runs that never jump to a field never load it; its calls time out after
// 1000 ms and are made one at a time across the process (the library keeps one bus connection).
#include "platform/desktop.h"

#include <memory>

namespace corvane::platform {

std::shared_ptr<TextAutomation> atspi_text_automation();

} // namespace corvane::platform
