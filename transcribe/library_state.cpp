#include "library_state.h"

#if defined(TRANSCRIBE_TEST_BUILD) && TRANSCRIBE_TEST_BUILD
#include "transcribe_test.h"
#endif

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>

namespace transcribe_impl {
namespace {

struct LastFailure {
    transcribe_status status = TRANSCRIBE_OK;
    std::string detail;
};
thread_local LastFailure t_last;

std::mutex g_log_mu;
transcribe_log_callback g_log_callback = nullptr;
void* g_log_user = nullptr;

std::mutex g_dev_mu;
bool g_started = false;
std::shared_ptr<const std::vector<Device>> g_real_devices = std::make_shared<std::vector<Device>>();

// Test build controls.
std::mutex g_test_mu;
std::shared_ptr<const std::vector<Device>> g_test_devices;            // null: the real list
std::vector<std::shared_ptr<const std::vector<Device>>> g_retired;    // keeps handed-out strings alive
bool g_version_overridden = false;
std::optional<std::string> g_version;
std::shared_ptr<const std::vector<std::string>> g_test_architectures;    // null: the real list
std::vector<std::shared_ptr<const std::vector<std::string>>> g_retired_architectures;
transcribe_status g_init_status = TRANSCRIBE_OK;
std::map<std::string, int64_t> g_calls;
std::map<uint32_t, uint32_t> g_record_sizes;
std::string g_last_run_params = "null";
std::string g_last_stream_params = "null";

std::string cpu_model_name() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) != 0) continue;
        auto colon = line.find(':');
        if (colon == std::string::npos) break;
        auto value = line.substr(colon + 1);
        auto first = value.find_first_not_of(" \t");
        return first == std::string::npos ? std::string() : value.substr(first);
    }
    return {};
}

Device cpu_device() {
    Device d;
    d.name = "CPU";
    d.description = cpu_model_name();
    d.kind_name = "cpu";
    long pages = sysconf(_SC_PHYS_PAGES);
    long avail = sysconf(_SC_AVPHYS_PAGES);
    long page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) d.memory_total = uint64_t(pages) * uint64_t(page);
    if (avail > 0 && page > 0) d.memory_free = uint64_t(avail) * uint64_t(page);
    d.kind = TRANSCRIBE_DEVICE_CPU;
    d.backend = TRANSCRIBE_BACKEND_CPU;
    return d;
}

const char* backend_name(uint32_t backend) {
    switch (backend) {
    case TRANSCRIBE_BACKEND_CPU: return "CPU";
    case TRANSCRIBE_BACKEND_METAL: return "Metal";
    case TRANSCRIBE_BACKEND_VULKAN: return "Vulkan";
    case TRANSCRIBE_BACKEND_CPU_ACCEL: return "CPU-accel";
    case TRANSCRIBE_BACKEND_CUDA: return "CUDA";
    }
    return "auto";
}

bool is_gpu(const Device& d) { return d.kind == TRANSCRIBE_DEVICE_GPU || d.kind == TRANSCRIBE_DEVICE_IGPU; }

std::string json_escape(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

} // namespace

transcribe_status fail(transcribe_status status, std::string detail) {
    t_last.status = status;
    t_last.detail = std::move(detail);
    return status;
}

void succeed() {
    t_last.status = TRANSCRIBE_OK;
    t_last.detail.clear();
}

const char* status_description(transcribe_status status) {
    if (status != TRANSCRIBE_OK && status == t_last.status && !t_last.detail.empty()) return t_last.detail.c_str();
    switch (status) {
    case TRANSCRIBE_OK: return "success";
    case TRANSCRIBE_ERR_INVALID_ARGUMENT: return "invalid argument";
    case TRANSCRIBE_ERR_NOT_IMPLEMENTED: return "not implemented";
    case TRANSCRIBE_ERR_FILE_NOT_FOUND: return "model file not found";
    case TRANSCRIBE_ERR_MODEL_LOAD: return "the model cannot be loaded";
    case TRANSCRIBE_ERR_UNSUPPORTED_FORMAT: return "unsupported model file format";
    case TRANSCRIBE_ERR_CORRUPT_MODEL: return "corrupt model file";
    case TRANSCRIBE_ERR_OUT_OF_MEMORY: return "out of memory";
    case TRANSCRIBE_ERR_BACKEND: return "compute back end unavailable";
    case TRANSCRIBE_ERR_INVALID_STATE: return "the call does not fit the session's state";
    case TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE: return "unsupported language";
    case TRANSCRIBE_ERR_UNSUPPORTED_TASK: return "unsupported task";
    case TRANSCRIBE_ERR_UNSUPPORTED_EXTENSION: return "unsupported extension";
    case TRANSCRIBE_ERR_ABORTED: return "aborted";
    case TRANSCRIBE_ERR_ABI_MISMATCH: return "record layout mismatch";
    case TRANSCRIBE_ERR_STREAMING_UNSUPPORTED: return "streaming unsupported";
    case TRANSCRIBE_ERR_UNSUPPORTED_AUDIO: return "unsupported audio";
    case TRANSCRIBE_ERR_INPUT_TOO_LONG: return "input too long";
    case TRANSCRIBE_ERR_OUTPUT_TRUNCATED: return "output truncated";
    }
    return nullptr;
}

