// The shipped native library through the binding: a scripted model runs in batch and as a live
// stream, and a Whisper GGUF file is refused with its architecture named.
#include "support/native_testbuild.h"

#include "kestrune/native/native.h"

#include <gtest/gtest.h>
#include <dlfcn.h>

#include <vector>

namespace {

using namespace kestrune::native;

class ShippedLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        set_library_path(test_support::native_shipped_path());
        ASSERT_FALSE(library_error().has_value()) << *library_error();
        set_log_callback();
        auto started = init_backends_default();
        ASSERT_TRUE(started) << started.error().text();
    }
};

TEST_F(ShippedLibrary, OffersNoTestControlsAndListsTheProcessor) {
    void* h = ::dlopen(test_support::native_shipped_path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(::dlsym(h, "transcribe_test_set_devices"), nullptr);
    ::dlclose(h);
    auto devices = list_backend_devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].kind_name, "cpu");
    EXPECT_TRUE(ensure_native_version());
}

TEST_F(ShippedLibrary, AScriptedModelRunsInBatchAndAsALiveStream) {
    auto model = NativeModel::load(test_support::native_fixture("scripted_basic"), 0, 0);
    ASSERT_TRUE(model) << model.error().text();
    auto session = NativeSession::create(*model);
    ASSERT_TRUE(session) << session.error().text();
    std::vector<float> samples(16000, 0.1f);

    auto batch = (*session)->run(samples, {});
    ASSERT_TRUE(batch) << batch.error().text();
    EXPECT_EQ(batch->text, "Hello there. How are you today?");

    auto stream = (*model)->stream_begin(**session, {}, {});
    ASSERT_TRUE(stream) << stream.error().text();
    std::string shown;
    for (int i = 0; i < 3; ++i) {
        auto u = stream->feed(std::span(samples).first(1600));
        ASSERT_TRUE(u) << u.error().text();
        if (u->text_changed()) {
            auto t = stream->text();
            ASSERT_TRUE(t);
            shown = t->committed + t->tentative;
        }
    }
    EXPECT_EQ(shown, "Hello there. how are");
    ASSERT_TRUE(stream->finalize());
    auto final_text = stream->text();
    ASSERT_TRUE(final_text);
    EXPECT_EQ(final_text->committed + final_text->tentative, "Hello there. How are you?");
}

TEST_F(ShippedLibrary, AWhisperModelFailsToLoadNamingItsArchitecture) {
    auto path = test_support::native_fixture("whisper_header");
    auto model = NativeModel::load(path, 0, 0);
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error().text(), "model load failed: load " + path.string() +
                                        ": unsupported model architecture 'whisper'; this build of the library runs "
                                        "only 'scripted' models (status 4)");
}

} // namespace
