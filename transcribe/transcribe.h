/*
 * libtranscribe: the native speech library's C interface.
 *
 * Conventions
 * - Every function returns a plain value. Functions that can fail return a transcribe_status; 0 is
 *   success. transcribe_status_string() describes a status.
 * - Strings are NUL-terminated UTF-8. Strings returned by the library stay valid until the next call
 *   that changes the object they belong to (the session's next run or stream call, the model's free)
 *   or, for transcribe_status_string(), until the calling thread's next call into the library.
 * - Records: the caller allocates each record, zero-fills it and passes it to the record's _init
 *   function first. The init function writes the record header (the record's size in bytes and its
 *   four-character tag) and the defaults. The library refuses a record whose header does not match
 *   its own idea of the record with TRANSCRIBE_ERR_ABI_MISMATCH, so a caller built against another
 *   layout fails cleanly.
 * - Integers are little-endian; pointers are 64-bit.
 * - Models are GGUF files. This build runs the "scripted" architecture only: a model whose metadata
 *   holds what every call answers (see scripted.h). Any other architecture fails to load with
 *   TRANSCRIBE_ERR_MODEL_LOAD and a description naming the architecture.
 *   transcribe_supported_architecture lists what the library runs.
 */
#ifndef TRANSCRIBE_H
#define TRANSCRIBE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define TRANSCRIBE_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define TRANSCRIBE_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#if defined(TRANSCRIBE_BUILDING_LIBRARY)
#define TRANSCRIBE_API __attribute__((visibility("default")))
#else
#define TRANSCRIBE_API
#endif

#define TRANSCRIBE_VERSION_STRING "0.1.1"

/* Four-character tags, read as little-endian 32-bit values. */
#define TRANSCRIBE_TAG(a, b, c, d) \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | \
     ((uint32_t)(uint8_t)(d) << 24))

typedef uint32_t transcribe_status;

enum {
    TRANSCRIBE_OK = 0,
    TRANSCRIBE_ERR_INVALID_ARGUMENT = 1,
    TRANSCRIBE_ERR_NOT_IMPLEMENTED = 2,
    TRANSCRIBE_ERR_FILE_NOT_FOUND = 3,
    TRANSCRIBE_ERR_MODEL_LOAD = 4,          /* the file is GGUF but cannot be run */
    TRANSCRIBE_ERR_UNSUPPORTED_FORMAT = 5,  /* the file is not GGUF */
    TRANSCRIBE_ERR_CORRUPT_MODEL = 6,       /* GGUF that breaks its own structure */
    TRANSCRIBE_ERR_OUT_OF_MEMORY = 7,
    TRANSCRIBE_ERR_BACKEND = 8,             /* no usable compute back end / device */
    TRANSCRIBE_ERR_INVALID_STATE = 9,       /* the call does not fit the session's state */
    TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE = 10,
    TRANSCRIBE_ERR_UNSUPPORTED_TASK = 11,
    TRANSCRIBE_ERR_UNSUPPORTED_EXTENSION = 12,
    TRANSCRIBE_ERR_ABORTED = 13,            /* the session holds the partial result */
    TRANSCRIBE_ERR_ABI_MISMATCH = 14,
    TRANSCRIBE_ERR_STREAMING_UNSUPPORTED = 15,
    TRANSCRIBE_ERR_UNSUPPORTED_AUDIO = 16,
    TRANSCRIBE_ERR_INPUT_TOO_LONG = 17,
    TRANSCRIBE_ERR_OUTPUT_TRUNCATED = 18,   /* the session holds the partial result */
};

/* Back-end kinds (load parameters, transcribe_backend_available). */
enum {
    TRANSCRIBE_BACKEND_AUTO = 0,
    TRANSCRIBE_BACKEND_CPU = 1,
    TRANSCRIBE_BACKEND_METAL = 2,
    TRANSCRIBE_BACKEND_VULKAN = 3,
    TRANSCRIBE_BACKEND_CPU_ACCEL = 4,
    TRANSCRIBE_BACKEND_CUDA = 5,
};