const char* library_version() {
    if (test_build()) {
        std::lock_guard lock(g_test_mu);
        if (g_version_overridden) return g_version ? g_version->c_str() : nullptr;
    }
    return TRANSCRIBE_VERSION_STRING;
}

const char* supported_architecture(uint32_t index) {
    if (test_build()) {
        std::lock_guard lock(g_test_mu);
        if (g_test_architectures)
            return index < g_test_architectures->size() ? (*g_test_architectures)[index].c_str() : nullptr;
    }
    return index == 0 ? kScriptedArchitecture : nullptr;
}

void set_log_callback(transcribe_log_callback callback, void* user) {
    std::lock_guard lock(g_log_mu);
    g_log_callback = callback;
    g_log_user = user;
}

void log_line(uint32_t level, const std::string& text) {
    transcribe_log_callback cb;
    void* user;
    {
        std::lock_guard lock(g_log_mu);
        cb = g_log_callback;
        user = g_log_user;
    }
    if (cb) cb(level, (text + "\n").c_str(), user);
}

transcribe_status init_backends() {
    if (test_build()) {
        transcribe_status st;
        {
            std::lock_guard lock(g_test_mu);
            st = g_init_status;
        }
        if (st) return fail(st, "the back ends fail to start (test control)");
    }
    bool started_now = false;
    size_t count = 0;
    {
        std::lock_guard lock(g_dev_mu);
        if (!g_started) {
            g_real_devices = std::make_shared<std::vector<Device>>(std::vector<Device>{cpu_device()});
            g_started = true;
            started_now = true;
        }
        count = g_real_devices->size();
    }
    if (started_now) log_line(TRANSCRIBE_LOG_INFO, "CPU back end ready (" + std::to_string(count) + " device)");
    return TRANSCRIBE_OK;
}

std::shared_ptr<const std::vector<Device>> devices() {
    if (test_build()) {
        std::lock_guard lock(g_test_mu);
        if (g_test_devices) return g_test_devices;
    }
    std::lock_guard lock(g_dev_mu);
    return g_real_devices;
}

transcribe_status bind_device(uint32_t backend_kind, uint32_t device_index, std::string& bound) {
    if (backend_kind > TRANSCRIBE_BACKEND_CUDA)
        return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "unknown back-end kind " + std::to_string(backend_kind));
    auto list = devices();
    if (list->empty()) return fail(TRANSCRIBE_ERR_BACKEND, "no compute back end has been started");
    const Device* chosen = nullptr;
    if (device_index > 0) {
        if (device_index >= list->size())
            return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT, "no device " + std::to_string(device_index));
        chosen = &(*list)[device_index];
        if (backend_kind != TRANSCRIBE_BACKEND_AUTO && chosen->backend != backend_kind)
            return fail(TRANSCRIBE_ERR_BACKEND, "device " + std::to_string(device_index) + " belongs to the " +
                                                    backend_name(chosen->backend) + " back end, not " +
                                                    backend_name(backend_kind));
    } else if (backend_kind == TRANSCRIBE_BACKEND_AUTO) {
        for (auto& d : *list)
            if (is_gpu(d)) { chosen = &d; break; }
        if (!chosen) chosen = &list->front();
    } else {
        for (auto& d : *list)
            if (d.backend == backend_kind) { chosen = &d; break; }
        if (!chosen) return fail(TRANSCRIBE_ERR_BACKEND, std::string("no ") + backend_name(backend_kind) + " back end");
    }
    bound = backend_name(chosen->backend);
    return TRANSCRIBE_OK;
}

uint32_t declared_record_size(uint32_t tag, size_t real_size) {
    if (test_build()) {
        std::lock_guard lock(g_test_mu);
        auto it = g_record_sizes.find(tag);
        if (it != g_record_sizes.end()) return it->second;
    }
    return uint32_t(real_size);
}

void trace_call(const char* function) {
    if (!test_build()) return;
    std::lock_guard lock(g_test_mu);
    ++g_calls[function];
}

void remember_run_params(std::string json) {
    if (!test_build()) return;
    std::lock_guard lock(g_test_mu);
    g_last_run_params = std::move(json);
}

