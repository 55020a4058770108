#include "platform/fake_audio_host.h"

#include "common/log.h"
#include "common/thread_pool.h"

#include <algorithm>
#include <thread>
#include <variant>

namespace corvane::platform {

using common::err;
using common::Result;
using common::Status;

namespace {

struct StreamError {
    std::string description;
};
using StreamEvent = std::variant<std::vector<std::byte>, StreamError>;

struct StreamState {
    std::string device_id;
    InputDataCallback data;
    StreamErrorCallback error;
    std::deque<StreamEvent> queue;
    bool playing = false;
    bool busy = false;
    bool stop = false;
};

} // namespace

struct FakeAudioHost::Shared {
    mutable std::mutex mu;
    std::condition_variable cv;
    std::vector<FakeInputDevice> inputs;
    std::optional<std::string> default_input;
    std::optional<std::string> input_listing_error;
    std::vector<FakeOutputDevice> outputs;
    std::optional<std::string> default_output;
    std::optional<std::string> output_listing_error;
    std::optional<std::string> mute_error;
    std::optional<std::string> server_unreachable;
    int server_contacts = 0;
    bool muted = false;
    bool closes_held = false;
    std::vector<bool> mute_calls;
    int config_queries = 0;
    std::vector<StreamConfig> built_configs;
    std::vector<FakePlayback> playbacks;
    std::vector<std::shared_ptr<StreamState>> streams;

    const FakeInputDevice* input(const std::string& id) const {
        for (const auto& d : inputs)
            if (d.handle.id == id) return &d;
        return nullptr;
    }
    const FakeOutputDevice* output(const std::string& id) const {
        for (const auto& d : outputs)
            if (d.handle.id == id) return &d;
        return nullptr;
    }
    // The devices' handles as a listing names them (names made distinct, as every back end does).
    template <class Device>
    static std::vector<DeviceHandle> listed(const std::vector<Device>& devices) {
        std::vector<DeviceHandle> out;
        for (const auto& d : devices) out.push_back(d.handle);
        make_device_names_distinct(out);
        return out;
    }
    template <class Device>
    static std::optional<DeviceHandle> listed_one(const std::vector<Device>& devices, const std::optional<std::string>& id) {
        if (!id) return std::nullopt;
        for (auto& h : listed(devices))
            if (h.id == *id) return h;
        return std::nullopt;
    }
    // One question to the server (under mu): its error when the server cannot be reached.
    std::optional<std::string> contact() {
        ++server_contacts;
        if (!server_unreachable) return std::nullopt;
        return std::string(kSoundServerUnreachable) + ": " + *server_unreachable;
    }
};

namespace {

class FakeInputStream final : public InputStream {
public:
    FakeInputStream(std::shared_ptr<FakeAudioHost::Shared> s, std::shared_ptr<StreamState> st,
                    std::optional<std::string> play_error)
        : s_(std::move(s)), st_(std::move(st)), play_error_(std::move(play_error)) {}

    ~FakeInputStream() override {
        {
            std::unique_lock l(s_->mu);
            s_->cv.wait(l, [&] { return !s_->closes_held; });
            st_->stop = true;
            st_->playing = false;
            std::erase(s_->streams, st_);
        }
        s_->cv.notify_all();
        if (thread_.joinable()) thread_.join();
        std::lock_guard l(s_->mu);
        st_->data = nullptr;
        st_->error = nullptr;
    }

    Status play() override {
        if (play_error_) return err(*play_error_);
        {
            std::lock_guard l(s_->mu);
            st_->playing = true;
        }
        s_->cv.notify_all();
        thread_ = common::spawn_named("corvane-fake-stream", kLogTarget, [s = s_, st = st_] {
            std::unique_lock l(s->mu);
            for (;;) {
                s->cv.wait(l, [&] { return st->stop || !st->queue.empty(); });
                if (st->stop) return;
                StreamEvent ev = std::move(st->queue.front());
                st->queue.pop_front();
                st->busy = true;
                l.unlock();
                if (auto* bytes = std::get_if<std::vector<std::byte>>(&ev)) {
                    if (st->data) st->data(std::span<const std::byte>(*bytes));
                } else if (st->error) {
                    st->error(std::get<StreamError>(ev).description);
                }
                l.lock();
                st->busy = false;
                s->cv.notify_all();
            }
        });
        return {};
    }

    void settle() override {
        std::unique_lock l(s_->mu);
        s_->cv.wait(l, [&] { return !st_->busy || st_->stop; });
    }

private:
    std::shared_ptr<FakeAudioHost::Shared> s_;
    std::shared_ptr<StreamState> st_;
    std::optional<std::string> play_error_;
    std::thread thread_;
};

class FakeOutputStream final : public OutputStream {
public:
    FakeOutputStream(std::shared_ptr<FakeAudioHost::Shared> s, std::string device_id, StreamConfig config,
                     std::optional<std::string> play_error)
        : s_(std::move(s)), device_id_(std::move(device_id)), config_(config), play_error_(std::move(play_error)) {}