/* Device kinds (transcribe_backend_device.kind). */
enum {
    TRANSCRIBE_DEVICE_CPU = 0,
    TRANSCRIBE_DEVICE_GPU = 1,
    TRANSCRIBE_DEVICE_IGPU = 2,
    TRANSCRIBE_DEVICE_ACCEL = 3,
};

/* Log levels of the log callback. */
enum {
    TRANSCRIBE_LOG_INFO = 1,
    TRANSCRIBE_LOG_WARN = 2,
    TRANSCRIBE_LOG_ERROR = 3,
    TRANSCRIBE_LOG_DEBUG = 4,
    TRANSCRIBE_LOG_CONT = 5, /* continues the previous line */
};

/* Model features (transcribe_model_supports). */
enum {
    TRANSCRIBE_FEATURE_INITIAL_PROMPT = 0,
    TRANSCRIBE_FEATURE_WORD_TIMESTAMPS = 1,
    TRANSCRIBE_FEATURE_TOKEN_DETAILS = 2,
};

/* Extension stages (transcribe_model_accepts_ext_kind). */
enum {
    TRANSCRIBE_STAGE_RUN = 0,
    TRANSCRIBE_STAGE_STREAM = 1,
};

/* Timestamp kinds (transcribe_returned_timestamp_kind). */
enum {
    TRANSCRIBE_TIMESTAMPS_NONE = 0,
    TRANSCRIBE_TIMESTAMPS_SEGMENT = 1,
    TRANSCRIBE_TIMESTAMPS_WORD = 2,
    TRANSCRIBE_TIMESTAMPS_TOKEN = 3,
    TRANSCRIBE_TIMESTAMPS_ESTIMATED = 4,
};

#define TRANSCRIBE_TAG_LOAD_PARAMS TRANSCRIBE_TAG('T', 'L', 'D', 'P')
#define TRANSCRIBE_TAG_SESSION_PARAMS TRANSCRIBE_TAG('T', 'S', 'S', 'P')
#define TRANSCRIBE_TAG_RUN_PARAMS TRANSCRIBE_TAG('T', 'R', 'N', 'P')
#define TRANSCRIBE_TAG_WHISPER_RUN_EXT TRANSCRIBE_TAG('W', 'H', 'S', 'P')
#define TRANSCRIBE_TAG_BACKEND_DEVICE TRANSCRIBE_TAG('T', 'D', 'E', 'V')
#define TRANSCRIBE_TAG_CAPABILITIES TRANSCRIBE_TAG('T', 'C', 'A', 'P')
#define TRANSCRIBE_TAG_SEGMENT TRANSCRIBE_TAG('T', 'S', 'E', 'G')
#define TRANSCRIBE_TAG_WORD TRANSCRIBE_TAG('T', 'W', 'R', 'D')
#define TRANSCRIBE_TAG_TOKEN TRANSCRIBE_TAG('T', 'T', 'O', 'K')
#define TRANSCRIBE_TAG_TIMINGS TRANSCRIBE_TAG('T', 'T', 'I', 'M')
#define TRANSCRIBE_TAG_STREAM_PARAMS TRANSCRIBE_TAG('T', 'S', 'T', 'P')
#define TRANSCRIBE_TAG_PARAKEET_STREAM_EXT TRANSCRIBE_TAG('P', 'K', 'S', 'T')
#define TRANSCRIBE_TAG_PARAKEET_BUFFERED_STREAM_EXT TRANSCRIBE_TAG('P', 'K', 'B', 'S')
#define TRANSCRIBE_TAG_MOONSHINE_STREAMING_STREAM_EXT TRANSCRIBE_TAG('M', 'S', 'S', 'T')
#define TRANSCRIBE_TAG_VOXTRAL_REALTIME_STREAM_EXT TRANSCRIBE_TAG('V', 'X', 'R', 'T')
#define TRANSCRIBE_TAG_STREAM_UPDATE TRANSCRIBE_TAG('T', 'S', 'U', 'P')
#define TRANSCRIBE_TAG_STREAM_TEXT TRANSCRIBE_TAG('T', 'S', 'T', 'X')

typedef struct transcribe_record_header {
    uint32_t size;
    uint32_t tag;
} transcribe_record_header;

