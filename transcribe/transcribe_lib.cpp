// libtranscribe on Linux: the transcribe_* C interface over a CPU back end and the scripted
// architecture (scripted.h). Models of any other architecture fail to load with a description that
// names the architecture.
#include "transcribe.h"

#include "gguf.h"
#include "library_state.h"
#include "scripted.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

using namespace transcribe_impl;

struct transcribe_model {
    Script script;
    std::string backend_name;
    std::atomic<uint64_t> runs{0};
    std::vector<const char*> language_ptrs;
    std::vector<const char*> task_ptrs;
    float load_ms = 0;
};

namespace {

struct StreamState {
    bool open = false;
    bool finalized = false;
    uint32_t feeds = 0;
    uint64_t samples = 0;
    bool partials_off = false;
    bool speech = false;
    uint32_t revision = 0;
    std::string committed;
    std::string tentative;
    std::string full;
};

} // namespace

struct transcribe_session {
    transcribe_model* model = nullptr;
    std::mutex mu;
    RunOutput result;
    StreamState stream;
};

namespace {

template <class T>
void init_header(T* rec, uint32_t tag) {
    rec->header.size = declared_record_size(tag, sizeof(T));
    rec->header.tag = tag;
}

// Checks a record handed in by the caller against this library's layout.
template <class T>
transcribe_status check_record(const T* rec, uint32_t tag, const char* what) {
    if (!rec) return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, std::string("no ") + what + " record");
    if (rec->header.tag != tag)
        return fail(TRANSCRIBE_ERR_ABI_MISMATCH, std::string(what) + " record carries the tag '" +
                                                     tag_to_text(rec->header.tag) + "', expected '" +
                                                     tag_to_text(tag) + "'");
    if (rec->header.size != sizeof(T))
        return fail(TRANSCRIBE_ERR_ABI_MISMATCH, std::string(what) + " record declares " +
                                                     std::to_string(rec->header.size) + " bytes; this library's is " +
                                                     std::to_string(sizeof(T)) + " bytes");
    return TRANSCRIBE_OK;
}

// The header of an extension record: its tag says which extension it is.
const transcribe_record_header* ext_header(const void* ext) { return static_cast<const transcribe_record_header*>(ext); }

bool accepts(const std::vector<uint32_t>& tags, uint32_t tag) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

std::optional<std::string> opt_string(const char* s) {
    if (!s) return std::nullopt;
    return std::string(s);
}

// Reads the run parameters (and their extension) of a run or of a stream's start.
transcribe_status read_run_request(const transcribe_model* model, const transcribe_run_params* p, RunRequest& out) {
    if (auto st = check_record(p, TRANSCRIBE_TAG_RUN_PARAMS, "run parameters")) return st;
    out.translate = p->translate != 0;
    out.timestamps = p->timestamps != 0;
    out.word_details = p->word_details != 0;
    out.token_details = p->token_details != 0;
    out.language = opt_string(p->language);
    out.target_language = opt_string(p->target_language);
    out.single_segment = p->single_segment != 0;
    out.max_words = p->max_words;
    JsonObject ext_json;
    bool has_ext = false;
    if (p->ext) {
        uint32_t tag = ext_header(p->ext)->tag;
        if (!accepts(model->script.run_extensions, tag))
            return fail(TRANSCRIBE_ERR_UNSUPPORTED_EXTENSION,
                        "extension '" + tag_to_text(tag) + "' is not accepted by this model's runs");
        if (tag == TRANSCRIBE_TAG_WHISPER_RUN_EXT) {
            auto* w = static_cast<const transcribe_whisper_run_ext*>(p->ext);
            if (auto st = check_record(w, TRANSCRIBE_TAG_WHISPER_RUN_EXT, "whisper run extension")) return st;
            out.initial_prompt = opt_string(w->initial_prompt);
            if (test_build()) {
                has_ext = true;
                ext_json.str("tag", "WHSP")
                    .opt_str("initial_prompt", out.initial_prompt)
                    .num("suppress_blank", w->suppress_blank)
                    .num("beam_size", w->beam_size)
                    .real("temperature", w->temperature)
                    .real("temperature_inc", w->temperature_inc)
                    .real("entropy_threshold", w->entropy_threshold)
                    .real("logprob_threshold", w->logprob_threshold)
                    .real("no_speech_threshold", w->no_speech_threshold)
                    .num("best_of", w->best_of)
                    .real("length_penalty", w->length_penalty);
            }
        } else {
            has_ext = true;
            if (test_build()) ext_json.str("tag", tag_to_text(tag));
        }
    }
    if (test_build()) {
        JsonObject j;
        j.num("translate", p->translate)
            .num("timestamps", p->timestamps)
            .num("word_details", p->word_details)
            .num("token_details", p->token_details)
            .opt_str("language", out.language)
            .opt_str("target_language", out.target_language)
            .num("single_segment", p->single_segment)
            .num("max_words", p->max_words);
        if (has_ext) j.raw("ext", ext_json.text());
        else j.raw("ext", "null");
        remember_run_params(j.text());
    }
    return TRANSCRIBE_OK;
}

