#pragma once
// The functions of the native speech library, resolved once with dlsym. Handles are opaque; records
// are byte buffers laid out as records.h describes.
#include <cstdint>
#include <string>
#include <type_traits>

namespace kestrune::native::detail {

using LogFn = void (*)(uint32_t level, const char* text, void* user);

#define KESTRUNE_NATIVE_FUNCTIONS(X)                                                             \
    X(version, const char* (*)(), "transcribe_version")                                          \
    X(status_string, const char* (*)(uint32_t), "transcribe_status_string")                      \
    X(log_set, void (*)(LogFn, void*), "transcribe_log_set")                                     \
    X(init_backends_default, uint32_t (*)(), "transcribe_init_backends_default")                 \
    X(backend_device_count, int32_t (*)(), "transcribe_backend_device_count")                    \
    X(backend_device_init, void (*)(void*), "transcribe_backend_device_init")                    \
    X(get_backend_device, uint32_t (*)(uint32_t, void*), "transcribe_get_backend_device")        \
    X(backend_available, bool (*)(uint32_t), "transcribe_backend_available")                     \
    X(model_load_params_init, void (*)(void*), "transcribe_model_load_params_init")              \
    X(model_load_file, uint32_t (*)(const char*, const void*, void**), "transcribe_model_load_file") \
    X(model_free, void (*)(void*), "transcribe_model_free")                                      \
    X(model_backend, const char* (*)(const void*), "transcribe_model_backend")                   \
    X(model_arch_string, const char* (*)(const void*), "transcribe_model_arch_string")           \
    X(model_variant_string, const char* (*)(const void*), "transcribe_model_variant_string")     \
    X(model_supports, bool (*)(const void*, uint32_t), "transcribe_model_supports")              \
    X(model_accepts_ext_kind, bool (*)(const void*, uint32_t, uint32_t), "transcribe_model_accepts_ext_kind") \
    X(capabilities_init, void (*)(void*), "transcribe_capabilities_init")                        \
    X(model_get_capabilities, uint32_t (*)(const void*, void*), "transcribe_model_get_capabilities") \
    X(session_params_init, void (*)(void*), "transcribe_session_params_init")                    \
    X(session_init, uint32_t (*)(void*, const void*, void**), "transcribe_session_init")         \
    X(session_free, void (*)(void*), "transcribe_session_free")                                  \
    X(run_params_init, void (*)(void*), "transcribe_run_params_init")                            \
    X(whisper_run_ext_init, void (*)(void*), "transcribe_whisper_run_ext_init")                  \
    X(run, uint32_t (*)(void*, const float*, int32_t, const void*), "transcribe_run")            \
    X(n_segments, int32_t (*)(const void*), "transcribe_n_segments")                             \
    X(n_words, int32_t (*)(const void*), "transcribe_n_words")                                   \
    X(n_tokens, int32_t (*)(const void*), "transcribe_n_tokens")                                 \
    X(full_text, const char* (*)(const void*), "transcribe_full_text")                           \
    X(detected_language, const char* (*)(const void*), "transcribe_detected_language")           \
    X(returned_timestamp_kind, uint32_t (*)(const void*), "transcribe_returned_timestamp_kind")  \
    X(segment_init, void (*)(void*), "transcribe_segment_init")                                  \
    X(get_segment, uint32_t (*)(const void*, uint32_t, void*), "transcribe_get_segment")         \
    X(word_init, void (*)(void*), "transcribe_word_init")                                        \
    X(get_word, uint32_t (*)(const void*, uint32_t, void*), "transcribe_get_word")               \
    X(token_init, void (*)(void*), "transcribe_token_init")                                      \
    X(get_token, uint32_t (*)(const void*, uint32_t, void*), "transcribe_get_token")             \
    X(timings_init, void (*)(void*), "transcribe_timings_init")                                  \
    X(get_timings, uint32_t (*)(const void*, void*), "transcribe_get_timings")                   \
    X(stream_params_init, void (*)(void*), "transcribe_stream_params_init")                      \
    X(parakeet_stream_ext_init, void (*)(void*), "transcribe_parakeet_stream_ext_init")          \
    X(parakeet_buffered_stream_ext_init, void (*)(void*), "transcribe_parakeet_buffered_stream_ext_init") \
    X(moonshine_streaming_stream_ext_init, void (*)(void*), "transcribe_moonshine_streaming_stream_ext_init") \
    X(voxtral_realtime_stream_ext_init, void (*)(void*), "transcribe_voxtral_realtime_stream_ext_init") \
    X(stream_begin, uint32_t (*)(void*, const void*, const void*), "transcribe_stream_begin")     \
    X(stream_update_init, void (*)(void*), "transcribe_stream_update_init")                      \
    X(stream_feed, uint32_t (*)(void*, const float*, int32_t, void*), "transcribe_stream_feed")  \
    X(stream_text_init, void (*)(void*), "transcribe_stream_text_init")                          \
    X(stream_get_text, uint32_t (*)(void*, void*), "transcribe_stream_get_text")                 \
    X(stream_finalize, uint32_t (*)(void*, void*), "transcribe_stream_finalize")                 \
    X(stream_reset, uint32_t (*)(void*), "transcribe_stream_reset")

// Functions a library may lack; their fields stay null then.
#define KESTRUNE_NATIVE_OPTIONAL_FUNCTIONS(X)                                                    \
    X(supported_architecture, const char* (*)(uint32_t), "transcribe_supported_architecture")

struct Api {
#define KESTRUNE_NATIVE_FIELD(name, type, symbol) std::type_identity_t<type> name = nullptr;
    KESTRUNE_NATIVE_FUNCTIONS(KESTRUNE_NATIVE_FIELD)
    KESTRUNE_NATIVE_OPTIONAL_FUNCTIONS(KESTRUNE_NATIVE_FIELD)
#undef KESTRUNE_NATIVE_FIELD
};

// The loaded library's functions, or null when it cannot be loaded (library_error() says why).
const Api* api();

} // namespace kestrune::native::detail