typedef struct transcribe_model_load_params {
    transcribe_record_header header;
    uint32_t backend_kind;  /* TRANSCRIBE_BACKEND_*; default AUTO */
    uint32_t device_index;  /* 0: the first device of the kind; n > 0: device n of the device list */
} transcribe_model_load_params;

typedef struct transcribe_session_params {
    transcribe_record_header header;
    const void* attachment; /* reserved for a shared attachment; must be null */
    uint32_t n_threads;     /* 0: the library's choice */
    uint32_t reserved;
} transcribe_session_params;

typedef struct transcribe_run_params {
    transcribe_record_header header;
    uint32_t translate;           /* 0/1: translate into target_language */
    uint32_t timestamps;          /* 0/1: segment timestamps (default 1) */
    uint32_t word_details;        /* 0/1: fill the word list */
    uint32_t token_details;       /* 0/1: fill the token list */
    const char* language;         /* null: detect */
    const char* target_language;  /* null: "en" */
    uint8_t single_segment;       /* 0/1: the whole text as one segment */
    uint8_t reserved0[7];
    const void* ext;              /* an engine extension record (its tag says which) or null */
    int32_t max_words;            /* -1: no limit; output beyond it ends with OUTPUT_TRUNCATED */
    uint32_t reserved1;
} transcribe_run_params;

typedef struct transcribe_whisper_run_ext {
    transcribe_record_header header;
    uint64_t reserved0;
    const char* initial_prompt;   /* null: none */
    uint64_t reserved1;
    uint64_t reserved2;
    uint32_t reserved3;
    uint8_t suppress_blank;       /* default 1 */
    uint8_t reserved4[3];
    uint32_t beam_size;           /* default 1 */
    float temperature;            /* default 0.0 */
    float temperature_inc;        /* default 0.2 */
    float entropy_threshold;      /* default 2.4 */
    float logprob_threshold;      /* default -1.0 */
    float no_speech_threshold;    /* default 0.6 */
    uint32_t best_of;             /* default 5 */
    float length_penalty;         /* default -1.0 (off) */
} transcribe_whisper_run_ext;

typedef struct transcribe_backend_device {
    transcribe_record_header header;
    const char* name;
    const char* description;
    const char* kind_name;  /* "cpu", "accel", "cuda", "vulkan", "metal" */
    const char* extra;      /* back-end specific details, may be null */
    uint64_t memory_total;  /* bytes */
    uint64_t memory_free;   /* bytes */
    uint32_t kind;          /* TRANSCRIBE_DEVICE_* */
    uint32_t backend;       /* TRANSCRIBE_BACKEND_* of the back end that owns the device */
} transcribe_backend_device;

typedef struct transcribe_capabilities {
    transcribe_record_header header;
    uint32_t features;                /* bit n: feature n (TRANSCRIBE_FEATURE_*) */
    int32_t n_languages;
    const char* const* languages;
    uint32_t model_kind;              /* 0 unknown, 1 batch, 2 batch and streaming */
    uint8_t language_detect;
    uint8_t translate;
    uint8_t streaming;
    uint8_t word_timestamps;
    uint64_t max_samples;             /* 0: no limit */
    int32_t n_tasks;
    uint32_t reserved;
    const char* const* tasks;         /* "transcribe", "translate" */
} transcribe_capabilities;

typedef struct transcribe_time_span {
    int64_t start_ms;
    int64_t end_ms;
} transcribe_time_span;

typedef struct transcribe_segment {
    transcribe_record_header header;
    transcribe_time_span span;
    float no_speech_prob;
    float avg_logprob;
    int32_t first_token;
    int32_t n_tokens;
    const char* text;
} transcribe_segment;

typedef struct transcribe_word {
    transcribe_record_header header;
    transcribe_time_span span;
    int64_t segment;
    uint32_t n_tokens;
    float probability;
    const char* text;
} transcribe_word;

typedef struct transcribe_token {
    transcribe_record_header header;
    uint32_t id;
    float probability;
    transcribe_time_span span;
    int64_t word;
    const char* text;
} transcribe_token;

typedef struct transcribe_timings {
    transcribe_record_header header;
    float load_ms;
    float encode_ms;
    float decode_ms;
    float total_ms;
} transcribe_timings;