// Reads the stream parameters and their extension.
transcribe_status read_stream_params(const transcribe_model* model, const transcribe_stream_params* p,
                                     bool& partials_off) {
    if (auto st = check_record(p, TRANSCRIBE_TAG_STREAM_PARAMS, "stream parameters")) return st;
    partials_off = p->partials_off != 0;
    JsonObject ext_json;
    if (p->ext) {
        uint32_t tag = ext_header(p->ext)->tag;
        if (!accepts(model->script.stream_extensions, tag))
            return fail(TRANSCRIBE_ERR_UNSUPPORTED_EXTENSION,
                        "extension '" + tag_to_text(tag) + "' is not accepted by this model's streams");
        ext_json.str("tag", tag_to_text(tag));
        switch (tag) {
        case TRANSCRIBE_TAG_PARAKEET_STREAM_EXT: {
            auto* e = static_cast<const transcribe_parakeet_stream_ext*>(p->ext);
            if (auto st = check_record(e, tag, "parakeet stream extension")) return st;
            ext_json.num("chunk_ms", e->chunk_ms);
            break;
        }
        case TRANSCRIBE_TAG_PARAKEET_BUFFERED_STREAM_EXT: {
            auto* e = static_cast<const transcribe_parakeet_buffered_stream_ext*>(p->ext);
            if (auto st = check_record(e, tag, "parakeet buffered stream extension")) return st;
            ext_json.num("left_context_ms", e->left_context_ms)
                .num("chunk_ms", e->chunk_ms)
                .num("lookahead_ms", e->lookahead_ms);
            break;
        }
        case TRANSCRIBE_TAG_MOONSHINE_STREAMING_STREAM_EXT: {
            auto* e = static_cast<const transcribe_moonshine_streaming_stream_ext*>(p->ext);
            if (auto st = check_record(e, tag, "moonshine streaming extension")) return st;
            ext_json.num("chunk_ms", e->chunk_ms);
            break;
        }
        case TRANSCRIBE_TAG_VOXTRAL_REALTIME_STREAM_EXT: {
            auto* e = static_cast<const transcribe_voxtral_realtime_stream_ext*>(p->ext);
            if (auto st = check_record(e, tag, "voxtral realtime extension")) return st;
            ext_json.num("delay_ms", e->delay_ms).num("chunk_ms", e->chunk_ms);
            break;
        }
        default:
            return fail(TRANSCRIBE_ERR_UNSUPPORTED_EXTENSION, "unknown stream extension '" + tag_to_text(tag) + "'");
        }
    }
    if (test_build()) {
        JsonObject j;
        j.num("partials_off", p->partials_off).num("step_ms", p->step_ms);
        j.raw("ext", p->ext ? ext_json.text() : "null");
        remember_stream_params(j.text());
    }
    return TRANSCRIBE_OK;
}

uint32_t pick(const std::vector<uint32_t>& list, uint64_t index) { return index < list.size() ? list[index] : 0; }

template <class T>
const T& pick_last(const std::vector<T>& list, uint64_t index) {
    static const T empty{};
    if (list.empty()) return empty;
    return list[std::min<uint64_t>(index, list.size() - 1)];
}

bool has_speech(const float* samples, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (std::fabs(samples[i]) > 0.01f) return true;
    return false;
}