    Status play_to_end(std::span<const float> interleaved) override {
        if (play_error_) return err(*play_error_);
        std::lock_guard l(s_->mu);
        s_->playbacks.push_back({device_id_, config_, std::vector<float>(interleaved.begin(), interleaved.end())});
        return {};
    }

private:
    std::shared_ptr<FakeAudioHost::Shared> s_;
    std::string device_id_;
    StreamConfig config_;
    std::optional<std::string> play_error_;
};

} // namespace

FakeAudioHost::FakeAudioHost() : s_(std::make_shared<Shared>()) {}
FakeAudioHost::~FakeAudioHost() = default;

void FakeAudioHost::set_input_devices(std::vector<FakeInputDevice> devices) {
    std::lock_guard l(s_->mu);
    s_->inputs = std::move(devices);
}
void FakeAudioHost::set_default_input(std::optional<std::string> id) {
    std::lock_guard l(s_->mu);
    s_->default_input = std::move(id);
}
void FakeAudioHost::set_input_listing_error(std::optional<std::string> e) {
    std::lock_guard l(s_->mu);
    s_->input_listing_error = std::move(e);
}
void FakeAudioHost::set_output_devices(std::vector<FakeOutputDevice> devices) {
    std::lock_guard l(s_->mu);
    s_->outputs = std::move(devices);
}
void FakeAudioHost::set_default_output(std::optional<std::string> id) {
    std::lock_guard l(s_->mu);
    s_->default_output = std::move(id);
}
void FakeAudioHost::set_output_listing_error(std::optional<std::string> e) {
    std::lock_guard l(s_->mu);
    s_->output_listing_error = std::move(e);
}
void FakeAudioHost::set_mute_error(std::optional<std::string> e) {
    std::lock_guard l(s_->mu);
    s_->mute_error = std::move(e);
}
void FakeAudioHost::set_server_unreachable(std::optional<std::string> why) {
    std::lock_guard l(s_->mu);
    s_->server_unreachable = std::move(why);
}
void FakeAudioHost::set_muted(bool muted) {
    std::lock_guard l(s_->mu);
    s_->muted = muted;
}

void FakeAudioHost::push_input(const std::string& device_id, std::vector<std::byte> bytes) {
    {
        std::lock_guard l(s_->mu);
        std::vector<StreamState*> targets;
        for (auto& st : s_->streams)
            if (st->playing && st->device_id == device_id) targets.push_back(st.get());
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (i + 1 == targets.size())
                targets[i]->queue.emplace_back(std::move(bytes));
            else
                targets[i]->queue.emplace_back(bytes);
        }
    }
    s_->cv.notify_all();
}

void FakeAudioHost::fail_streams(const std::string& device_id, const std::string& description) {
    {
        std::lock_guard l(s_->mu);
        for (auto& st : s_->streams)
            if (st->playing && st->device_id == device_id) {
                st->queue.emplace_back(StreamError{description});
                st->playing = false;
            }
    }
    s_->cv.notify_all();
}

void FakeAudioHost::hold_stream_closes(bool held) {
    {
        std::lock_guard l(s_->mu);
        s_->closes_held = held;
    }
    s_->cv.notify_all();
}

bool FakeAudioHost::wait_for_playing(const std::string& device_id, int n, std::chrono::milliseconds limit) {
    std::unique_lock l(s_->mu);
    return s_->cv.wait_for(l, limit, [&] {
        return std::count_if(s_->streams.begin(), s_->streams.end(),
                             [&](const auto& st) { return st->playing && st->device_id == device_id; }) >= n;
    });
}

bool FakeAudioHost::wait_delivered(std::chrono::milliseconds limit) {
    std::unique_lock l(s_->mu);
    return s_->cv.wait_for(l, limit, [&] {
        return std::all_of(s_->streams.begin(), s_->streams.end(),
                           [](const auto& st) { return st->queue.empty() && !st->busy; });
    });
}

int FakeAudioHost::playing_streams(const std::string& device_id) const {
    std::lock_guard l(s_->mu);
    return static_cast<int>(std::count_if(s_->streams.begin(), s_->streams.end(), [&](const auto& st) {
        return st->playing && st->device_id == device_id;
    }));
}
int FakeAudioHost::config_queries() const {
    std::lock_guard l(s_->mu);
    return s_->config_queries;
}
int FakeAudioHost::server_contacts() const {
    std::lock_guard l(s_->mu);
    return s_->server_contacts;
}
std::vector<StreamConfig> FakeAudioHost::built_configs() const {
    std::lock_guard l(s_->mu);
    return s_->built_configs;
}
std::vector<FakePlayback> FakeAudioHost::playbacks() const {
    std::lock_guard l(s_->mu);
    return s_->playbacks;
}
bool FakeAudioHost::muted() const {
    std::lock_guard l(s_->mu);
    return s_->muted;
}
std::vector<bool> FakeAudioHost::mute_calls() const {
    std::lock_guard l(s_->mu);
    return s_->mute_calls;
}