typedef struct transcribe_stream_params {
    transcribe_record_header header;
    const void* ext;        /* a stream extension record (its tag says which) or null */
    uint32_t partials_off;  /* 0/1: 1 keeps the tentative text empty */
    uint32_t step_ms;       /* 0: the model's own update step */
} transcribe_stream_params;

typedef struct transcribe_parakeet_stream_ext {
    transcribe_record_header header;
    uint64_t reserved;
    uint32_t chunk_ms;          /* default 480 */
    uint32_t reserved1;
} transcribe_parakeet_stream_ext;

typedef struct transcribe_parakeet_buffered_stream_ext {
    transcribe_record_header header;
    uint64_t reserved;
    uint32_t left_context_ms;   /* default 10000 */
    uint32_t chunk_ms;          /* default 1000 */
    uint32_t lookahead_ms;      /* default 480 */
    uint32_t reserved1;
} transcribe_parakeet_buffered_stream_ext;

typedef struct transcribe_moonshine_streaming_stream_ext {
    transcribe_record_header header;
    uint64_t reserved;
    uint32_t chunk_ms;          /* default 320 */
    uint32_t reserved1;
} transcribe_moonshine_streaming_stream_ext;

typedef struct transcribe_voxtral_realtime_stream_ext {
    transcribe_record_header header;
    uint64_t reserved;
    uint32_t delay_ms;          /* default 480 */
    uint32_t chunk_ms;          /* default 80 */
} transcribe_voxtral_realtime_stream_ext;

typedef struct transcribe_stream_update {
    transcribe_record_header header;
    uint8_t is_final;           /* 1 after finalize */
    uint8_t speech;             /* 1 when the fed chunk held speech */
    uint8_t reserved0[2];
    uint32_t revision;          /* counts changes of the stream's text */
    uint64_t input_ms;          /* audio received */
    uint64_t committed_ms;      /* audio whose text is settled */
    uint64_t buffered_ms;       /* audio received but not settled */
    uint8_t committed_changed;
    uint8_t tentative_changed;
    uint8_t reserved1[6];
} transcribe_stream_update;

typedef struct transcribe_stream_text {
    transcribe_record_header header;
    const char* full;           /* committed followed by tentative; null when empty */
    uint64_t full_len;
    const char* committed;      /* null when empty */
    uint64_t committed_len;
    const char* tentative;      /* null when empty */
    uint64_t tentative_len;
    uint32_t revision;
    uint32_t reserved;
} transcribe_stream_text;

