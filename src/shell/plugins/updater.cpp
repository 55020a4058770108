#include "shell/plugins/updater.h"

#include "shell/ipc.h"

namespace corvane::shell {
namespace {

class UpdaterPlugin final : public Plugin {
public:
    std::string_view name() const override { return "updater"; }
    bool handle_command(App&, std::string_view command, IpcRequest& request) override {
        if (command != "check" && command != "download" && command != "download_and_install") return false;
        request.responder.error(std::string(kNoUpdateChannel));
        return true;
    }
};

} // namespace

std::unique_ptr<Plugin> updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

} // namespace corvane::shell
