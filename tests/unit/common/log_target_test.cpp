// A source file logs under the target its path gives (its tree's prefix, its folders and its name),
// and no file writes a target of its own.
#include "common/log.h"

#include "common/files.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

static_assert(common::log::target_for_path("src/app/run.cpp").view() == "corvane::app::run");

TEST(logTarget, FollowsTheFilesFolderAndName) {
    const struct {
        const char* path; // as the compiler may be given it
        const char* target;
    } cases[] = {
        {"/work/vemtra/src/delivery/clipboard.cpp", "corvane::delivery::clipboard"},
        {"../src/delivery/field_injector.cpp", "corvane::delivery::field_injector"},
        {"src/shell/backends/headless/headless_backend.cpp", "corvane::shell::backends::headless::headless_backend"},
        {"/work/vemtra/src/main.cpp", "corvane::main"},
        // A file named as its folder stands for the folder.
        {"/work/vemtra/src/shortcut/shortcut.cpp", "corvane::shortcut"},
        {"../kestrune/onnx/canary/canary.cpp", "kestrune::onnx::canary"},
        {"../kestrune/onnx/canary/vocab.cpp", "kestrune::onnx::canary::vocab"},
        // The native library's bridge has its own prefix.
        {"/work/vemtra/kestrune/native/logging.cpp", "kestrune_native::logging"},
        // A checkout in a folder named as a tree: the innermost one counts.
        {"/home/me/src/vemtra/src/actions/operation_cancel.cpp", "corvane::actions::operation_cancel"},
        {"/home/me/src/vemtra/kestrune/decode/greedy.cpp", "kestrune::decode::greedy"},
        {"/home/me/kestrune/vemtra/src/app/run.cpp", "corvane::app::run"},
        {"./src/./settings/store.cpp", "corvane::settings::store"},
        // Outside the trees: the name alone.
        {"/work/vemtra/tests/unit/common/log_target_test.cpp", "log_target_test"},
        {"bench_main.cpp", "bench_main"},
    };
    for (const auto& c : cases) EXPECT_EQ(common::log::target_for_path(c.path).view(), c.target) << c.path;
}

// The source files of the trees whose targets come from their paths.
std::vector<fs::path> tree_sources() {
    std::vector<fs::path> out;
    for (const auto& tree : common::log::kSourceTrees) {
        for (const auto& entry : fs::recursive_directory_iterator(test_support::source_dir() / tree.folder)) {
            const auto ext = entry.path().extension();
            if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h" || ext == ".ipp")) out.push_back(entry.path());
        }
    }
    return out;
}

// A target in a string literal, or a file's own kLogTarget, would log under a name that does not
// follow the file when it moves: every target comes from common/log.h.
TEST(logTarget, NoSourceFileWritesATarget) {
    const std::regex by_hand(R"re("(corvane::|kestrune_native|kestrune::)[A-Za-z0-9_:]*"|\bkLogTarget\s*=)re");
    const fs::path rule = test_support::source_dir() / "src" / "common" / "log.h";
    std::vector<std::string> found;
    std::size_t logging = 0;
    for (const auto& file : tree_sources()) {
        if (file == rule) continue;
        const auto text = common::read_file(file);
        ASSERT_TRUE(text) << file;
        if (text->find("kLogTarget") != std::string::npos) ++logging;
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);) {
            if (line.find_first_not_of(' ') == line.find("//")) continue; // a comment may name a target
            if (line.find("corvane::") == std::string::npos && line.find("kestrune") == std::string::npos &&
                line.find("kLogTarget") == std::string::npos)
                continue;
            if (std::smatch m; std::regex_search(line, m, by_hand))
                found.push_back(fs::relative(file, test_support::source_dir()).string() + ": " + m.str());
        }
    }
    EXPECT_GT(logging, 50u) << "the trees' files were read";
    std::string listed;
    for (const auto& f : found) listed += "\n  " + f;
    EXPECT_TRUE(found.empty()) << found.size() << " targets written by hand:" << listed;
}

} // namespace