void fill_update(const StreamState& s, transcribe_stream_update* u, bool committed_changed, bool tentative_changed) {
    uint64_t input_ms = s.samples / 16;
    uint64_t tail = s.finalized || s.tentative.empty() ? 0 : std::min<uint64_t>(input_ms, 480);
    uint64_t committed_ms = s.finalized ? input_ms : (s.committed.empty() ? 0 : input_ms - tail);
    u->is_final = s.finalized ? 1 : 0;
    u->speech = s.speech ? 1 : 0;
    u->revision = s.revision;
    u->input_ms = input_ms;
    u->committed_ms = committed_ms;
    u->buffered_ms = input_ms - committed_ms;
    u->committed_changed = committed_changed ? 1 : 0;
    u->tentative_changed = tentative_changed ? 1 : 0;
}

// Sets the stream's text; answers which parts changed.
std::pair<bool, bool> set_stream_text(StreamState& s, std::string committed, std::string tentative) {
    if (s.partials_off) tentative.clear();
    bool c = committed != s.committed;
    bool t = tentative != s.tentative;
    s.committed = std::move(committed);
    s.tentative = std::move(tentative);
    if (c || t) ++s.revision;
    return {c, t};
}

const char* or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

} // namespace

extern "C" {

const char* transcribe_version(void) {
    trace_call(__func__);
    return library_version();
}

const char* transcribe_supported_architecture(uint32_t index) {
    trace_call(__func__);
    return supported_architecture(index);
}

const char* transcribe_status_string(transcribe_status status) {
    trace_call(__func__);
    return status_description(status);
}

void transcribe_log_set(transcribe_log_callback callback, void* user) {
    trace_call(__func__);
    set_log_callback(callback, user);
}

transcribe_status transcribe_init_backends_default(void) {
    trace_call(__func__);
    succeed();
    return init_backends();
}

int32_t transcribe_backend_device_count(void) {
    trace_call(__func__);
    return int32_t(devices()->size());
}

void transcribe_backend_device_init(transcribe_backend_device* device) {
    trace_call(__func__);
    if (!device) return;
    init_header(device, TRANSCRIBE_TAG_BACKEND_DEVICE);
}

transcribe_status transcribe_get_backend_device(uint32_t index, transcribe_backend_device* device) {
    trace_call(__func__);
    succeed();
    if (auto st = check_record(device, TRANSCRIBE_TAG_BACKEND_DEVICE, "backend device")) return st;
    auto list = devices();
    if (index >= list->size()) return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "no device " + std::to_string(index));
    const Device& d = (*list)[index];
    if (d.get_status) return fail(d.get_status, "device " + std::to_string(index) + " cannot be described");
    device->name = d.name ? d.name->c_str() : nullptr;
    device->description = d.description ? d.description->c_str() : nullptr;
    device->kind_name = d.kind_name ? d.kind_name->c_str() : nullptr;
    device->extra = d.extra ? d.extra->c_str() : nullptr;
    device->memory_total = d.memory_total;
    device->memory_free = d.memory_free;
    device->kind = d.kind;
    device->backend = d.backend;
    return TRANSCRIBE_OK;
}

bool transcribe_backend_available(uint32_t backend_kind) {
    trace_call(__func__);
    auto list = devices();
    if (backend_kind == TRANSCRIBE_BACKEND_AUTO) return !list->empty();
    return std::any_of(list->begin(), list->end(), [&](const Device& d) { return d.backend == backend_kind; });
}

void transcribe_model_load_params_init(transcribe_model_load_params* params) {
    trace_call(__func__);
    if (!params) return;
    init_header(params, TRANSCRIBE_TAG_LOAD_PARAMS);
    params->backend_kind = TRANSCRIBE_BACKEND_AUTO;
    params->device_index = 0;
}

} // extern "C"

namespace {

transcribe_status load_model_file(const char* path, const transcribe_model_load_params* params,
                                  transcribe_model** out_model) {
    if (!path) return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "no model path");
    transcribe_model_load_params defaults{};
    if (!params) {
        transcribe_model_load_params_init(&defaults);
        defaults.header.size = sizeof defaults;
        params = &defaults;
    } else if (auto st = check_record(params, TRANSCRIBE_TAG_LOAD_PARAMS, "load parameters")) {
        return st;
    }
    auto started = std::chrono::steady_clock::now();

