// Library status codes become error kinds and texts.
#include "support/native_testbuild.h"

#include "kestrune/native/error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kestrune::native::NativeErrorKind;
using K = NativeErrorKind;

struct StatusCase {
    uint32_t status;
    K kind;
    std::string text; // with the context "ctx"
};

TEST(NativeStatus, EveryStatusMapsToItsKindAndText) {
    test_support::use_native_testbuild();
    const StatusCase cases[] = {
        {0, K::Other, "ctx: success (status 0)"},
        {1, K::InvalidArgument, "invalid argument: ctx: invalid argument (status 1)"},
        {2, K::NotImplemented, "not implemented by this model: ctx: not implemented (status 2)"},
        {3, K::ModelFileNotFound, "model file not found: ctx: model file not found (status 3)"},
        {4, K::ModelLoadFailed, "model load failed: ctx: the model cannot be loaded (status 4)"},
        {5, K::ModelLoadFailed, "model load failed: ctx: unsupported model file format (status 5)"},
        {6, K::ModelLoadFailed, "model load failed: ctx: corrupt model file (status 6)"},
        {7, K::OutOfMemory, "out of memory: ctx: out of memory (status 7)"},
        {8, K::Backend, "backend error: ctx: compute back end unavailable (status 8)"},
        {9, K::InvalidArgument, "invalid argument: ctx: the call does not fit the session's state (status 9)"},
        {10, K::UnsupportedRequest, "unsupported request: ctx: unsupported language (status 10)"},
        {11, K::UnsupportedRequest, "unsupported request: ctx: unsupported task (status 11)"},
        {12, K::UnsupportedRequest, "unsupported request: ctx: unsupported extension (status 12)"},
        {13, K::Aborted, "operation aborted: ctx: aborted (status 13)"},
        {14, K::AbiStructSizeMismatch, "ABI struct-size mismatch: ctx: record layout mismatch (status 14)"},
        {15, K::UnsupportedRequest, "unsupported request: ctx: streaming unsupported (status 15)"},
        {16, K::UnsupportedRequest, "unsupported request: ctx: unsupported audio (status 16)"},
        {17, K::InputTooLong, "input too long: ctx: input too long (status 17)"},
        {18, K::OutputTruncated, "output truncated before end-of-stream: ctx: output truncated (status 18)"},
        // The library knows no text for 19: the number stands in.
        {19, K::Other, "ctx: status 19 (status 19)"},
        {4000000000u, K::Other, "ctx: status 4000000000 (status 4000000000)"},
    };
    for (const auto& c : cases) {
        auto e = kestrune::native::native_status_to_error(c.status, "ctx");
        EXPECT_EQ(e.kind, c.kind) << "status " << c.status;
        EXPECT_EQ(e.text(), c.text);
        EXPECT_FALSE(e.partial.has_value()) << "status " << c.status;
    }
}

TEST(NativeStatus, EmptyContextStartsWithTheStatusText) {
    test_support::use_native_testbuild();
    auto e = kestrune::native::native_status_to_error(9, "");
    EXPECT_EQ(e.message, "the call does not fit the session's state (status 9)");
    EXPECT_EQ(e.kind, K::InvalidArgument);
}

TEST(NativeError, KindsWithoutStatusHaveTheirOwnPrefix) {
    using kestrune::native::make_error;
    EXPECT_EQ(make_error(K::VersionMismatch, "m").text(), "native library version mismatch: m");
    EXPECT_EQ(make_error(K::ModelBusy, "m").text(), "model busy: m");
    EXPECT_EQ(kestrune::native::interior_nul_error(3).text(),
              "string contains an interior NUL byte: nul byte found in provided data at position: 3");
    EXPECT_EQ(kestrune::native::interior_nul_error(3).nul_position, 3u);
}

} // namespace
