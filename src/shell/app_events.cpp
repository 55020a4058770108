#include "shell/app_events.h"

#include "shell/app.h"

namespace corvane::shell {
namespace {

class WeakAppEvents final : public EventEmitter {
public:
    explicit WeakAppEvents(std::weak_ptr<App> app) : app_(std::move(app)) {}
    void emit(std::string_view event, const common::ojson& payload) override {
        if (auto app = app_.lock()) app->emit(event, payload);
    }
    void emit_to(std::string_view label, std::string_view event, const common::ojson& payload) override {
        if (auto app = app_.lock()) app->emit_to(label, event, payload);
    }

private:
    std::weak_ptr<App> app_;
};

} // namespace

std::shared_ptr<EventEmitter> app_events(App& app) { return std::make_shared<WeakAppEvents>(app.weak_from_this()); }

} // namespace corvane::shell
