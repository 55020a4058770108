// The command table: commands.inc expanded into a constant table, a by-length index of its names,
// and the dispatcher.
#include "command_table/registry.h"

#include "common/thread_pool.h"

// The bodies, one header per area.
#include "commands/accelerators.h"
#include "commands/ai.h"
#include "commands/app.h"
#include "commands/audio.h"
#include "commands/chat_dictate.h"
#include "commands/cleanup.h"
#include "commands/delivery.h"
#include "commands/dictionaries.h"
#include "commands/history.h"
#include "commands/keyboard.h"
#include "commands/mic_test.h"
#include "commands/models.h"
#include "commands/phrase_import.h"
#include "commands/phrases.h"
#include "commands/settings.h"
#include "commands/shortcuts.h"
#include "commands/usage.h"
// The shared state the bodies take, complete for the lookup by type.
#include "phrases/phrases.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/history/history_manager.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "managers/usage/usage_counter.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace corvane::ipc {
namespace {

using namespace window_sets;

template <class... S>
consteval auto key_list(const S&... keys) {
    return std::array<std::string_view, sizeof...(S)>{std::string_view(keys)...};
}

struct Entry {
    std::string_view name;
    Mode mode;
    WindowSet windows;
    std::span<const std::string_view> keys;
    void (*run)(Call&);
    CommandDescription (*describe)(TypeCollection&, std::string_view, Mode, std::span<const std::string_view>);
};

// The keys of each command, checked against its body.
#define VEMTRA_COMMAND(name, mode, body, keys, windows)                                                   \
    constexpr auto kKeys_##name = key_list keys;                                                         \
    static_assert(kKeys_##name.size() == Command<&body>::kKeyCount,                                       \
                  "the keys of `" #name "` do not match the parameters of its body");
#include "command_table/commands.inc"
#undef VEMTRA_COMMAND

constexpr Entry kEntries[] = {
#define VEMTRA_COMMAND(name, mode, body, keys, windows) \
    Entry{#name, Mode::mode, windows, kKeys_##name, &Command<&body>::run, &Command<&body>::describe},
#include "command_table/commands.inc"
#undef VEMTRA_COMMAND
};
constexpr std::size_t kCount = std::size(kEntries);

constexpr std::size_t kMaxLength = [] {
    std::size_t longest = 0;
    for (const auto& e : kEntries) longest = std::max(longest, e.name.size());
    return longest;
}();

// The names ordered by length (then bytes), and where each length starts.
struct LengthIndex {
    std::array<std::uint16_t, kCount> order{};
    std::array<std::uint16_t, kMaxLength + 2> start{};
};

constexpr LengthIndex kByLength = [] {
    LengthIndex ix;
    for (std::size_t i = 0; i < kCount; ++i) ix.order[i] = std::uint16_t(i);
    std::sort(ix.order.begin(), ix.order.end(), [](std::uint16_t a, std::uint16_t b) {
        const auto x = kEntries[a].name, y = kEntries[b].name;
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    std::size_t k = 0;
    for (std::size_t len = 0; len <= kMaxLength + 1; ++len) {
        ix.start[len] = std::uint16_t(k);
        while (k < kCount && kEntries[ix.order[k]].name.size() == len) ++k;
    }
    return ix;
}();

constexpr bool names_distinct() {
    for (std::size_t k = 1; k < kCount; ++k)
        if (kEntries[kByLength.order[k - 1]].name == kEntries[kByLength.order[k]].name) return false;
    return true;
}
static_assert(names_distinct(), "a command name is used twice in commands.inc");

void run_entry(const Entry& e, shell::App& app, shell::IpcRequest& request) {
    Call call{app, request, e.name, e.keys};
    e.run(call);
}

// The bodies of the Setting commands: one at a time, in the order they were called, on the command
// pool. The main thread only queues them (it never waits for one); a body may wait for the disk or
// for the main thread.
class SettingLane {
public:
    void post(std::function<void()> body) {
        {
            std::lock_guard lock(mu_);
            queue_.push_back(std::move(body));
            if (draining_) return;
            draining_ = true;
        }
        common::command_pool().post([this] { drain(); });
    }

    // Waits until the queue is empty and no body runs; false after `limit`.
    bool wait_idle(std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        return idle_.wait_for(lock, limit, [this] { return !draining_; });
    }

private:
    void drain() {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(mu_);
                if (queue_.empty()) {
                    draining_ = false;
                    idle_.notify_all();
                    return;
                }
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            next(); // a command's frame answers whatever its body throws
        }
    }

    std::mutex mu_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_; // guarded by mu_
    bool draining_ = false;                   // guarded by mu_: a task of the pool runs the queue
};

// Never destroyed: a pool task may still be draining it while the process ends.
SettingLane& setting_lane() {
    static auto* lane = new SettingLane;
    return *lane;
}

} // namespace

bool wait_for_setting_commands(std::chrono::milliseconds limit) { return setting_lane().wait_idle(limit); }

int find_command(std::string_view name) {
    const std::size_t len = name.size();
    if (len == 0 || len > kMaxLength) return -1;
    for (std::size_t k = kByLength.start[len]; k < kByLength.start[len + 1]; ++k) {
        const auto i = kByLength.order[k];
        if (std::memcmp(kEntries[i].name.data(), name.data(), len) == 0) return i;
    }
    return -1;
}

std::size_t command_count() { return kCount; }
std::string_view command_name(std::size_t index) { return kEntries[index].name; }
Mode command_mode(std::size_t index) { return kEntries[index].mode; }
WindowSet command_windows(std::size_t index) { return kEntries[index].windows; }

std::string not_allowed_text(std::string_view command) { return shell::command_not_allowed(command); }

bool invoke_handler(shell::App& app, shell::IpcRequest& request) {
    const int index = find_command(request.command);
    if (index < 0) return false;
    const Entry& e = kEntries[index];
    if ((e.windows & window_bit(request.window_label)) == 0) {
        request.responder.error(not_allowed_text(e.name));
        return true;
    }
    if (e.mode == Mode::Sync || e.mode == Mode::Handler) {
        run_entry(e, app, request);
        return true;
    }
    auto body = [app = app.shared_from_this(), request = std::move(request), &e]() mutable { run_entry(e, *app, request); };
    if (e.mode == Mode::Setting)
        setting_lane().post(std::move(body));
    else
        common::command_pool().post(std::move(body));
    return true;
}

std::vector<CommandDescription> build_command_registry(TypeCollection& types) {
    std::vector<CommandDescription> out;
    out.reserve(kCount);
    for (const auto& e : kEntries) out.push_back(e.describe(types, e.name, e.mode, e.keys));
    return out;
}

} // namespace corvane::ipc
