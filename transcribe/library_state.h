// Process-wide state of the library: the calling thread's last failure, the log callback, the
// compute devices, and (in the test build) the test controls of transcribe_test.h.
#pragma once

#include "transcribe.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace transcribe_impl {

#if defined(TRANSCRIBE_TEST_BUILD) && TRANSCRIBE_TEST_BUILD
constexpr bool test_build() { return true; }
#else
constexpr bool test_build() { return false; }
#endif

// Records a failure of the calling thread's current call and answers its status.
transcribe_status fail(transcribe_status status, std::string detail);
// Clears the calling thread's failure; every call that answers a status starts with it.
void succeed();
const char* status_description(transcribe_status status);

const char* library_version();

// The architecture this build loads.
inline constexpr const char* kScriptedArchitecture = "scripted";
// The index-th architecture the library states it runs (the test build can replace the list);
// null past the last.
const char* supported_architecture(uint32_t index);

void set_log_callback(transcribe_log_callback callback, void* user);
// Sends one line (a line feed is added) to the installed callback, if any.
void log_line(uint32_t level, const std::string& text);

struct Device {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> kind_name;
    std::optional<std::string> extra;
    uint64_t memory_total = 0;
    uint64_t memory_free = 0;
    uint32_t kind = TRANSCRIBE_DEVICE_CPU;
    uint32_t backend = TRANSCRIBE_BACKEND_CPU;
    uint32_t get_status = 0;
};

// Starts the CPU back end (once); answers a status.
transcribe_status init_backends();
// The current device list (empty before the back ends start).
std::shared_ptr<const std::vector<Device>> devices();
// Chooses the device a model runs on; answers a status and the bound back end's name.
transcribe_status bind_device(uint32_t backend_kind, uint32_t device_index, std::string& backend_name);

// The size an init function declares for a record (the test build can misreport it).
uint32_t declared_record_size(uint32_t tag, size_t real_size);

// Counts calls of exported functions (test build only).
void trace_call(const char* function);

// What the last run and stream start read (test build only).
void remember_run_params(std::string json);
void remember_stream_params(std::string json);

// A small JSON object writer for the test build's reports.
class JsonObject {
public:
    JsonObject& num(const char* key, long long v);
    JsonObject& real(const char* key, double v);
    JsonObject& str(const char* key, const std::string& v);
    JsonObject& opt_str(const char* key, const std::optional<std::string>& v);
    JsonObject& raw(const char* key, const std::string& json);
    std::string text() const { return "{" + body_ + "}"; }

private:
    void key(const char* k);
    std::string body_;
};

} // namespace transcribe_impl