    // Only the keys this library reads are kept; a tokenizer's tables and the like are read past.
    auto read = read_gguf(path, {"general.", "scripted."});
    if (auto* e = std::get_if<GgufError>(&read)) {
        transcribe_status st = e->failure == GgufFailure::NotFound  ? TRANSCRIBE_ERR_FILE_NOT_FOUND
                               : e->failure == GgufFailure::NotGguf  ? TRANSCRIBE_ERR_UNSUPPORTED_FORMAT
                               : e->failure == GgufFailure::TooLarge ? TRANSCRIBE_ERR_MODEL_LOAD
                                                                     : TRANSCRIBE_ERR_CORRUPT_MODEL;
        log_line(TRANSCRIBE_LOG_ERROR, "model load failed: " + e->message);
        return fail(st, e->message);
    }
    const GgufFile& file = std::get<GgufFile>(read);
    const GgufValue* arch = file.find("general.architecture");
    if (!arch || !arch->as_string()) {
        log_line(TRANSCRIBE_LOG_ERROR, "model load failed: the file names no architecture");
        return fail(TRANSCRIBE_ERR_MODEL_LOAD, "the file names no architecture (general.architecture)");
    }
    if (*arch->as_string() != kScriptedArchitecture) {
        std::string detail = "unsupported model architecture '" + *arch->as_string() +
                             "'; this build of the library runs only 'scripted' models";
        log_line(TRANSCRIBE_LOG_ERROR, "model load failed: " + detail);
        return fail(TRANSCRIBE_ERR_MODEL_LOAD, detail);
    }
    std::string error;
    auto script = parse_script(file, error);
    if (!script) {
        log_line(TRANSCRIBE_LOG_ERROR, "model load failed: " + error);
        return fail(TRANSCRIBE_ERR_MODEL_LOAD, error);
    }
    if (script->load_status) return fail(script->load_status, "the script fails this load");

    std::string backend_name;
    if (auto st = bind_device(params->backend_kind, params->device_index, backend_name)) return st;

    auto* model = new (std::nothrow) transcribe_model;
    if (!model) return fail(TRANSCRIBE_ERR_OUT_OF_MEMORY, "no memory for the model");
    model->script = std::move(*script);
    model->backend_name = backend_name;
    for (auto& l : model->script.languages) model->language_ptrs.push_back(l.c_str());
    for (auto& t : model->script.tasks) model->task_ptrs.push_back(t.c_str());
    model->load_ms =
        std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - started).count();
    log_line(TRANSCRIBE_LOG_INFO, "loaded model '" + model->script.name + "' (scripted, " +
                                      std::to_string(model->script.languages.size()) + " languages) on " +
                                      backend_name);
    *out_model = model;
    return TRANSCRIBE_OK;
}

} // namespace

extern "C" {

transcribe_status transcribe_model_load_file(const char* path, const transcribe_model_load_params* params,
                                             transcribe_model** out_model) {
    trace_call(__func__);
    succeed();
    if (!out_model) return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "no place for the model handle");
    *out_model = nullptr;
    // Nothing may escape through the C interface: a model file too large for memory is a status.
    try {
        return load_model_file(path, params, out_model);
    } catch (const std::bad_alloc&) {
        return fail(TRANSCRIBE_ERR_OUT_OF_MEMORY, "not enough memory to read the model file");
    } catch (const std::exception& e) {
        return fail(TRANSCRIBE_ERR_MODEL_LOAD, e.what());
    }
}

void transcribe_model_free(transcribe_model* model) {
    trace_call(__func__);
    delete model;
}

const char* transcribe_model_backend(const transcribe_model* model) {
    trace_call(__func__);
    return model ? model->backend_name.c_str() : nullptr;
}

const char* transcribe_model_arch_string(const transcribe_model* model) {
    trace_call(__func__);
    return model ? model->script.reported_arch.c_str() : nullptr;
}

const char* transcribe_model_variant_string(const transcribe_model* model) {
    trace_call(__func__);
    return model ? or_null(model->script.variant) : nullptr;
}

bool transcribe_model_supports(const transcribe_model* model, uint32_t feature) {
    trace_call(__func__);
    return model && feature < 32 && (model->script.features & (1u << feature)) != 0;
}

