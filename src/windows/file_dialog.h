#pragma once
// The file dialog of the running application's desktop, for the subsystems that ask the user for a
// file through the platform's FileDialog.
#include "platform/file_dialog.h"

#include <memory>

namespace corvane {

namespace shell {
class App;
}

std::unique_ptr<platform::FileDialog> app_file_dialog(shell::App& app);

} // namespace corvane
