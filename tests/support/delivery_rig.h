#pragma once
// A running test application with text delivery on the fake desktop: a stepping clock, two
// windows (the editor has the focus), the keyboard simulator registered, and the settings store in
// a temporary folder, which the test changes while delivery runs.
#include "delivery/text_delivery.h"
#include "phrases/phrase_index.h"
#include "settings/settings.h"
#include "support/fake_desktop.h"
#include "support/headless_app.h"
#include "support/settings_folder.h"
#include "support/stepping_clock.h"

#include <functional>
#include <memory>
#include <mutex>

namespace test_support {

// Every member has an initialiser, so that a designated initialisation may name only some.
struct DeliveryRigOptions {
    bool keysim = true;                          // register the keyboard simulator
    bool tracking = true;                        // typed expander flags set: insertions are recorded
    std::function<void(corvane::DeliveryEnv&)> env{}; // changes to the environment before it is registered
    bool settings_store = true;                  // false: the test has opened the settings store itself
    // When set, a phrase library in a folder of the rig's, seeded with these phrases (ids 1, 2, ...
    // in order) and the field commands "next field" and "previous field"; without it, expansions
    // use the starter phrases, as the program without a library does.
    std::optional<std::vector<corvane::Phrase>> phrases{};
};

inline DeliveryRigOptions without_keysim() {
    DeliveryRigOptions o;
    o.keysim = false;
    return o;
}

class DeliveryRig {
    // Opened first and closed last: everything the rig runs reads the settings.
    std::unique_ptr<SettingsFolder> settings_folder_;
    TempDir data_; // the phrase library's folder

public:
    explicit DeliveryRig(DeliveryRigOptions options = {});
    ~DeliveryRig();

    corvane::shell::App& app() { return host->app(); }
    corvane::TextDelivery& delivery() { return *delivery_; }
    // Changes the stored settings.
    void change_settings(const std::function<void(corvane::AppSettings&)>& change);
    corvane::AppSettings settings() const { return corvane::get_settings(); }
    std::optional<corvane::InsertionRecord> record();
    // The fake time since the rig was made.
    std::chrono::milliseconds elapsed() const;

    std::shared_ptr<SteppingClock> clock = std::make_shared<SteppingClock>();
    std::shared_ptr<FakeDesktop> fake = FakeDesktop::create(clock);
    WindowId editor = 0, other = 0;
    std::vector<std::string> hints; // overlay hint keys, in order
    std::unique_ptr<HeadlessApp> host;

private:
    std::mutex mu_;
    std::shared_ptr<corvane::TextDelivery> delivery_;
};

} // namespace test_support
