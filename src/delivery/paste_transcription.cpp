#include "delivery/paste_transcription.h"

#include "delivery/clipboard.h"
#include "delivery/text_delivery.h"
#include "common/clock.h"
#include "common/debug_fmt.h"
#include "common/log.h"
#include "common/redact.h"
#include "common/unicode.h"
#include "phrases/expansion_results.h"
#include "phrases/phrase_expansion.h"
#include "phrases/phrase_index.h"
#include "phrases/phrases.h"
#include "text/punctuation.h"
#include "delivery/field_nav.h"
#include "delivery/uia.h"
#include "platform/spawn.h"
#include "shell/app.h"

#include <fmt/core.h>

namespace corvane {
namespace {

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

// Delivers one non-empty text step by the method, with the simulator held and aimed at the
// target; `sent` gets the bytes of the step that went out. What goes out is the text as it may go
// into the window (no line break runs a terminal's command; as long as the step's text), and text
// to be typed that an input method would convert goes as a paste.
common::Status deliver_text(shell::App& app, TextDelivery& delivery, const AppSettings& s, const std::string& step_text,
                            const TextTarget& target, std::size_t& sent) {
    auto sim = lock_keyboard_simulator(app);
    if (!sim) return common::err(sim.error());
    KeysForWindow aimed(sim->sim(), target.window);
    const auto text = delivery.text_for(target.window, step_text, target.traits);
    auto method = s.paste_method;
    const bool converted = method == PasteMethod::Direct && delivery.typing_converted();
    if (converted) {
        common::log::info(kLogTarget, "An input method would turn the typed keys into other text; the text is pasted");
        method = PasteMethod::CtrlV;
    }
    // Where no chord pastes (gVim), the text is typed; a paste hands back what would be converted.
    std::optional<platform::PasteChord> chord;
    if (is_clipboard_method(method)) {
        chord = paste_chord_for(method, target.traits ? *target.traits : delivery.window_traits(target.window));
        if (chord == platform::PasteChord::None && !converted) method = PasteMethod::Direct;
    }
    switch (method) {
    case PasteMethod::CtrlV:
    case PasteMethod::ShiftInsert:
    case PasteMethod::CtrlShiftV: {
        auto r = paste_via_clipboard(*sim, text, delivery, method, s.paste_delay_ms, chord);
        if (r) delivery.record_insertion(text);
        else delivery.clear_insertion_record();
        return r;
    }
    case PasteMethod::Direct: {
        auto r = sim->sim().text(text);
        sent = sim->sim().text_sent();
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

// The text of the steps from step `from` on, less the `sent` bytes of that step that went out and
// less the trailing space delivery added.
std::string rest_of(const std::vector<InsertStep>& steps, std::size_t from, std::size_t sent, bool trailing_space) {
    std::string rest;
    for (std::size_t i = from; i < steps.size(); ++i)
        if (steps[i].kind == InsertStep::Kind::Text) rest += i == from ? steps[i].text.substr(std::min(sent, steps[i].text.size())) : steps[i].text;
    if (trailing_space && rest.ends_with(' ')) rest.pop_back();
    return rest;
}

// What did not reach the target goes to the clipboard instead; `arrived`: some of the text did.
common::Result<PasteOutcome> on_clipboard(TextDelivery& delivery, PasteOutcome out, std::string rest, bool arrived,
                                          HandedBack why = HandedBack::WindowChanged) {
    if (auto r = leave_on_clipboard(delivery, rest, why); !r) return std::unexpected(r.error());
    out.on_clipboard = std::move(rest);
    out.partly_delivered = arrived;
    out.why = why;
    return out;
}

// Whether a step must ask first that the target still has the focus. The keys of a text step ask
// it themselves, in the same server grab they go out in (a focus that left fails them, and the text
// goes to the clipboard as here); a field jump's keys and an external script's do not.
bool needs_focus_check(PasteMethod method, const InsertStep& step) {
    if (method == PasteMethod::None) return false;
    return step.kind == InsertStep::Kind::Jump || method == PasteMethod::ExternalScript;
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

// Presses the submit key in the target window, as one run of keys; never in another one.
common::Status auto_submit(shell::App& app, TextDelivery& delivery, AutoSubmitKey key, platform::WindowId target) {
    auto sim = lock_keyboard_simulator(app);
    if (!sim) return common::err(sim.error());
    KeysForWindow aimed(sim->sim(), target);
    delivery.clock()->sleep_for(kBeforeSubmit);
    const auto steps = submit_sequence(key);
    std::vector<platform::KeyStroke> strokes;
    for (const auto& step : steps) strokes.push_back({step.vk, step.direction});
    if (auto sent = send_keys(sim->sim(), strokes); !sent) {
        if (platform::focus_left_target(sent.error().error)) {
            common::log::info(kLogTarget, "The window the text is for lost the keyboard focus; the submit key was not pressed");
            return {};
        }
        return common::err(fmt::format(fmt::runtime(steps[sent.error().stroke].message), sent.error().error));
    }
    delivery.clear_insertion_record();
    return {};
}

common::Result<PasteOutcome> deliver(shell::App& app, TextDelivery& delivery, std::string_view transcript,
                                     ExpansionOptions options, const TextTarget& target) {
    const auto s = get_settings();
    const auto index = current_phrase_index(app);
    PunctuationContext context;
    context.is_final = true;
    auto segments = expand_phrases(transcript, *index, options.layout_commands, options.spoken, context);
    PasteOutcome out{inserted_phrase_ids(segments), {}};
    if (s.field_auto_jump) segments = add_field_auto_jumps(std::move(segments));
    const auto full_text = segments_to_text(segments);
    if (delivery.env().phrase_inserted) delivery.env().phrase_inserted(segments, *index);
    auto steps = segments_to_steps(segments);
    const bool any_jump =
        std::any_of(steps.begin(), steps.end(), [](const InsertStep& st) { return st.kind == InsertStep::Kind::Jump; });
    if (s.append_trailing_space) append_trailing_space(steps);
    common::log::info(kLogTarget, "Using paste method: {}, delay: {}ms, field jumps: {}", method_log_name(s.paste_method),
                      s.paste_delay_ms, any_jump);
    // A control that takes no text gets none of it: it is the user's to paste elsewhere.
    const bool any_text =
        std::any_of(steps.begin(), steps.end(), [](const InsertStep& st) { return st.kind == InsertStep::Kind::Text && !st.text.empty(); });
    if (s.paste_method != PasteMethod::None && any_text && field_nav::dictation_takes_no_text(delivery, target.window))
        return on_clipboard(delivery, std::move(out), rest_of(steps, 0, 0, s.append_trailing_space), false, HandedBack::ReadOnly);
    bool arrived = false; // a text step went out
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        if (needs_focus_check(s.paste_method, step) && !delivery.target_focused(target.window))
            return on_clipboard(delivery, std::move(out), rest_of(steps, i, 0, s.append_trailing_space), arrived);
        if (step.kind == InsertStep::Kind::Jump) {
            (void)jump_to_field(app, step.jump);
            continue;
        }
        if (step.text.empty()) continue;
        std::size_t sent = 0;
        if (auto r = deliver_text(app, delivery, s, step.text, target, sent); !r) {
            if (platform::focus_left_target(r.error()))
                return on_clipboard(delivery, std::move(out), rest_of(steps, i, sent, s.append_trailing_space),
                                    arrived || sent > 0);
            // The window never fetched the pasted text: it and the rest are the user's to paste.
            if (paste_not_taken(r.error()))
                return on_clipboard(delivery, std::move(out), rest_of(steps, i, 0, s.append_trailing_space), arrived,
                                    HandedBack::NotTaken);
            // What typing could not send is handed back; a text no keys can type fails as it is.
            if (s.paste_method != PasteMethod::Direct || platform::untypable_text_error(step.text))
                return std::unexpected(r.error());
            common::log::error(kLogTarget, "{}", r.error());
            return on_clipboard(delivery, std::move(out), rest_of(steps, i, sent, s.append_trailing_space),
                                arrived || sent > 0, HandedBack::NotTyped);
        }
        arrived = true;
    }
    if (s.paste_method != PasteMethod::None && s.auto_submit && !any_jump)
        if (auto r = auto_submit(app, delivery, s.auto_submit_key, target.window); !r) return std::unexpected(r.error());
    if (s.clipboard_handling == ClipboardHandling::CopyToClipboard) {
        auto& clipboard = delivery.desktop().clipboard;
        auto w = clipboard ? clipboard->write_text(full_text) : common::err("no clipboard");
        if (!w) return common::err(fmt::format("Failed to copy to clipboard: {}", w.error()));
    }
    return out;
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

common::Result<PasteOutcome> paste_transcription(shell::App& app, std::string_view transcript, ExpansionOptions options,
                                                 const TextTarget& target) {
    auto delivery = try_text_delivery(app);
    if (!delivery) return common::err(std::string(kKeysimNotInitialized));
    SyntheticInput counted(*delivery);
    return deliver(app, *delivery, transcript, options, target);
}

} // namespace corvane