void remember_stream_params(std::string json) {
    if (!test_build()) return;
    std::lock_guard lock(g_test_mu);
    g_last_stream_params = std::move(json);
}

void JsonObject::key(const char* k) {
    if (!body_.empty()) body_ += ",";
    body_ += json_escape(k) + ":";
}

JsonObject& JsonObject::num(const char* k, long long v) {
    key(k);
    body_ += std::to_string(v);
    return *this;
}

JsonObject& JsonObject::real(const char* k, double v) {
    key(k);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    body_ += buf;
    return *this;
}

JsonObject& JsonObject::str(const char* k, const std::string& v) {
    key(k);
    body_ += json_escape(v);
    return *this;
}

JsonObject& JsonObject::opt_str(const char* k, const std::optional<std::string>& v) {
    key(k);
    body_ += v ? json_escape(*v) : "null";
    return *this;
}

JsonObject& JsonObject::raw(const char* k, const std::string& json) {
    key(k);
    body_ += json;
    return *this;
}

} // namespace transcribe_impl

#if defined(TRANSCRIBE_TEST_BUILD) && TRANSCRIBE_TEST_BUILD

using namespace transcribe_impl;

namespace {
std::optional<std::string> copy_opt(const char* s) {
    if (!s) return std::nullopt;
    return std::string(s);
}
thread_local std::string t_report;
} // namespace

extern "C" {

void transcribe_test_set_devices(const transcribe_test_device* list, int32_t count) {
    std::shared_ptr<const std::vector<Device>> next;
    if (count >= 0) {
        auto v = std::make_shared<std::vector<Device>>();
        for (int32_t i = 0; i < count; ++i) {
            const auto& t = list[i];
            Device d;
            d.name = copy_opt(t.name);
            d.description = copy_opt(t.description);
            d.kind_name = copy_opt(t.kind_name);
            d.extra = copy_opt(t.extra);
            d.memory_total = t.memory_total;
            d.memory_free = t.memory_free;
            d.kind = t.kind;
            d.backend = t.backend;
            d.get_status = t.get_status;
            v->push_back(std::move(d));
        }
        next = std::move(v);
    }
    std::lock_guard lock(g_test_mu);
    if (g_test_devices) g_retired.push_back(g_test_devices);
    g_test_devices = std::move(next);
}

void transcribe_test_set_version(const char* version) {
    std::lock_guard lock(g_test_mu);
    g_version_overridden = true;
    g_version = copy_opt(version);
}

void transcribe_test_set_architectures(const char* const* names, int32_t count) {
    std::shared_ptr<const std::vector<std::string>> next;
    if (count >= 0) {
        auto v = std::make_shared<std::vector<std::string>>();
        for (int32_t i = 0; i < count; ++i) v->push_back(names && names[i] ? names[i] : "");
        next = std::move(v);
    }
    std::lock_guard lock(g_test_mu);
    if (g_test_architectures) g_retired_architectures.push_back(g_test_architectures);
    g_test_architectures = std::move(next);
}

void transcribe_test_set_init_status(transcribe_status status) {
    std::lock_guard lock(g_test_mu);
    g_init_status = status;
}

void transcribe_test_emit_log(uint32_t level, const char* text) {
    transcribe_log_callback cb;
    void* user;
    {
        std::lock_guard lock(g_log_mu);
        cb = g_log_callback;
        user = g_log_user;
    }
    if (cb) cb(level, text, user);
}

int64_t transcribe_test_call_count(const char* function_name) {
    std::lock_guard lock(g_test_mu);
    auto it = g_calls.find(function_name ? function_name : "");
    return it == g_calls.end() ? 0 : it->second;
}

const char* transcribe_test_last_run_params(void) {
    std::lock_guard lock(g_test_mu);
    t_report = g_last_run_params;
    return t_report.c_str();
}

const char* transcribe_test_last_stream_params(void) {
    std::lock_guard lock(g_test_mu);
    t_report = g_last_stream_params;
    return t_report.c_str();
}

void transcribe_test_misreport_record_size(uint32_t tag, uint32_t size) {
    std::lock_guard lock(g_test_mu);
    if (size == 0) g_record_sizes.erase(tag);
    else g_record_sizes[tag] = size;
}

void transcribe_test_reset(void) {
    std::lock_guard lock(g_test_mu);
    if (g_test_devices) g_retired.push_back(g_test_devices);
    g_test_devices.reset();
    g_version_overridden = false;
    g_version.reset();
    if (g_test_architectures) g_retired_architectures.push_back(g_test_architectures);
    g_test_architectures.reset();
    g_init_status = TRANSCRIBE_OK;
    g_calls.clear();
    g_record_sizes.clear();
    g_last_run_params = "null";
    g_last_stream_params = "null";
}

} // extern "C"

#endif
