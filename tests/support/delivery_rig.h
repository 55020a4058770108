#pragma once
// A running test application with text delivery on the fake desktop: a stepping clock, two
// windows (the editor has the focus), the keyboard simulator registered, and settings the test
// changes while delivery runs.
#include "delivery/text_delivery.h"
#include "settings/settings.h"
#include "support/fake_desktop.h"
#include "support/headless_app.h"
#include "support/stepping_clock.h"

#include <functional>
#include <memory>
#include <mutex>

namespace test_support {

struct DeliveryRigOptions {
    bool keysim = true;                          // register the keyboard simulator
    bool tracking = true;                        // typed expander flags set: insertions are recorded
    std::function<void(corvane::DeliveryEnv&)> env; // changes to the environment before it is registered
};

inline DeliveryRigOptions without_keysim() {
    DeliveryRigOptions o;
    o.keysim = false;
    return o;
}

class DeliveryRig {
public:
    explicit DeliveryRig(DeliveryRigOptions options = {});
    ~DeliveryRig();

    corvane::shell::App& app() { return host->app(); }
    corvane::TextDelivery& delivery() { return *delivery_; }
    void change_settings(const std::function<void(corvane::AppSettings&)>& change);
    corvane::AppSettings settings() const;
    std::optional<corvane::InsertionRecord> record();
    // The fake time since the rig was made.
    std::chrono::milliseconds elapsed() const;

    std::shared_ptr<SteppingClock> clock = std::make_shared<SteppingClock>();
    std::shared_ptr<FakeDesktop> fake = FakeDesktop::create(clock);
    WindowId editor = 0, other = 0;
    std::vector<std::string> hints; // overlay hint keys, in order
    std::unique_ptr<HeadlessApp> host;

private:
    mutable std::mutex mu_;
    corvane::AppSettings settings_;
    std::shared_ptr<corvane::TextDelivery> delivery_;
};

} // namespace test_support