Result<std::vector<DeviceHandle>> FakeAudioHost::input_devices() {
    std::lock_guard l(s_->mu);
    if (auto e = s_->contact()) return err(*e);
    if (s_->input_listing_error) return err(*s_->input_listing_error);
    return Shared::listed(s_->inputs);
}

Result<std::optional<DeviceHandle>> FakeAudioHost::default_input_device() {
    std::lock_guard l(s_->mu);
    if (auto e = s_->contact()) return err(*e);
    return Shared::listed_one(s_->inputs, s_->default_input);
}

Result<StreamConfig> FakeAudioHost::default_input_config(const DeviceHandle& device) {
    std::lock_guard l(s_->mu);
    if (auto e = s_->contact()) return err(*e);
    ++s_->config_queries;
    const auto* d = s_->input(device.id);
    if (!d) return err("The requested device is no longer available");
    return d->default_config;
}

Result<std::vector<ConfigRange>> FakeAudioHost::supported_input_configs(const DeviceHandle& device) {
    std::lock_guard l(s_->mu);
    if (auto e = s_->contact()) return err(*e);
    const auto* d = s_->input(device.id);
    if (!d) return err("The requested device is no longer available");
    if (d->ranges) return *d->ranges;
    if (!d->default_config) return err(d->default_config.error());
    const auto& c = *d->default_config;
    return std::vector<ConfigRange>{{c.channels, c.sample_rate, c.sample_rate, c.buffer_size, c.sample_format}};
}

Result<std::unique_ptr<InputStream>> FakeAudioHost::build_input_stream(const DeviceHandle& device,
                                                                       const StreamConfig& config,
                                                                       InputDataCallback data,
                                                                       StreamErrorCallback error) {
    std::lock_guard l(s_->mu);
    if (auto e = s_->contact()) return err(*e);
    const auto* d = s_->input(device.id);
    if (!d) return err("The requested device is no longer available");
    if (d->build_error) return err(*d->build_error);
    s_->built_configs.push_back(config);
    auto st = std::make_shared<StreamState>();
    st->device_id = device.id;
    st->data = std::move(data);
    st->error = std::move(error);
    s_->streams.push_back(st);
    return std::unique_ptr<InputStream>(std::make_unique<FakeInputStream>(s_, st, d->play_error));
}

Result<std::vector<DeviceHandle>> FakeAudioHost::output_devices() {
    std::lock_guard l(s_->mu);
    if (auto e = s_->contact()) return err(*e);
    if (s_->output_listing_error) return err(*s_->output_listing_error);
    return Shared::listed(s_->outputs);
}

std::optional<DeviceHandle> FakeAudioHost::default_output_device() {
    std::lock_guard l(s_->mu);
    if (s_->contact()) return std::nullopt;
    return Shared::listed_one(s_->outputs, s_->default_output);
}

Result<StreamConfig> FakeAudioHost::default_output_config(const DeviceHandle& device) {
    std::lock_guard l(s_->mu);
    if (auto e = s_->contact()) return err(*e);
    const auto* d = s_->output(device.id);
    if (!d) return err("The requested device is no longer available");
    return d->default_config;
}

Result<std::unique_ptr<OutputStream>> FakeAudioHost::build_output_stream(const DeviceHandle& device,
                                                                         const StreamConfig& config) {
    std::lock_guard l(s_->mu);
    if (auto e = s_->contact()) return err(*e);
    const auto* d = s_->output(device.id);
    if (!d) return err("The requested device is no longer available");
    if (d->build_error) return err(*d->build_error);
    return std::unique_ptr<OutputStream>(std::make_unique<FakeOutputStream>(s_, device.id, config, d->play_error));
}

Result<bool> FakeAudioHost::default_output_muted() {
    std::lock_guard l(s_->mu);
    if (auto e = s_->contact()) return err(*e);
    if (s_->mute_error) return err(*s_->mute_error);
    return s_->muted;
}

Status FakeAudioHost::set_default_output_mute(bool mute) {
    std::lock_guard l(s_->mu);
    s_->mute_calls.push_back(mute);
    if (auto e = s_->contact()) return err(*e);
    if (s_->mute_error) return err(*s_->mute_error);
    s_->muted = mute;
    return {};
}

} // namespace corvane::platform
