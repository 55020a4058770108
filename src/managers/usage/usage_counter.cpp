#include "managers/usage/usage_counter.h"

#include "common/log.h"
#include "common/thread_pool.h"
#include "settings/settings.h"
#include "shell/app.h"

#include <limits>

namespace corvane {

namespace {

common::Status start_writer_thread(std::function<void()> body) {
    return common::spawn_detached("corvane-usage", kLogTarget, kUsageWriterStackBytes, std::move(body));
}

} // namespace

UsageCounter::UsageCounter(common::Sender<UsageMessage> sender, bool enabled, std::function<void()> notify,
                           std::shared_ptr<common::Clock> clock, std::chrono::nanoseconds reply_limit)
    : sender_(std::move(sender)), enabled_(enabled), notify_(std::move(notify)), clock_(std::move(clock)),
      reply_limit_(reply_limit) {}

std::shared_ptr<UsageCounter> UsageCounter::start(UsageEnv env, bool enabled) {
    auto clock = env.clock ? env.clock : common::real_clock();
    auto [sender, receiver] = common::channel<UsageMessage>();
    // The receiving end moves into the body; when the thread cannot start, the body (and with it the
    // receiver) is destroyed, so every later send fails.
    auto body = [path = env.db_path, rx = std::make_shared<common::Receiver<UsageMessage>>(std::move(receiver)),
                 notify = env.notify_changed, clock]() mutable { run_usage_writer(path, std::move(*rx), notify, clock); };
    auto starter = env.start_thread ? env.start_thread : UsageThreadStarter(start_writer_thread);
    if (auto started = starter(std::move(body)); !started)
        common::log::warn(kLogTarget, "Usage counter unavailable (could not start its thread): {}", started.error());
    return std::shared_ptr<UsageCounter>(
        new UsageCounter(std::move(sender), enabled, std::move(env.notify_changed), std::move(clock), env.reply_limit));
}

std::shared_ptr<UsageCounter> UsageCounter::start_for(shell::App& app,
                                                     const common::Result<std::filesystem::path>& data_dir) {
    UsageEnv env;
    if (data_dir) env.db_path = *data_dir / "usage.db";
    env.notify_changed = [weak = app.weak_from_this()] {
        if (auto a = weak.lock()) a->emit("usage-changed", nullptr);
    };
    return start(std::move(env), get_settings().usage_counts_enabled);
}

void UsageCounter::record(const LocalDateTime& when, std::uint64_t words, const std::vector<std::int64_t>& phrase_ids) {
    if ((words == 0 && phrase_ids.empty()) || !enabled()) return;
    UsageRecord rec;
    rec.phrase_ids = phrase_ids;
    rec.when = when;
    rec.words = static_cast<std::uint32_t>(std::min<std::uint64_t>(words, std::numeric_limits<std::uint32_t>::max()));
    rec.dictations = words > 0 ? 1 : 0;
    if (!send(std::move(rec))) common::log::debug(kLogTarget, "Usage counter: writer gone; counts dropped");
}

bool UsageCounter::send(UsageMessage message) {
    std::lock_guard lock(sender_mu_);
    return sender_.send(std::move(message));
}

void UsageCounter::notify_usage_changed() const {
    if (notify_) notify_();
}

std::shared_ptr<UsageCounter> try_usage_counter(const shell::App& app) { return app.try_state<UsageCounter>(); }

} // namespace corvane
