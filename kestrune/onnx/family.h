#pragma once
// The ONNX engine families, one line each: X(family, its engine class). The enumeration and the
// loader (engines.cpp) are made from this list, so a new family is its engine class, its header in
// engines.cpp and one line here. Append only: the order is the enumerators' order.
#include <cstdint>

#define KESTRUNE_ONNX_FAMILIES(X)                                                                  \
    X(Parakeet, ParakeetEngine)                                                                    \
    X(Moonshine, MoonshineEngine)                                                                  \
    X(MoonshineStreaming, MoonshineStreamingEngine)                                                \
    X(SenseVoice, SenseVoiceEngine)                                                                \
    X(GigaAm, GigaAmEngine)                                                                        \
    X(Canary, CanaryEngine)                                                                        \
    X(Cohere, CohereEngine)

namespace kestrune {

enum class OnnxFamily : std::uint8_t {
#define KESTRUNE_ONNX_FAMILY_ENUMERATOR(name, engine) name,
    KESTRUNE_ONNX_FAMILIES(KESTRUNE_ONNX_FAMILY_ENUMERATOR)
#undef KESTRUNE_ONNX_FAMILY_ENUMERATOR
};

} // namespace kestrune