bool transcribe_model_accepts_ext_kind(const transcribe_model* model, uint32_t stage, uint32_t tag) {
    trace_call(__func__);
    if (!model) return false;
    if (stage == TRANSCRIBE_STAGE_RUN) return accepts(model->script.run_extensions, tag);
    if (stage == TRANSCRIBE_STAGE_STREAM) return model->script.streaming && accepts(model->script.stream_extensions, tag);
    return false;
}

void transcribe_capabilities_init(transcribe_capabilities* caps) {
    trace_call(__func__);
    if (!caps) return;
    init_header(caps, TRANSCRIBE_TAG_CAPABILITIES);
}

transcribe_status transcribe_model_get_capabilities(const transcribe_model* model, transcribe_capabilities* caps) {
    trace_call(__func__);
    succeed();
    if (!model) return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "no model");
    if (auto st = check_record(caps, TRANSCRIBE_TAG_CAPABILITIES, "capabilities")) return st;
    const Script& s = model->script;
    caps->features = s.features;
    caps->n_languages = int32_t(model->language_ptrs.size());
    caps->languages = model->language_ptrs.empty() ? nullptr : model->language_ptrs.data();
    caps->model_kind = s.streaming ? 2 : 1;
    caps->language_detect = s.language_detect;
    caps->translate = s.translate;
    caps->streaming = s.streaming;
    caps->word_timestamps = 1;
    caps->max_samples = s.max_samples;
    caps->n_tasks = int32_t(model->task_ptrs.size());
    caps->tasks = model->task_ptrs.empty() ? nullptr : model->task_ptrs.data();
    return TRANSCRIBE_OK;
}

void transcribe_session_params_init(transcribe_session_params* params) {
    trace_call(__func__);
    if (!params) return;
    init_header(params, TRANSCRIBE_TAG_SESSION_PARAMS);
}

transcribe_status transcribe_session_init(transcribe_model* model, const transcribe_session_params* params,
                                          transcribe_session** out_session) {
    trace_call(__func__);
    succeed();
    if (!out_session) return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "no place for the session handle");
    *out_session = nullptr;
    if (!model) return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "no model");
    if (params) {
        if (auto st = check_record(params, TRANSCRIBE_TAG_SESSION_PARAMS, "session parameters")) return st;
        if (params->attachment) return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "session attachments are not supported");
    }
    if (model->script.session_status) return fail(model->script.session_status, "the script fails session creation");
    auto* session = new (std::nothrow) transcribe_session;
    if (!session) return fail(TRANSCRIBE_ERR_OUT_OF_MEMORY, "no memory for the session");
    session->model = model;
    *out_session = session;
    return TRANSCRIBE_OK;
}

void transcribe_session_free(transcribe_session* session) {
    trace_call(__func__);
    delete session;
}

void transcribe_run_params_init(transcribe_run_params* params) {
    trace_call(__func__);
    if (!params) return;
    init_header(params, TRANSCRIBE_TAG_RUN_PARAMS);
    params->timestamps = 1;
    params->max_words = -1;
}

void transcribe_whisper_run_ext_init(transcribe_whisper_run_ext* ext) {
    trace_call(__func__);
    if (!ext) return;
    init_header(ext, TRANSCRIBE_TAG_WHISPER_RUN_EXT);
    ext->suppress_blank = 1;
    ext->beam_size = 1;
    ext->temperature = 0.0f;
    ext->temperature_inc = 0.2f;
    ext->entropy_threshold = 2.4f;
    ext->logprob_threshold = -1.0f;
    ext->no_speech_threshold = 0.6f;
    ext->best_of = 5;
    ext->length_penalty = -1.0f;
}

