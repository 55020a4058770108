#include "startup/cli.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvane {
namespace {

CliOutcome parse(std::vector<std::string> args) {
    args.insert(args.begin(), "/opt/vemtra/vemtra");
    return parse_command_line(args);
}

TEST(CommandLine, HelpGoesToStandardOutputWithExitZero) {
    for (const char* flag : {"--help", "-h"}) {
        auto o = parse({flag});
        EXPECT_EQ(o.exit_code, 0) << flag;
        EXPECT_FALSE(o.args);
        EXPECT_TRUE(o.err.empty());
        EXPECT_TRUE(o.out.starts_with("Vemtra - Speech to Text\n")) << o.out;
        EXPECT_NE(o.out.find("Usage: vemtra [OPTIONS]\n"), std::string::npos) << o.out;
        for (const char* entry : {"--start-hidden", "--no-tray", "--toggle-transcription", "--toggle-post-process",
                                  "--cancel", "--debug", "-f,--transcribe-file WAV", "--model MODEL",
                                  "--device-index N", "--list-devices", "--list-models", "--repeat N", "--json",
                                  "Print help", "Toggle transcription on/off (sent to running instance)"})
            EXPECT_NE(o.out.find(entry), std::string::npos) << entry;
        EXPECT_EQ(o.out.find("URL"), std::string::npos) << "the link stays hidden";
        EXPECT_EQ(o.out.find("deep_link"), std::string::npos);
    }
}

TEST(CommandLine, ParseErrorsGoToStandardErrorWithExitTwo) {
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},
        {"--version"},
        {"-V"},
        {"--transcribe-file"},
        {"--model"},
        {"--device-index", "x"},
        {"--device-index", "-1"},
        {"--repeat", "-1"},
        {"--repeat", ""},
        {"--repeat", "0x10"},
        {"--repeat", "18446744073709551616"},
        {"--repeat", "1", "--repeat", "2"},
        {"--start-hidden", "--start-hidden"},
        {"--json", "--json"},
        {"--debug=true"},
        {"--list-models=1"},
        {"vemtra://import?x=1", "vemtra://import?y=2"},
        {"--model", "a", "--model", "b"},
    };
    for (const auto& args : bad) {
        auto o = parse(args);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(o.exit_code, 2) << shown;
        EXPECT_FALSE(o.args) << shown;
        EXPECT_TRUE(o.out.empty()) << shown;
        EXPECT_NE(o.err.find("Usage: vemtra [OPTIONS]"), std::string::npos) << shown << o.err;
        EXPECT_NE(o.err.find("--help"), std::string::npos) << shown;
    }
    EXPECT_NE(parse({"--bogus"}).err.find("--bogus"), std::string::npos);
}

TEST(CommandLine, CountsAcceptDecimalDigitsWithAnOptionalPlus) {
    struct Case {
        std::string text;
        std::uint64_t value;
    };
    for (const Case& c : {Case{"0", 0}, Case{"3", 3}, Case{"+3", 3}, Case{"007", 7},
                          Case{"18446744073709551615", std::numeric_limits<std::uint64_t>::max()}}) {
        auto o = parse({"--repeat", c.text, "--device-index", c.text});
        ASSERT_TRUE(o.args) << c.text << o.err;
        EXPECT_EQ(o.args->repeat, c.value);
        EXPECT_EQ(o.args->device_index, c.value);
    }
}

TEST(CommandLine, FillsEveryField) {
    auto o = parse({"--start-hidden", "--no-tray", "--toggle-transcription", "--toggle-post-process", "--cancel",
                    "--debug", "-f", "a b.wav", "--model", "parakeet", "--device-index", "2", "--list-devices",
                    "--list-models", "--repeat", "5", "--json"});
    ASSERT_TRUE(o.args) << o.err;
    CliArgs want;
    want.start_hidden = want.no_tray = want.toggle_transcription = want.toggle_post_process = want.cancel = true;
    want.debug = want.list_devices = want.list_models = want.json = true;
    want.transcribe_file = "a b.wav";
    want.model = "parakeet";
    want.device_index = 2;
    want.repeat = 5;
    EXPECT_EQ(*o.args, want);
    EXPECT_EQ(*parse({"--transcribe-file", "a b.wav"}).args->transcribe_file, "a b.wav");
}

TEST(CommandLine, NothingGivenLeavesEveryFieldUnset) {
    auto o = parse({});
    ASSERT_TRUE(o.args);
    EXPECT_EQ(*o.args, CliArgs{});
}

TEST(CommandLine, ALoneLinkParsesAndSetsNothingElse) {
    auto o = parse({"vemtra://import?pack=abc"});
    ASSERT_TRUE(o.args) << o.err;
    CliArgs want;
    want.deep_link = "vemtra://import?pack=abc";
    EXPECT_EQ(*o.args, want);
}

TEST(CommandLine, HeadlessOnlyForTheThreeJobs) {
    struct Case {
        std::vector<std::string> args;
        bool headless;
    };
    for (const auto& c : {Case{{"--transcribe-file", "x.wav"}, true}, Case{{"--list-devices"}, true},
                          Case{{"--list-models"}, true}, Case{{"--list-devices", "--start-hidden"}, true},
                          Case{{"--json"}, false}, Case{{"--model", "m"}, false}, Case{{"--repeat", "2"}, false},
                          Case{{"--device-index", "1"}, false}, Case{{}, false}}) {
        auto o = parse(c.args);
        ASSERT_TRUE(o.args);
        EXPECT_EQ(is_headless(*o.args), c.headless) << (c.args.empty() ? "" : c.args[0]);
    }
}

} // namespace
} // namespace corvane
