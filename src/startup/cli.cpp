#include "startup/cli.h"

#include "brand/brand.h"
#include "common/unicode.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace corvane {
namespace {

// Decimal digits with an optional leading plus sign, within the unsigned 64-bit range.
std::optional<std::uint64_t> parse_count(const std::string& text) {
    std::string_view s = text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = std::uint64_t(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

const CLI::Validator kCount(
    [](std::string& value) -> std::string {
        if (parse_count(value)) return {};
        return fmt::format("invalid value '{}': expected a decimal count from 0 to {}", value,
                           std::numeric_limits<std::uint64_t>::max());
    },
    "", "COUNT");

struct Flag {
    const char* name;
    bool CliArgs::*field;
    const char* help;
};

// Declaration order is help order.
constexpr std::array kFlagsBeforeValues{
    Flag{"--start-hidden", &CliArgs::start_hidden, "Start with the main window hidden"},
    Flag{"--no-tray", &CliArgs::no_tray, "Disable the system tray icon"},
    Flag{"--toggle-transcription", &CliArgs::toggle_transcription,
         "Toggle transcription on/off (sent to running instance)"},
    Flag{"--toggle-post-process", &CliArgs::toggle_post_process,
         "Toggle transcription with post-processing on/off (sent to running instance)"},
    Flag{"--cancel", &CliArgs::cancel, "Cancel the current operation (sent to running instance)"},
    Flag{"--debug", &CliArgs::debug, "Enable debug mode with verbose logging"},
};

void add_flag(CLI::App& app, CliArgs& out, const Flag& f) {
    app.add_flag(f.name, out.*(f.field), f.help)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

// CLI11 accepts "--flag=true"; a value given to a flag is an error here.
std::optional<std::string> flag_with_value(const std::vector<std::string>& argv) {
    constexpr std::array extra{"--list-devices", "--list-models", "--json"};
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a == "--") break;
        auto is_flag_with_value = [&](std::string_view name) {
            return a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=';
        };
        for (const auto& f : kFlagsBeforeValues)
            if (is_flag_with_value(f.name)) return std::string(f.name);
        for (const char* name : extra)
            if (is_flag_with_value(name)) return std::string(name);
    }
    return std::nullopt;
}

// The link positional is hidden, also from the usage line.
class HelpFormatter final : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App* app, std::string name) const override {
        (void)name;
        return fmt::format("Usage: {} [OPTIONS]\n", app->get_name());
    }
};

std::string usage_line(const CLI::App& app) {
    return fmt::format("Usage: {} [OPTIONS]", app.get_name());
}

} // namespace

bool is_headless(const CliArgs& args) { return args.transcribe_file || args.list_devices || args.list_models; }

CliOutcome parse_command_line(const std::vector<std::string>& argv) {
    const auto& b = brand();
    CliArgs out;
    CLI::App app(fmt::format("{} - Speech to Text", b.name));
    std::string program = b.binary_name;
    if (!argv.empty() && !argv[0].empty()) {
        auto name = std::filesystem::path(argv[0]).filename().string();
        if (!name.empty()) program = name;
    }
    app.name(program);
    app.set_help_flag("-h,--help", "Print help");
    app.formatter(std::make_shared<HelpFormatter>());

    for (const auto& f : kFlagsBeforeValues) add_flag(app, out, f);

    std::string transcribe_file, model, device_index, repeat, deep_link;
    auto* o_file = app.add_option("-f,--transcribe-file", transcribe_file,
                                  "Transcribe this WAV (16 kHz mono) headlessly and exit. Runs the same batch "
                                  "transcription path as the app — no mic, no VAD, no download (the model must "
                                  "already be installed)")
                       ->type_name("WAV");
    auto* o_model = app.add_option("--model", model, "Model id to load for --transcribe-file (default: the selected model)")
                        ->type_name("MODEL");
    auto* o_device = app.add_option("--device-index", device_index,
                                    "Hard-select the compute device for --transcribe-file by its registry index (see "
                                    "--list-devices). Omit to use the persisted accelerator setting. kestrune-native "
                                    "(whisper-family) models only")
                         ->type_name("N")
                         ->check(kCount);
    app.add_flag("--list-devices", out.list_devices, "List the kestrune-native compute devices (with indices) and exit")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    app.add_flag("--list-models", out.list_models,
                 "List the available models (with ids) and exit. Pass an id to --model. Honors --json for "
                 "machine-readable output")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    auto* o_repeat = app.add_option("--repeat", repeat, "Repeat the transcription N times (best_ms reports the fastest run)")
                         ->type_name("N")
                         ->check(kCount);
    app.add_flag("--json", out.json, "Emit --transcribe-file results as JSON")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    // Hidden: accepted so that a launch for a link of our scheme parses; the deep-link facility reads it.
    auto* o_link = app.add_option("deep_link", deep_link)->type_name("URL")->group("");
    for (auto* o : {o_file, o_model, o_device, o_repeat, o_link}) o->multi_option_policy(CLI::MultiOptionPolicy::Throw);

    CliOutcome outcome;
    auto fail = [&](const std::string& message) {
        outcome.exit_code = 2;
        outcome.err = fmt::format("error: {}\n{}\n\nFor more information, try '--help'.\n", message, usage_line(app));
        return outcome;
    };
    if (auto f = flag_with_value(argv)) return fail(CLI::ArgumentMismatch::FlagOverride(*f).what());

    std::vector<const char*> cargv;
    cargv.reserve(argv.size() + 1);
    for (const auto& a : argv) cargv.push_back(a.c_str());
    if (cargv.empty()) cargv.push_back(program.c_str());
    try {
        app.parse(int(cargv.size()), cargv.data());
    } catch (const CLI::CallForHelp&) {
        outcome.exit_code = 0;
        outcome.out = app.help();
        return outcome;
    } catch (const CLI::CallForAllHelp&) {
        outcome.exit_code = 0;
        outcome.out = app.help();
        return outcome;
    } catch (const CLI::ParseError& e) {
        return fail(e.what());
    }
    if ((o_model->count() && !common::is_valid_utf8(model)) || (o_link->count() && !common::is_valid_utf8(deep_link)))
        return fail("invalid UTF-8 was detected in one or more arguments");
    if (o_file->count()) out.transcribe_file = std::filesystem::path(transcribe_file);
    if (o_model->count()) out.model = model;
    if (o_device->count()) out.device_index = parse_count(device_index);
    if (o_repeat->count()) out.repeat = parse_count(repeat);
    if (o_link->count()) out.deep_link = deep_link;
    outcome.args = std::move(out);
    return outcome;
}

CliArgs parse_process_command_line(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    auto outcome = parse_command_line(args);
    if (outcome.args) return std::move(*outcome.args);
    std::fputs(outcome.out.c_str(), stdout);
    std::fputs(outcome.err.c_str(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(outcome.exit_code);
}

} // namespace corvane