transcribe_status transcribe_run(transcribe_session* session, const float* samples, int32_t n_samples,
                                 const transcribe_run_params* params) {
    trace_call(__func__);
    succeed();
    if (!session) return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "no session");
    if (n_samples < 0 || (n_samples > 0 && !samples))
        return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "no samples for a count of " + std::to_string(n_samples));
    std::lock_guard lock(session->mu);
    const transcribe_model* model = session->model;
    RunRequest request;
    if (auto st = read_run_request(model, params, request)) return st;
    if (session->stream.open && !session->stream.finalized)
        return fail(TRANSCRIBE_ERR_INVALID_STATE, "a stream is open on this session");
    std::string detail;
    if (auto st = check_request(model->script, request, detail)) return fail(st, detail);
    if (model->script.max_samples && uint64_t(n_samples) > model->script.max_samples)
        return fail(TRANSCRIBE_ERR_INPUT_TOO_LONG, std::to_string(n_samples) + " samples exceed this model's limit of " +
                                                       std::to_string(model->script.max_samples));
    auto started = std::chrono::steady_clock::now();
    uint64_t index = session->model->runs.fetch_add(1);
    uint32_t scripted_status = pick(model->script.run_statuses, index);
    session->result = RunOutput{};
    log_line(TRANSCRIBE_LOG_DEBUG, "run " + std::to_string(index) + ": " + std::to_string(n_samples) + " samples");
    bool partial = scripted_status == TRANSCRIBE_ERR_ABORTED || scripted_status == TRANSCRIBE_ERR_OUTPUT_TRUNCATED;
    if (scripted_status && !partial) return fail(scripted_status, "the script fails run " + std::to_string(index));
    bool truncated = false;
    session->result = scripted_output(model->script, pick_last(model->script.runs, index), request, n_samples, truncated);
    session->result.total_ms =
        std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (partial) return fail(scripted_status, "the script ends run " + std::to_string(index) + " early");
    if (truncated)
        return fail(TRANSCRIBE_ERR_OUTPUT_TRUNCATED, "the output reached the limit of " +
                                                         std::to_string(request.max_words) + " words");
    return TRANSCRIBE_OK;
}

int32_t transcribe_n_segments(const transcribe_session* session) {
    trace_call(__func__);
    return session ? int32_t(session->result.segments.size()) : 0;
}

int32_t transcribe_n_words(const transcribe_session* session) {
    trace_call(__func__);
    return session ? int32_t(session->result.words.size()) : 0;
}

int32_t transcribe_n_tokens(const transcribe_session* session) {
    trace_call(__func__);
    return session ? int32_t(session->result.tokens.size()) : 0;
}

const char* transcribe_full_text(const transcribe_session* session) {
    trace_call(__func__);
    return session ? session->result.text.c_str() : nullptr;
}

const char* transcribe_detected_language(const transcribe_session* session) {
    trace_call(__func__);
    return session ? session->result.detected_language.c_str() : nullptr;
}

uint32_t transcribe_returned_timestamp_kind(const transcribe_session* session) {
    trace_call(__func__);
    return session ? session->result.timestamp_kind : 0;
}

void transcribe_segment_init(transcribe_segment* segment) {
    trace_call(__func__);
    if (!segment) return;
    init_header(segment, TRANSCRIBE_TAG_SEGMENT);
}

transcribe_status transcribe_get_segment(const transcribe_session* session, uint32_t index,
                                         transcribe_segment* segment) {
    trace_call(__func__);
    succeed();
    if (!session) return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "no session");
    if (auto st = check_record(segment, TRANSCRIBE_TAG_SEGMENT, "segment")) return st;
    if (index >= session->result.segments.size())
        return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "no segment " + std::to_string(index));
    const SegmentOut& s = session->result.segments[index];
    segment->span = {s.span.start_ms, s.span.end_ms};
    segment->no_speech_prob = 0.0f;
    segment->avg_logprob = -0.1f;
    segment->first_token = s.first_token;
    segment->n_tokens = s.n_tokens;
    segment->text = s.text.c_str();
    return TRANSCRIBE_OK;
}

void transcribe_word_init(transcribe_word* word) {
    trace_call(__func__);
    if (!word) return;
    init_header(word, TRANSCRIBE_TAG_WORD);
}

transcribe_status transcribe_get_word(const transcribe_session* session, uint32_t index, transcribe_word* word) {
    trace_call(__func__);
    succeed();
    if (!session) return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "no session");
    if (auto st = check_record(word, TRANSCRIBE_TAG_WORD, "word")) return st;
    if (index >= session->result.words.size())
        return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "no word " + std::to_string(index));
    const WordOut& w = session->result.words[index];
    word->span = {w.span.start_ms, w.span.end_ms};
    word->segment = w.segment;
    word->n_tokens = 1;
    word->probability = 0.9f;
    word->text = w.text.c_str();
    return TRANSCRIBE_OK;
}

