/*
 * Controls of the test build of libtranscribe (libtranscribe_testbuild.so). The shipped library
 * does not export these functions. They set what a model file cannot say: the machine's devices,
 * the library's version, failures of the back-end start, and they show what the library received.
 */
#ifndef TRANSCRIBE_TEST_H
#define TRANSCRIBE_TEST_H

#include "transcribe.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct transcribe_test_device {
    const char* name;        /* copied; null stays null in the device record */
    const char* description;
    const char* kind_name;
    const char* extra;
    uint64_t memory_total;
    uint64_t memory_free;
    uint32_t kind;           /* copied unchecked, so out-of-range kinds can be listed */
    uint32_t backend;        /* TRANSCRIBE_BACKEND_* that owns the device */
    uint32_t get_status;     /* non-zero: transcribe_get_backend_device refuses this index */
} transcribe_test_device;

/* Replaces the device list (also before transcribe_init_backends_default); count < 0 restores the
 * real list. */
TRANSCRIBE_API void transcribe_test_set_devices(const transcribe_test_device* devices, int32_t count);
/* What transcribe_version answers: the given text, or null when version is null. */
TRANSCRIBE_API void transcribe_test_set_version(const char* version);
/* Replaces what transcribe_supported_architecture lists (the texts are copied); count < 0 restores
 * the real list. Loading still runs only the real architectures. */
TRANSCRIBE_API void transcribe_test_set_architectures(const char* const* names, int32_t count);
/* The status transcribe_init_backends_default answers (0: start normally). */
TRANSCRIBE_API void transcribe_test_set_init_status(transcribe_status status);
/* Sends one line to the installed log callback, exactly as given (text may be null). */
TRANSCRIBE_API void transcribe_test_emit_log(uint32_t level, const char* text);
/* How often the named exported function was called since the last reset. */
TRANSCRIBE_API int64_t transcribe_test_call_count(const char* function_name);
/* JSON of what the last transcribe_run or transcribe_stream_begin read from its run parameters
 * (and extension), and of what the last transcribe_stream_begin read from its stream parameters;
 * "null" before any such call. */
TRANSCRIBE_API const char* transcribe_test_last_run_params(void);
TRANSCRIBE_API const char* transcribe_test_last_stream_params(void);
/* Makes the init function of the record with this tag declare `size` bytes (0 restores). */
TRANSCRIBE_API void transcribe_test_misreport_record_size(uint32_t tag, uint32_t size);
/* Everything above back to normal; the call counts to zero. */
TRANSCRIBE_API void transcribe_test_reset(void);

#ifdef __cplusplus
}
#endif

#endif /* TRANSCRIBE_TEST_H */
