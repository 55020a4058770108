// The capture stream on the fake host: format conversion and down-mix, the end-of-stream cycle,
// the configuration choice with its cache, and the device listing.
#include "audio_toolkit/audio/input_stream.h"
#include "platform/fake_audio_host.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace corvane;
using audio_toolkit::AudioChunk;
using platform::ConfigRange;
using platform::FakeAudioHost;
using platform::FakeInputDevice;
using platform::SampleFormat;
using platform::StreamConfig;

FakeInputDevice device(std::string id, std::optional<std::string> name, StreamConfig config,
                       std::optional<common::Result<std::vector<ConfigRange>>> ranges = std::nullopt) {
    FakeInputDevice d;
    d.handle = {std::move(id), std::move(name)};
    d.default_config = config;
    d.ranges = std::move(ranges);
    return d;
}

template <class T>
std::vector<std::byte> bytes_of(const std::vector<T>& v) {
    std::vector<std::byte> b(v.size() * sizeof(T));
    if (!b.empty()) std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// A stream on one fake device with its chunk receiver.
struct Capture {
    FakeAudioHost host;
    audio_toolkit::InputConfigCache cache;
    std::shared_ptr<std::atomic<bool>> eos = std::make_shared<std::atomic<bool>>(false);
    common::Receiver<AudioChunk> rx;
    std::unique_ptr<platform::InputStream> stream;
    std::uint32_t rate = 0;

    common::Status open(const platform::DeviceHandle& d) {
        auto [tx, r] = common::channel<AudioChunk>();
        rx = std::move(r);
        auto built = audio_toolkit::build_input_stream(host, std::move(tx), d, cache, eos);
        if (!built) return std::unexpected(built.error());
        stream = std::move(built->stream);
        rate = built->sample_rate;
        return {};
    }
    std::vector<AudioChunk> drain() {
        host.wait_delivered();
        std::vector<AudioChunk> out;
        AudioChunk c;
        while (rx.try_recv(c) == common::RecvStatus::Value) out.push_back(std::move(c));
        return out;
    }
};

struct ConversionCase {
    const char* label;
    SampleFormat format;
    std::uint16_t channels;
    std::vector<std::byte> buffer;
    std::vector<float> expected;
};

TEST(InputStream, ConvertsAndDownMixesEveryBufferIntoOneChunk) {
    std::vector<ConversionCase> cases = {
        {"stereo f32 drops the incomplete frame", SampleFormat::F32, 2, bytes_of<float>({0.5f, -0.5f, 1.0f, 0.5f, 0.25f}),
         {0.0f, 0.75f}},
        {"stereo with a single sample", SampleFormat::F32, 2, bytes_of<float>({0.3f}), {}},
        {"mono i16", SampleFormat::I16, 1, bytes_of<std::int16_t>({-32768, 0, 16384}), {-1.0f, 0.0f, 0.5f}},
        {"mono i32", SampleFormat::I32, 1, bytes_of<std::int32_t>({INT32_MIN}), {-1.0f}},
        {"mono i8", SampleFormat::I8, 1, bytes_of<std::int8_t>({-128, 64}), {-1.0f, 0.5f}},
        {"mono u8", SampleFormat::U8, 1, bytes_of<std::uint8_t>({0, 128, 255}), {-1.0f, 0.0f, 0.9921875f}},
        {"three channels i16", SampleFormat::I16, 3, bytes_of<std::int16_t>({16384, 16384, -32768, 0, 0, 0}),
         {0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Capture cap;
        StreamConfig config{c.channels, 16000, c.format, std::nullopt};
        cap.host.set_input_devices({device("mic", "Mic", config)});
        ASSERT_TRUE(cap.open({"mic", "Mic"}));
        cap.host.push_input("mic", c.buffer);
        auto chunks = cap.drain();
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_FALSE(chunks[0].end_of_stream);
        EXPECT_EQ(chunks[0].samples, c.expected);
    }
}

TEST(InputStream, EndOfStreamCycle) {
    Capture cap;
    cap.host.set_input_devices({device("mic", "Mic", {1, 16000, SampleFormat::F32, std::nullopt})});
    ASSERT_TRUE(cap.open({"mic", "Mic"}));
    auto buffer = bytes_of<float>({0.1f, 0.2f});

    cap.eos->store(true);
    for (int i = 0; i < 101; ++i) cap.host.push_input("mic", buffer);
    auto chunks = cap.drain();
    ASSERT_EQ(chunks.size(), 1u) << "one marker, then nothing";
    EXPECT_TRUE(chunks[0].end_of_stream);

    cap.eos->store(false);
    cap.host.push_input("mic", buffer);
    chunks = cap.drain();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].samples.size(), 2u);

    cap.eos->store(true);
    cap.host.push_input("mic", buffer);
    chunks = cap.drain();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_TRUE(chunks[0].end_of_stream) << "a new raise after a buffer saw the flag down";

    // Lowered and raised again with no buffer in between: unnoticed.
    cap.eos->store(false);
    cap.eos->store(true);
    cap.host.push_input("mic", buffer);
    EXPECT_TRUE(cap.drain().empty());
}

TEST(InputStream, ReceiverGoneLogsEachLostBuffer) {
    test_support::LogCapture logs;
    Capture cap;
    cap.host.set_input_devices({device("mic", "Mic", {1, 16000, SampleFormat::F32, std::nullopt})});
    ASSERT_TRUE(cap.open({"mic", "Mic"}));
    cap.rx.close();
    cap.host.push_input("mic", bytes_of<float>({0.1f}));
    cap.host.push_input("mic", bytes_of<float>({0.1f}));
    cap.host.wait_delivered();
    cap.eos->store(true);
    cap.host.push_input("mic", bytes_of<float>({0.1f})); // a lost end marker is silent
    cap.host.wait_delivered();
    EXPECT_EQ(logs.messages(common::log::Level::Error, "corvane::audio_toolkit::audio::input_stream"),
              (std::vector<std::string>{"Failed to send samples", "Failed to send samples"}));
}

struct RangeCase {
    const char* label;
    std::vector<ConfigRange> ranges;
    SampleFormat expected;
    bool default_used;
};

TEST(InputStream, RanksRangesThatHoldTheDefaultRate) {
    auto r = [](SampleFormat f, std::uint32_t lo, std::uint32_t hi) { return ConfigRange{1, lo, hi, std::nullopt, f}; };
    std::vector<RangeCase> cases = {
        {"f32 beats i16", {r(SampleFormat::I16, 44100, 44100), r(SampleFormat::F32, 44100, 44100)}, SampleFormat::F32, false},
        {"i16 beats i32", {r(SampleFormat::I32, 44100, 44100), r(SampleFormat::I16, 44100, 44100)}, SampleFormat::I16, false},
        {"equal rank keeps the earlier", {r(SampleFormat::U8, 44100, 44100), r(SampleFormat::I64, 44100, 44100)},
         SampleFormat::U8, false},
        {"a wide range passes", {r(SampleFormat::F32, 8000, 96000)}, SampleFormat::F32, false},
        {"no range holds the rate", {r(SampleFormat::F32, 48000, 48000)}, SampleFormat::I16, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test_support::LogCapture logs;
        Capture cap;
        cap.host.set_input_devices({device("mic", "Mic", {2, 44100, SampleFormat::I16, std::nullopt}, c.ranges)});
        (void)cap.open({"mic", "Mic"}); // formats the fake cannot deliver still build
        auto built = cap.host.built_configs();
        ASSERT_EQ(built.size(), 1u);
        EXPECT_EQ(built[0].sample_format, c.expected);
        EXPECT_EQ(built[0].sample_rate, 44100u);
        auto warnings = logs.messages(common::log::Level::Warn);
        if (c.default_used)
            EXPECT_EQ(warnings, (std::vector<std::string>{
                                    "No supported config matched device default rate SampleRate(44100), using default config"}));
        else
            EXPECT_TRUE(warnings.empty());
    }
}

TEST(InputStream, FailuresCarryTheirStep) {
    struct Case {
        const char* label;
        FakeInputDevice dev;
        std::string expected;
    };
    auto unsupported = [](SampleFormat f) {
        return device("mic", "Mic", {1, 48000, f, std::nullopt}, common::Result<std::vector<ConfigRange>>(common::err("no ranges")));
    };
    FakeInputDevice no_config = device("mic", "Mic", {});
    no_config.default_config = common::err("device gone");
    FakeInputDevice no_build = device("mic", "Mic", {1, 16000, SampleFormat::F32, std::nullopt});
    no_build.build_error = "busy";
    FakeInputDevice no_play = device("mic", "Mic", {1, 16000, SampleFormat::F32, std::nullopt});
    no_play.play_error = "Access is denied";
    std::vector<Case> cases = {
        {"i24 default used unchanged", unsupported(SampleFormat::I24), "Unsupported sample format: I24"},
        {"f64 default used unchanged", unsupported(SampleFormat::F64), "Unsupported sample format: F64"},
        {"default config unreadable", no_config, "Failed to fetch preferred config: device gone"},
        {"build fails", no_build, "Failed to build input stream: busy"},
        {"play fails", no_play, "Failed to start microphone stream: Access is denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Capture cap;
        cap.host.set_input_devices({c.dev});
        auto r = cap.open({"mic", "Mic"});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.expected);
        // Nothing keeps the chunk sender: the channel reports that every sender is gone.
        AudioChunk chunk;
        EXPECT_EQ(cap.rx.try_recv(chunk), common::RecvStatus::Disconnected);
        EXPECT_FALSE(cap.cache.entry.has_value());
    }
}

TEST(InputStream, ConfigurationIsRememberedPerDeviceName) {
    test_support::LogCapture logs;
    Capture cap;
    cap.host.set_input_devices({device("a", "Mic", {1, 48000, SampleFormat::F32, std::nullopt}),
                                device("b", std::nullopt, {1, 44100, SampleFormat::F32, std::nullopt})});
    ASSERT_TRUE(cap.open({"a", "Mic"}));
    cap.stream.reset();
    EXPECT_EQ(cap.host.config_queries(), 1);
    ASSERT_TRUE(cap.open({"a", "Mic"}));
    cap.stream.reset();
    EXPECT_EQ(cap.host.config_queries(), 1) << "second open of the same name is served from the cache";
    auto debug = logs.messages(common::log::Level::Debug);
    ASSERT_EQ(debug.size(), 2u);
    EXPECT_NE(debug[0].find("(cached=false)"), std::string::npos);
    EXPECT_NE(debug[1].find("(cached=true)"), std::string::npos);

    // A device without a readable name is never served from the cache nor stored.
    ASSERT_TRUE(cap.open({"b", std::nullopt}));
    cap.stream.reset();
    ASSERT_TRUE(cap.open({"b", std::nullopt}));
    cap.stream.reset();
    EXPECT_EQ(cap.host.config_queries(), 3);
    ASSERT_TRUE(cap.cache.entry.has_value());
    EXPECT_EQ(cap.cache.entry->device_name, "Mic");
}

// A choice is found by its exact name; else by the server name it ends with, "{name} ({id})" (a
// choice made while the device shared its description: its twin may have gone since, or another
// come); else (a choice stored when names were the bare descriptions) by the description the device
// shares with others: the first such device.
TEST(InputStream, DevicesAreFoundByTheirNameTheirServerNameOrTheDescriptionTheyShare) {
    const std::vector<platform::DeviceHandle> listed = {{"a", "Mic", std::nullopt},
                                                        {"x", "USB", std::nullopt},
                                                        {"y", std::nullopt, std::nullopt},
                                                        {"w", "USB", std::nullopt}};
    struct Case {
        const char* choice;
        std::optional<std::size_t> found;
    };
    auto devices = listed;
    platform::make_device_names_distinct(devices);
    for (auto c : {Case{"USB (w)", 3}, Case{"USB (x)", 1}, Case{"USB", 1}, Case{"Mic", 0}, Case{"usb", std::nullopt},
                   Case{"Mic (a)", 0}, Case{"USB (v)", std::nullopt}, Case{"USB (W)", std::nullopt}, Case{"(a)", std::nullopt}}) {
        SCOPED_TRACE(c.choice);
        EXPECT_EQ(platform::find_device_by_name(devices, c.choice), c.found);
    }
    EXPECT_EQ(devices[0].shared_name, std::nullopt) << "a name no other device has stays as it is";
    EXPECT_EQ(devices[3].shared_name, "USB");

    // Each twin alone: the other's choice finds nothing, its own finds it under its bare name.
    for (const std::size_t left : {std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(listed[left].id);
        const std::vector<platform::DeviceHandle> alone = {listed[0], listed[left]};
        ASSERT_EQ(alone[1].name, "USB") << "the name is no longer shared";
        EXPECT_EQ(platform::find_device_by_name(alone, left == 1 ? "USB (x)" : "USB (w)"), 1u);
        EXPECT_EQ(platform::find_device_by_name(alone, left == 1 ? "USB (w)" : "USB (x)"), std::nullopt);
    }
}

TEST(InputStream, ListingNumbersDevicesAndMarksTheDefaultByName) {
    FakeAudioHost host;
    host.set_input_devices({device("x", "USB", {}), device("y", std::nullopt, {}), device("z", "Headset", {}),
                            device("w", "USB", {})});
    auto without_default = audio_toolkit::list_input_devices(host);
    ASSERT_TRUE(without_default);
    ASSERT_EQ(without_default->size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*without_default)[i].index, std::to_string(i));
        EXPECT_FALSE((*without_default)[i].is_default);
    }
    std::vector<std::string> names;
    for (const auto& d : *without_default) names.push_back(d.name);
    EXPECT_EQ(names, (std::vector<std::string>{"USB (x)", "Unknown", "Headset", "USB (w)"}))
        << "a description two devices share is made distinct by the device's id";

    host.set_default_input("w");
    auto listed = audio_toolkit::list_input_devices(host);
    ASSERT_TRUE(listed);
    std::vector<bool> defaults;
    for (const auto& d : *listed) defaults.push_back(d.is_default);
    EXPECT_EQ(defaults, (std::vector<bool>{false, false, false, true})) << "only the default is marked";

    host.set_input_listing_error("server gone");
    auto failed = audio_toolkit::list_input_devices(host);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "server gone");
}

} // namespace