void transcribe_token_init(transcribe_token* token) {
    trace_call(__func__);
    if (!token) return;
    init_header(token, TRANSCRIBE_TAG_TOKEN);
}

transcribe_status transcribe_get_token(const transcribe_session* session, uint32_t index, transcribe_token* token) {
    trace_call(__func__);
    succeed();
    if (!session) return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "no session");
    if (auto st = check_record(token, TRANSCRIBE_TAG_TOKEN, "token")) return st;
    if (index >= session->result.tokens.size())
        return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "no token " + std::to_string(index));
    const TokenOut& t = session->result.tokens[index];
    token->id = t.id;
    token->probability = 0.9f;
    token->span = {t.span.start_ms, t.span.end_ms};
    token->word = t.word;
    token->text = t.text.c_str();
    return TRANSCRIBE_OK;
}

void transcribe_timings_init(transcribe_timings* timings) {
    trace_call(__func__);
    if (!timings) return;
    init_header(timings, TRANSCRIBE_TAG_TIMINGS);
}

transcribe_status transcribe_get_timings(const transcribe_session* session, transcribe_timings* timings) {
    trace_call(__func__);
    succeed();
    if (!session) return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "no session");
    if (auto st = check_record(timings, TRANSCRIBE_TAG_TIMINGS, "timings")) return st;
    timings->load_ms = session->model->load_ms;
    timings->encode_ms = 0.0f;
    timings->decode_ms = session->result.total_ms;
    timings->total_ms = session->result.total_ms;
    return TRANSCRIBE_OK;
}

void transcribe_stream_params_init(transcribe_stream_params* params) {
    trace_call(__func__);
    if (!params) return;
    init_header(params, TRANSCRIBE_TAG_STREAM_PARAMS);
}

void transcribe_parakeet_stream_ext_init(transcribe_parakeet_stream_ext* ext) {
    trace_call(__func__);
    if (!ext) return;
    init_header(ext, TRANSCRIBE_TAG_PARAKEET_STREAM_EXT);
    ext->chunk_ms = 480;
}

void transcribe_parakeet_buffered_stream_ext_init(transcribe_parakeet_buffered_stream_ext* ext) {
    trace_call(__func__);
    if (!ext) return;
    init_header(ext, TRANSCRIBE_TAG_PARAKEET_BUFFERED_STREAM_EXT);
    ext->left_context_ms = 10000;
    ext->chunk_ms = 1000;
    ext->lookahead_ms = 480;
}

void transcribe_moonshine_streaming_stream_ext_init(transcribe_moonshine_streaming_stream_ext* ext) {
    trace_call(__func__);
    if (!ext) return;
    init_header(ext, TRANSCRIBE_TAG_MOONSHINE_STREAMING_STREAM_EXT);
    ext->chunk_ms = 320;
}

void transcribe_voxtral_realtime_stream_ext_init(transcribe_voxtral_realtime_stream_ext* ext) {
    trace_call(__func__);
    if (!ext) return;
    init_header(ext, TRANSCRIBE_TAG_VOXTRAL_REALTIME_STREAM_EXT);
    ext->delay_ms = 480;
    ext->chunk_ms = 80;
}

transcribe_status transcribe_stream_begin(transcribe_session* session, const transcribe_run_params* run,
                                          const transcribe_stream_params* params) {
    trace_call(__func__);
    succeed();
    if (!session) return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "no session");
    std::lock_guard lock(session->mu);
    const transcribe_model* model = session->model;
    if (!model->script.streaming)
        return fail(TRANSCRIBE_ERR_STREAMING_UNSUPPORTED, "model '" + model->script.name + "' does not stream");
    RunRequest request;
    if (auto st = read_run_request(model, run, request)) return st;
    bool partials_off = false;
    if (auto st = read_stream_params(model, params, partials_off)) return st;
    if (session->stream.open && !session->stream.finalized)
        return fail(TRANSCRIBE_ERR_INVALID_STATE, "a stream is already open on this session");
    std::string detail;
    if (auto st = check_request(model->script, request, detail)) return fail(st, detail);
    if (model->script.stream_begin_status)
        return fail(model->script.stream_begin_status, "the script fails the stream's start");
    session->stream = StreamState{};
    session->stream.open = true;
    session->stream.partials_off = partials_off;
    log_line(TRANSCRIBE_LOG_DEBUG, "stream opened");
    return TRANSCRIBE_OK;
}

