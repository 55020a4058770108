#include "support/delivery_rig.h"

#include "delivery/clipboard.h"
#include "phrases/phrases.h"

#include <stdexcept>

namespace test_support {

DeliveryRig::DeliveryRig(DeliveryRigOptions options)
    : settings_folder_(options.settings_store ? std::make_unique<SettingsFolder>() : nullptr) {
    editor = fake->add_window("editor");
    other = fake->add_window("other");
    fake->focus(editor);
    corvane::DeliveryEnv env;
    env.desktop = fake->desktop();
    env.show_overlay_hint = [this](std::string_view key, std::optional<std::uint64_t>, std::uint64_t) {
        std::lock_guard l(mu_);
        hints.emplace_back(key);
    };
    if (options.env) options.env(env);
    delivery_ = std::make_shared<corvane::TextDelivery>(std::move(env));
    delivery_->expander_flags().running = options.tracking;
    delivery_->expander_flags().mouse_raw_input = options.tracking;
    auto delivery = delivery_;
    std::shared_ptr<corvane::KeyboardSimulatorState> keysim;
    if (options.keysim) keysim = std::make_shared<corvane::KeyboardSimulatorState>(*fake->desktop().make_key_sim());
    std::shared_ptr<corvane::PhraseManager> phrases;
    if (options.phrases) {
        auto made = corvane::PhraseManager::create(data_.path(), {{"next field"}, {"previous field"}}, *options.phrases);
        if (!made) throw std::runtime_error(made.error());
        phrases = *made;
    }
    host = std::make_unique<HeadlessApp>([delivery, keysim, phrases](corvane::shell::AppBuilder& b) {
        b.manage(delivery);
        if (keysim) b.manage(keysim);
        if (phrases) b.manage(phrases);
    });
}

DeliveryRig::~DeliveryRig() {
    fake->release_hang();
    fake->hang_subscribe(false);
}

void DeliveryRig::change_settings(const std::function<void(corvane::AppSettings&)>& change) {
    if (auto r = corvane::update_settings(change); !r) throw std::runtime_error(r.error());
}

std::optional<corvane::InsertionRecord> DeliveryRig::record() {
    auto& cell = delivery_->insertion_record();
    std::lock_guard l(cell.mu);
    return cell.record;
}

std::chrono::milliseconds DeliveryRig::elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock->elapsed());
}

} // namespace test_support