#define TRANSCRIBE_CHECK_LAYOUT(type, bytes) \
    TRANSCRIBE_STATIC_ASSERT(sizeof(type) == (bytes), #type " must be " #bytes " bytes")
TRANSCRIBE_CHECK_LAYOUT(transcribe_model_load_params, 16);
TRANSCRIBE_CHECK_LAYOUT(transcribe_session_params, 24);
TRANSCRIBE_CHECK_LAYOUT(transcribe_run_params, 64);
TRANSCRIBE_CHECK_LAYOUT(transcribe_whisper_run_ext, 80);
TRANSCRIBE_CHECK_LAYOUT(transcribe_backend_device, 64);
TRANSCRIBE_CHECK_LAYOUT(transcribe_capabilities, 56);
TRANSCRIBE_CHECK_LAYOUT(transcribe_segment, 48);
TRANSCRIBE_CHECK_LAYOUT(transcribe_word, 48);
TRANSCRIBE_CHECK_LAYOUT(transcribe_token, 48);
TRANSCRIBE_CHECK_LAYOUT(transcribe_timings, 24);
TRANSCRIBE_CHECK_LAYOUT(transcribe_stream_params, 24);
TRANSCRIBE_CHECK_LAYOUT(transcribe_parakeet_stream_ext, 24);
TRANSCRIBE_CHECK_LAYOUT(transcribe_parakeet_buffered_stream_ext, 32);
TRANSCRIBE_CHECK_LAYOUT(transcribe_moonshine_streaming_stream_ext, 24);
TRANSCRIBE_CHECK_LAYOUT(transcribe_voxtral_realtime_stream_ext, 24);
TRANSCRIBE_CHECK_LAYOUT(transcribe_stream_update, 48);
TRANSCRIBE_CHECK_LAYOUT(transcribe_stream_text, 64);
TRANSCRIBE_STATIC_ASSERT(offsetof(transcribe_run_params, single_segment) == 40, "run params layout");
TRANSCRIBE_STATIC_ASSERT(offsetof(transcribe_run_params, ext) == 48, "run params layout");
TRANSCRIBE_STATIC_ASSERT(offsetof(transcribe_run_params, max_words) == 56, "run params layout");
TRANSCRIBE_STATIC_ASSERT(offsetof(transcribe_whisper_run_ext, initial_prompt) == 16, "whisper ext layout");
TRANSCRIBE_STATIC_ASSERT(offsetof(transcribe_whisper_run_ext, suppress_blank) == 44, "whisper ext layout");
TRANSCRIBE_STATIC_ASSERT(offsetof(transcribe_whisper_run_ext, beam_size) == 48, "whisper ext layout");
TRANSCRIBE_STATIC_ASSERT(offsetof(transcribe_whisper_run_ext, best_of) == 72, "whisper ext layout");
TRANSCRIBE_STATIC_ASSERT(offsetof(transcribe_capabilities, languages) == 16, "capabilities layout");
TRANSCRIBE_STATIC_ASSERT(offsetof(transcribe_capabilities, language_detect) == 28, "capabilities layout");
TRANSCRIBE_STATIC_ASSERT(offsetof(transcribe_capabilities, tasks) == 48, "capabilities layout");
TRANSCRIBE_STATIC_ASSERT(offsetof(transcribe_token, span) == 16, "token layout");
TRANSCRIBE_STATIC_ASSERT(offsetof(transcribe_stream_update, committed_changed) == 40, "update layout");
TRANSCRIBE_STATIC_ASSERT(offsetof(transcribe_stream_text, tentative) == 40, "text layout");

typedef struct transcribe_model transcribe_model;
typedef struct transcribe_session transcribe_session;

/* Called from whichever thread logs; text ends with a line feed. */
typedef void (*transcribe_log_callback)(uint32_t level, const char* text, void* user);

/* Library */
TRANSCRIBE_API const char* transcribe_version(void);
/* The calling thread's last failure with this status, described; else the status's description;
 * null for a code the library does not know. */
TRANSCRIBE_API const char* transcribe_status_string(transcribe_status status);
TRANSCRIBE_API void transcribe_log_set(transcribe_log_callback callback, void* user);
TRANSCRIBE_API transcribe_status transcribe_init_backends_default(void);
/* The model architectures this library runs (the general.architecture values it loads): the
 * index-th one, or null past the last. The texts stay valid while the library is loaded. A caller
 * that finds no such function in a library takes it to run every architecture. */
TRANSCRIBE_API const char* transcribe_supported_architecture(uint32_t index);

/* Devices (none before transcribe_init_backends_default) */
TRANSCRIBE_API int32_t transcribe_backend_device_count(void);
TRANSCRIBE_API void transcribe_backend_device_init(transcribe_backend_device* device);
TRANSCRIBE_API transcribe_status transcribe_get_backend_device(uint32_t index, transcribe_backend_device* device);
TRANSCRIBE_API bool transcribe_backend_available(uint32_t backend_kind);

/* Models */
TRANSCRIBE_API void transcribe_model_load_params_init(transcribe_model_load_params* params);
TRANSCRIBE_API transcribe_status transcribe_model_load_file(const char* path, const transcribe_model_load_params* params,
                                                            transcribe_model** out_model);
TRANSCRIBE_API void transcribe_model_free(transcribe_model* model);
TRANSCRIBE_API const char* transcribe_model_backend(const transcribe_model* model);
TRANSCRIBE_API const char* transcribe_model_arch_string(const transcribe_model* model);
TRANSCRIBE_API const char* transcribe_model_variant_string(const transcribe_model* model);
TRANSCRIBE_API bool transcribe_model_supports(const transcribe_model* model, uint32_t feature);
TRANSCRIBE_API bool transcribe_model_accepts_ext_kind(const transcribe_model* model, uint32_t stage, uint32_t tag);
TRANSCRIBE_API void transcribe_capabilities_init(transcribe_capabilities* caps);
TRANSCRIBE_API transcribe_status transcribe_model_get_capabilities(const transcribe_model* model,
                                                                   transcribe_capabilities* caps);

/* Sessions and batch runs */
TRANSCRIBE_API void transcribe_session_params_init(transcribe_session_params* params);
TRANSCRIBE_API transcribe_status transcribe_session_init(transcribe_model* model, const transcribe_session_params* params,
                                                         transcribe_session** out_session);
TRANSCRIBE_API void transcribe_session_free(transcribe_session* session);
TRANSCRIBE_API void transcribe_run_params_init(transcribe_run_params* params);
TRANSCRIBE_API void transcribe_whisper_run_ext_init(transcribe_whisper_run_ext* ext);
/* samples: 16 kHz mono. */
TRANSCRIBE_API transcribe_status transcribe_run(transcribe_session* session, const float* samples, int32_t n_samples,
                                                const transcribe_run_params* params);
TRANSCRIBE_API int32_t transcribe_n_segments(const transcribe_session* session);
TRANSCRIBE_API int32_t transcribe_n_words(const transcribe_session* session);
TRANSCRIBE_API int32_t transcribe_n_tokens(const transcribe_session* session);
TRANSCRIBE_API const char* transcribe_full_text(const transcribe_session* session);
TRANSCRIBE_API const char* transcribe_detected_language(const transcribe_session* session);
TRANSCRIBE_API uint32_t transcribe_returned_timestamp_kind(const transcribe_session* session);
TRANSCRIBE_API void transcribe_segment_init(transcribe_segment* segment);
TRANSCRIBE_API transcribe_status transcribe_get_segment(const transcribe_session* session, uint32_t index,
                                                        transcribe_segment* segment);
TRANSCRIBE_API void transcribe_word_init(transcribe_word* word);
TRANSCRIBE_API transcribe_status transcribe_get_word(const transcribe_session* session, uint32_t index,
                                                     transcribe_word* word);
TRANSCRIBE_API void transcribe_token_init(transcribe_token* token);
TRANSCRIBE_API transcribe_status transcribe_get_token(const transcribe_session* session, uint32_t index,
                                                      transcribe_token* token);
TRANSCRIBE_API void transcribe_timings_init(transcribe_timings* timings);
TRANSCRIBE_API transcribe_status transcribe_get_timings(const transcribe_session* session, transcribe_timings* timings);

/* Live streams: at most one per session; the session keeps the stream's state. The run parameters
 * and the extension record are copied by transcribe_stream_begin. */
TRANSCRIBE_API void transcribe_stream_params_init(transcribe_stream_params* params);
TRANSCRIBE_API void transcribe_parakeet_stream_ext_init(transcribe_parakeet_stream_ext* ext);
TRANSCRIBE_API void transcribe_parakeet_buffered_stream_ext_init(transcribe_parakeet_buffered_stream_ext* ext);
TRANSCRIBE_API void transcribe_moonshine_streaming_stream_ext_init(transcribe_moonshine_streaming_stream_ext* ext);
TRANSCRIBE_API void transcribe_voxtral_realtime_stream_ext_init(transcribe_voxtral_realtime_stream_ext* ext);
TRANSCRIBE_API transcribe_status transcribe_stream_begin(transcribe_session* session, const transcribe_run_params* run,
                                                         const transcribe_stream_params* params);
TRANSCRIBE_API void transcribe_stream_update_init(transcribe_stream_update* update);
TRANSCRIBE_API transcribe_status transcribe_stream_feed(transcribe_session* session, const float* samples,
                                                        int32_t n_samples, transcribe_stream_update* update);
TRANSCRIBE_API void transcribe_stream_text_init(transcribe_stream_text* text);
TRANSCRIBE_API transcribe_status transcribe_stream_get_text(transcribe_session* session, transcribe_stream_text* text);
TRANSCRIBE_API transcribe_status transcribe_stream_finalize(transcribe_session* session,
                                                            transcribe_stream_update* update);
TRANSCRIBE_API transcribe_status transcribe_stream_reset(transcribe_session* session);

#ifdef __cplusplus
}
#endif

#endif /* TRANSCRIBE_H */
