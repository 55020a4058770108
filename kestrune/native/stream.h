#pragma once
// Live streams: a session's incremental recogniser. At most one stream per model; while it is open
// the model refuses batch runs. The stream borrows its session and must not outlive it.
#include "kestrune/native/model.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace kestrune::native {

// Extension records of a stream; a field left unset keeps the library's default.
struct ParakeetStreamExt {
    std::optional<std::uint32_t> value;
};
struct ParakeetBufferedStreamExt {
    std::optional<std::uint32_t> first;
    std::optional<std::uint32_t> second;
    std::optional<std::uint32_t> third;
};
struct MoonshineStreamingStreamExt {
    std::optional<std::uint32_t> value;
};
struct VoxtralRealtimeStreamExt {
    std::optional<std::uint32_t> first;
    std::optional<std::uint32_t> second;
};
using NativeStreamExtension = std::variant<std::monostate, ParakeetStreamExt, ParakeetBufferedStreamExt,
                                           MoonshineStreamingStreamExt, VoxtralRealtimeStreamExt>;

// The tag of the parakeet buffered extension ("PKBS" read as a little-endian 32-bit value) and the
// stage at which streams accept extensions (NativeModel::accepts_ext_kind).
inline constexpr std::uint32_t kParakeetBufferedTag = 0x53424B50;
inline constexpr std::uint32_t kStreamStage = 1;

struct NativeStreamOptions {
    NativeStreamExtension extension;
    std::uint32_t option_word = 0;
    bool option_flag = false;
};

struct NativeStreamUpdate {
    std::uint64_t input_received = 0;  // ms of audio received
    std::uint64_t committed_audio = 0; // ms of committed audio
    std::uint64_t buffered = 0;        // ms of buffered audio
    std::uint32_t revision = 0;
    bool committed_changed = false; // the change marks: when either is set the text changed
    bool tentative_changed = false;
    std::array<std::uint8_t, 2> unread{}; // copied from offset 8, not read

    bool text_changed() const { return committed_changed || tentative_changed; }
};

struct NativeStreamText {
    std::string first; // not used by the program
    std::string committed;
    std::string tentative;
};

class NativeStream {
public:
    NativeStream(NativeStream&& other) noexcept;
    NativeStream& operator=(NativeStream&&) = delete;
    NativeStream(const NativeStream&) = delete;
    // Dropping resets the library's stream state and clears the mark when this stream owns it.
    ~NativeStream();

    // At most 2^31 - 1 samples per call (more fails before the library is called). Context "stream feed".
    NativeResult<NativeStreamUpdate> feed(std::span<const float> samples);
    // The stream's current text; takes no lock (the stream has one caller). Fails only when the
    // library's text record differs in size from this layout.
    NativeResult<NativeStreamText> text() const;
    // Ends the stream. The mark is released whether or not the library succeeds. Context
    // "stream finalize".
    NativeResult<NativeStreamUpdate> finalize();
    // Resets the library's stream state and clears the mark when owned (also what dropping does).
    void reset() &&;

    bool owns_mark() const { return owns_mark_; }

private:
    friend class NativeModel;
    NativeStream(NativeSession* session, bool owns_mark) : session_(session), owns_mark_(owns_mark) {}
    void reset_now();

    NativeSession* session_; // null once reset or moved from
    bool owns_mark_;
};

} // namespace kestrune::native
