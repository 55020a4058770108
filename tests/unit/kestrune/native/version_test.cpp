// The version check: the rule, and its once-per-process outcome (each case in its own process).
#include "support/native_testbuild.h"

#include "kestrune/native/model.h"
#include "kestrune/native/version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using kestrune::native::check_native_version;

TEST(NativeVersion, BasesMustBeEqual) {
    struct Case {
        const char* version;
        bool ok;
    };
    const Case cases[] = {{"0.1.1", true},  {"0.1.1.", true}, {"0.1.1-beta", true}, {"0.1.1+abc", true},
                          {"0.1.10", false}, {"0.2.0", false}, {"0.1", false},       {"", false},
                          {"v0.1.1", false}};
    for (const auto& c : cases) EXPECT_EQ(check_native_version(c.version).has_value(), c.ok) << c.version;
    EXPECT_EQ(kestrune::native::version_base("0.1.1-beta"), "0.1.1");
    EXPECT_EQ(kestrune::native::version_base("1.2..x"), "1.2");
}

TEST(NativeVersion, MismatchTextShowsTheWholeLibraryVersion) {
    auto r = check_native_version("0.2.0-rc1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "native library version mismatch: loaded transcribe library is 0.2.0-rc1, but these bindings were "
              "generated for 0.1.1 (base versions must match pre-1.0)");
}

// Runs `body` in a fresh process; the check is computed once per process.
#define IN_OWN_PROCESS(body)                                                   \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                            \
    EXPECT_EXIT({ std::exit((body) ? 0 : 1); }, ::testing::ExitedWithCode(0), "")

bool mismatch_is_remembered() {
    auto& c = test_support::use_native_testbuild();
    c.set_version("0.2.0");
    auto first = kestrune::native::ensure_native_version();
    c.set_version("0.1.1");
    auto second = kestrune::native::ensure_native_version();
    auto load = kestrune::native::NativeModel::load(test_support::native_fixture("scripted_basic"), 0, 0);
    bool ok = !first && !second && second.error().text() == first.error().text() &&
              first.error().kind == kestrune::native::NativeErrorKind::VersionMismatch && !load &&
              load.error().text() == first.error().text() && c.call_count("transcribe_model_load_file") == 0;
    if (!ok) std::fprintf(stderr, "unexpected outcome: %s\n", first ? "ok" : first.error().text().c_str());
    return ok;
}

bool success_is_remembered() {
    auto& c = test_support::use_native_testbuild();
    c.set_version("0.1.1-dev");
    bool first = kestrune::native::ensure_native_version().has_value();
    c.set_version("9.9.9");
    bool second = kestrune::native::ensure_native_version().has_value();
    return first && second && c.call_count("transcribe_version") == 1;
}

bool null_version_fails() {
    auto& c = test_support::use_native_testbuild();
    c.set_version(nullptr);
    auto r = kestrune::native::ensure_native_version();
    return !r && r.error().message.starts_with("loaded transcribe library is , but");
}

TEST(NativeVersion, MismatchIsRememberedForTheProcessAndStopsLoads) { IN_OWN_PROCESS(mismatch_is_remembered()); }

TEST(NativeVersion, SuccessIsRememberedForTheProcess) { IN_OWN_PROCESS(success_is_remembered()); }

TEST(NativeVersion, NullVersionFails) { IN_OWN_PROCESS(null_version_fails()); }

} // namespace
