// The native speech library on Linux: exports the transcribe_* C interface.
extern "C" __attribute__((visibility("default"))) const char* transcribe_placeholder() { return "transcribe"; }
