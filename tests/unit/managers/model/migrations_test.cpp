#include "manager_fixture.h"

#include "managers/model/migrations.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace model_test;

namespace {

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST_F(ManagerTest, ResourceModelIsCopiedOnce) {
    write(resource("ggml-small.bin"), "resource copy");
    auto m = make();
    EXPECT_EQ(read_text(models() / "ggml-small.bin"), "resource copy");
    EXPECT_EQ(listing(models()), std::vector<std::string>{"ggml-small.bin"});
    // Found on disk by the download pass that follows.
    EXPECT_TRUE(m->get_model_info("small")->is_downloaded);

    write(models() / "ggml-small.bin", "user copy");
    make();
    EXPECT_EQ(read_text(models() / "ggml-small.bin"), "user copy");
}

TEST_F(ManagerTest, ResourceModelCopyFailureEndsConstruction) {
    write(resource("ggml-small.bin"), "resource copy");
    fs::create_directories(models());
    // A folder in the way of the temporary name makes the copy fail.
    fs::create_directories(models() / ".ggml-small.bin.migrating" / "x");
    auto r = ModelManager::create(options());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to copy ")) << r.error();
}

TEST_F(ManagerTest, GigaamSingleFileBecomesAFolder) {
    write(resource("gigaam_vocab.txt"), "<blk> 0\n");
    write(models() / "giga-am-v3.int8.onnx", "weights");
    write(models() / "giga-am-v3.int8.onnx.partial", "half");
    test_support::LogCapture logs;
    auto m = make();
    EXPECT_EQ(listing(models()), std::vector<std::string>{"giga-am-v3-int8"});
    EXPECT_EQ(listing(models() / "giga-am-v3-int8"), (std::vector<std::string>{"model.int8.onnx", "vocab.txt"}));
    EXPECT_EQ(read_text(models() / "giga-am-v3-int8" / "model.int8.onnx"), "weights");
    EXPECT_EQ(read_text(models() / "giga-am-v3-int8" / "vocab.txt"), "<blk> 0\n");
    EXPECT_TRUE(m->get_model_info("gigaam-v3-e2e-ctc")->is_downloaded);
    auto info = logs.messages(common::log::Level::Info, "corvane::managers::model");
    EXPECT_NE(std::find(info.begin(), info.end(), "GigaAM migration complete"), info.end());
}

TEST_F(ManagerTest, GigaamFolderThatExistsIsLeftAlone) {
    write(resource("gigaam_vocab.txt"), "new vocab");
    write(models() / "giga-am-v3.int8.onnx", "old weights");
    write(models() / "giga-am-v3-int8" / "model.int8.onnx", "downloaded");
    write(models() / "giga-am-v3-int8" / "vocab.txt", "downloaded vocab");
    make();
    EXPECT_EQ(read_text(models() / "giga-am-v3.int8.onnx"), "old weights");
    EXPECT_EQ(read_text(models() / "giga-am-v3-int8" / "vocab.txt"), "downloaded vocab");
}

TEST_F(ManagerTest, HalfDoneGigaamMigrationIsCompletedOnTheNextStart) {
    write(resource("gigaam_vocab.txt"), "vocab");
    // Stopped after the move, before the vocabulary.
    write(models() / "giga-am-v3-int8" / "model.int8.onnx", "weights");
    make();
    EXPECT_EQ(read_text(models() / "giga-am-v3-int8" / "vocab.txt"), "vocab");

    // Stopped after creating the folder, before the move.
    fs::remove_all(models() / "giga-am-v3-int8");
    fs::create_directories(models() / "giga-am-v3-int8");
    write(models() / "giga-am-v3.int8.onnx", "weights 2");
    make();
    EXPECT_FALSE(fs::exists(models() / "giga-am-v3.int8.onnx"));
    EXPECT_EQ(read_text(models() / "giga-am-v3-int8" / "model.int8.onnx"), "weights 2");
    EXPECT_EQ(read_text(models() / "giga-am-v3-int8" / "vocab.txt"), "vocab");
}

TEST_F(ManagerTest, GigaamMigrationWithoutResourcesFails) {
    write(models() / "giga-am-v3.int8.onnx", "weights");
    auto o = options();
    o.dirs.resource_dir.reset();
    auto r = ModelManager::create(o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to resolve GigaAM vocab path: no resource folder");
    EXPECT_TRUE(fs::exists(models() / "giga-am-v3.int8.onnx"));
}
