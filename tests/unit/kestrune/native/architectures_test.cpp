// What the native speech library states it runs, read through the binding: the test build's own
// list and lists set through its control, and a library without the listing function.
#include "support/native_testbuild.h"

#include "kestrune/native/api.h"
#include "kestrune/native/architectures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kestrune::native::supported_architectures;
using Names = std::vector<std::string>;

TEST(RunnableNativeLibrary, StatesTheArchitecturesItRuns) {
    const auto& c = test_support::use_native_testbuild();
    auto own = supported_architectures();
    ASSERT_TRUE(own) << own.error().text();
    EXPECT_EQ(own->listed, Names{"scripted"});
    EXPECT_TRUE(own->runs("scripted"));
    EXPECT_FALSE(own->runs("parakeet"));

    const char* two[] = {"whisper", "parakeet"};
    c.set_architectures(two, 2);
    EXPECT_EQ(supported_architectures()->listed, (Names{"whisper", "parakeet"}));
    c.set_architectures(nullptr, 0);
    EXPECT_EQ(supported_architectures()->listed, Names{}); // listing nothing is running nothing
    EXPECT_FALSE(supported_architectures()->runs("scripted"));
}

TEST(RunnableNativeLibrary, ALibraryWithoutTheListRunsEveryArchitecture) {
    kestrune::native::detail::Api api{};
    auto stated = kestrune::native::detail::read_supported_architectures(api);
    EXPECT_EQ(stated.listed, std::nullopt);
    EXPECT_TRUE(stated.runs("parakeet"));
    EXPECT_TRUE(stated.runs(""));
}

TEST(RunnableNativeLibrary, AListThatNeverEndsIsReadOnlyUpToItsBound) {
    kestrune::native::detail::Api api{};
    api.supported_architecture = [](uint32_t) -> const char* { return "whisper"; };
    auto stated = kestrune::native::detail::read_supported_architectures(api);
    ASSERT_TRUE(stated.listed);
    EXPECT_EQ(stated.listed->size(), kestrune::native::detail::kMaxListedArchitectures);
}

} // namespace