void transcribe_stream_update_init(transcribe_stream_update* update) {
    trace_call(__func__);
    if (!update) return;
    init_header(update, TRANSCRIBE_TAG_STREAM_UPDATE);
}

transcribe_status transcribe_stream_feed(transcribe_session* session, const float* samples, int32_t n_samples,
                                         transcribe_stream_update* update) {
    trace_call(__func__);
    succeed();
    if (!session) return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "no session");
    if (n_samples < 0 || (n_samples > 0 && !samples))
        return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "no samples for a count of " + std::to_string(n_samples));
    if (auto st = check_record(update, TRANSCRIBE_TAG_STREAM_UPDATE, "stream update")) return st;
    std::lock_guard lock(session->mu);
    StreamState& s = session->stream;
    if (!s.open) return fail(TRANSCRIBE_ERR_INVALID_STATE, "no stream is open on this session");
    if (s.finalized) return fail(TRANSCRIBE_ERR_INVALID_STATE, "the stream was finalized");
    const Script& script = session->model->script;
    uint32_t index = s.feeds++;
    if (uint32_t st = pick(script.stream_feed_statuses, index))
        return fail(st, "the script fails feed " + std::to_string(index));
    s.samples += uint64_t(n_samples);
    s.speech = has_speech(samples, n_samples);
    auto [c, t] = set_stream_text(s, pick_last(script.stream_committed, index), pick_last(script.stream_tentative, index));
    fill_update(s, update, c, t);
    return TRANSCRIBE_OK;
}

void transcribe_stream_text_init(transcribe_stream_text* text) {
    trace_call(__func__);
    if (!text) return;
    init_header(text, TRANSCRIBE_TAG_STREAM_TEXT);
}

transcribe_status transcribe_stream_get_text(transcribe_session* session, transcribe_stream_text* text) {
    trace_call(__func__);
    succeed();
    if (!session) return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "no session");
    if (auto st = check_record(text, TRANSCRIBE_TAG_STREAM_TEXT, "stream text")) return st;
    std::lock_guard lock(session->mu);
    StreamState& s = session->stream;
    s.full = s.committed + s.tentative;
    text->full = or_null(s.full);
    text->full_len = s.full.size();
    text->committed = or_null(s.committed);
    text->committed_len = s.committed.size();
    text->tentative = or_null(s.tentative);
    text->tentative_len = s.tentative.size();
    text->revision = s.revision;
    return TRANSCRIBE_OK;
}

transcribe_status transcribe_stream_finalize(transcribe_session* session, transcribe_stream_update* update) {
    trace_call(__func__);
    succeed();
    if (!session) return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "no session");
    if (auto st = check_record(update, TRANSCRIBE_TAG_STREAM_UPDATE, "stream update")) return st;
    std::lock_guard lock(session->mu);
    StreamState& s = session->stream;
    if (!s.open) return fail(TRANSCRIBE_ERR_INVALID_STATE, "no stream is open on this session");
    if (s.finalized) return fail(TRANSCRIBE_ERR_INVALID_STATE, "the stream was already finalized");
    const Script& script = session->model->script;
    // Whatever the outcome, the stream takes no more audio.
    s.finalized = true;
    if (script.stream_finalize_status) return fail(script.stream_finalize_status, "the script fails the finalize");
    std::string final_text = script.stream_final.value_or(s.committed + s.tentative);
    bool was_partials_off = s.partials_off;
    auto [c, t] = set_stream_text(s, std::move(final_text), "");
    s.partials_off = was_partials_off;
    fill_update(s, update, c, t);
    log_line(TRANSCRIBE_LOG_DEBUG, "stream finalized after " + std::to_string(s.feeds) + " feeds");
    return TRANSCRIBE_OK;
}

transcribe_status transcribe_stream_reset(transcribe_session* session) {
    trace_call(__func__);
    succeed();
    if (!session) return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "no session");
    std::lock_guard lock(session->mu);
    session->stream = StreamState{};
    return TRANSCRIBE_OK;
}

} // extern "C"
