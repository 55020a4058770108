#include "clipboard/paste_transcription.h"

#include "clipboard/clipboard.h"
#include "clipboard/text_delivery.h"
#include "common/clock.h"
#include "common/debug_fmt.h"
#include "common/log.h"
#include "common/redact.h"
#include "common/unicode.h"
#include "corvane/expansion_results.h"
#include "corvane/phrase_expansion.h"
#include "corvane/phrase_index.h"
#include "corvane/punctuation.h"
#include "field_nav/field_nav.h"
#include "platform/spawn.h"
#include "shell/app.h"

#include <fmt/core.h>

namespace corvane {
namespace {

static constexpr std::string_view kLogTarget = "corvane_app_lib::clipboard";

constexpr auto kBeforeSubmit = std::chrono::milliseconds(50);
constexpr std::size_t kScriptStreamCut = 1024;

std::string_view method_log_name(PasteMethod m) {
    switch (m) {
    case PasteMethod::CtrlV: return "CtrlV";
    case PasteMethod::Direct: return "Direct";
    case PasteMethod::None: return "None";
    case PasteMethod::ShiftInsert: return "ShiftInsert";
    case PasteMethod::CtrlShiftV: return "CtrlShiftV";
    case PasteMethod::ExternalScript: return "ExternalScript";
    }
    return "Direct";
}

// The one space of append_trailing_space goes to the last text step, field jumps after it or not.
void append_trailing_space(std::vector<InsertStep>& steps) {
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        if (it->kind == InsertStep::Kind::Text) {
            it->text += ' ';
            return;
        }
}

// A captured stream for the failure message: decoded, cut to 1 KiB on a character boundary, and
// shown only as the log-content setting allows.
std::string script_stream(const std::string& bytes) {
    const auto text = common::utf8_lossy(bytes.substr(0, kScriptStreamCut + 4));
    std::size_t cut = std::min(text.size(), kScriptStreamCut);
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}", common::fmt_redacted_text(std::string_view(text).substr(0, cut)));
}

// Delivers one non-empty text step by the method, with the simulator held.
common::Status deliver_text(shell::App& app, TextDelivery& delivery, const AppSettings& s, const std::string& text) {
    auto sim = lock_keyboard_simulator(app);
    if (!sim) return common::err(sim.error());
    switch (s.paste_method) {
    case PasteMethod::CtrlV:
    case PasteMethod::ShiftInsert:
    case PasteMethod::CtrlShiftV: {
        auto r = paste_via_clipboard(*sim, text, delivery, s.paste_method, s.paste_delay_ms);
        if (r) delivery.record_insertion(text);
        else delivery.clear_insertion_record();
        return r;
    }
    case PasteMethod::Direct: {
        auto r = sim->sim().text(text);
        if (!r) {
            delivery.clear_insertion_record();
            return common::err(fmt::format("Failed to send text directly: {}", r.error()));
        }
        delivery.record_insertion(text);
        return {};
    }
    case PasteMethod::None:
        common::log::info(kLogTarget, "PasteMethod::None selected - skipping paste action");
        return {};
    case PasteMethod::ExternalScript: {
        common::Status r;
        if (!s.external_script_path || s.external_script_path->empty()) {
            r = common::err("External script path is not configured");
        } else {
            common::log::info(kLogTarget, "Pasting via external script: {}", *s.external_script_path);
            r = run_external_script(*s.external_script_path, text, delivery.env().external_script_limit);
        }
        // The script's effect on the focused control cannot be followed.
        delivery.clear_insertion_record();
        return r;
    }
    }
    return {};
}

struct SubmitStep {
    std::uint16_t vk;
    platform::KeyDirection direction;
    std::string_view message;
};

std::vector<SubmitStep> submit_sequence(AutoSubmitKey key) {
    using platform::KeyDirection;
    namespace vk = platform::vk;
    const SubmitStep press_return{vk::Return, KeyDirection::Press, "Failed to press Return key: {}"};
    const SubmitStep release_return{vk::Return, KeyDirection::Release, "Failed to release Return key: {}"};
    switch (key) {
    case AutoSubmitKey::CtrlEnter:
        return {{vk::Control, KeyDirection::Press, "Failed to press Control key: {}"}, press_return, release_return,
                {vk::Control, KeyDirection::Release, "Failed to release Control key: {}"}};
    case AutoSubmitKey::CmdEnter:
        return {{vk::LWin, KeyDirection::Press, "Failed to press Meta/Cmd key: {}"}, press_return, release_return,
                {vk::LWin, KeyDirection::Release, "Failed to release Meta/Cmd key: {}"}};
    case AutoSubmitKey::Enter: break;
    }
    return {press_return, release_return};
}

common::Status auto_submit(shell::App& app, TextDelivery& delivery, AutoSubmitKey key) {
    auto sim = lock_keyboard_simulator(app);
    if (!sim) return common::err(sim.error());
    delivery.clock()->sleep_for(kBeforeSubmit);
    for (const auto& step : submit_sequence(key))
        if (auto r = sim->sim().key(step.vk, step.direction); !r)
            return common::err(fmt::format(fmt::runtime(step.message), r.error()));
    delivery.clear_insertion_record();
    return {};
}

common::Result<std::vector<std::int64_t>> deliver(shell::App& app, TextDelivery& delivery, std::string_view transcript,
                                                  ExpansionOptions options) {
    const auto s = delivery.settings();
    const auto index = delivery.phrase_index();
    PunctuationContext context;
    context.is_final = true;
    auto segments = expand_phrases(transcript, *index, options.layout_commands, options.spoken, context);
    auto ids = inserted_phrase_ids(segments);
    if (s.field_auto_jump) segments = add_field_auto_jumps(std::move(segments));
    const auto full_text = segments_to_text(segments);
    if (delivery.env().phrase_inserted) delivery.env().phrase_inserted(segments, *index);
    auto steps = segments_to_steps(segments);
    const bool any_jump =
        std::any_of(steps.begin(), steps.end(), [](const InsertStep& st) { return st.kind == InsertStep::Kind::Jump; });
    if (s.append_trailing_space) append_trailing_space(steps);
    common::log::info(kLogTarget, "Using paste method: {}, delay: {}ms, field jumps: {}", method_log_name(s.paste_method),
                      s.paste_delay_ms, any_jump);
    for (const auto& step : steps) {
        if (step.kind == InsertStep::Kind::Jump) {
            (void)jump_to_field(app, step.jump);
            continue;
        }
        if (step.text.empty()) continue;
        if (auto r = deliver_text(app, delivery, s, step.text); !r) return std::unexpected(r.error());
    }
    if (s.paste_method != PasteMethod::None && s.auto_submit && !any_jump)
        if (auto r = auto_submit(app, delivery, s.auto_submit_key); !r) return std::unexpected(r.error());
    if (s.clipboard_handling == ClipboardHandling::CopyToClipboard) {
        auto& clipboard = delivery.desktop().clipboard;
        auto w = clipboard ? clipboard->write_text(full_text) : common::err("no clipboard");
        if (!w) return common::err(fmt::format("Failed to copy to clipboard: {}", w.error()));
    }
    return ids;
}

} // namespace

common::Status run_external_script(const std::filesystem::path& script, std::string_view text,
                                   std::chrono::milliseconds limit) {
    const auto shown = script.string();
    if (auto e = platform::untypable_text_error(text))
        return common::err(fmt::format("Failed to execute external script '{}': {}", shown, *e));
    auto run = platform::run_program_at(script, {std::string(text)}, limit);
    if (!run) return common::err(fmt::format("Failed to execute external script '{}': {}", shown, run.error()));
    if (run->timed_out)
        return common::err(fmt::format("External script '{}' did not finish within {} and was stopped", shown,
                                       common::debug_duration(limit)));
    if (run->exit_code == 0) return {};
    return common::err(fmt::format("External script '{}' failed with exit code {}. stderr: {}, stdout: {}", shown,
                                   run->exit_code, script_stream(run->err), script_stream(run->out)));
}

common::Result<std::vector<std::int64_t>> paste_transcription(shell::App& app, std::string_view transcript,
                                                              ExpansionOptions options) {
    auto delivery = try_text_delivery(app);
    if (!delivery) return common::err(std::string(kKeysimNotInitialized));
    SyntheticInput counted(*delivery);
    return deliver(app, *delivery, transcript, options);
}

} // namespace corvane
