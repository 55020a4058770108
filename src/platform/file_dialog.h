#pragma once
// The desktop's pick-one-file dialog. It blocks until the user has chosen or cancelled, so callers
// run it on the blocking pool.
#include "common/result.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions; // without dots
};

class FileDialog {
public:
    virtual ~FileDialog() = default;
    // The chosen file, or none when the dialog was cancelled or closed; an error when the dialog
    // could not be shown or its answer is not a local file.
    virtual common::Result<std::optional<std::filesystem::path>> pick_file(const std::string& title,
                                                                          const std::vector<FileFilter>& filters) = 0;
};

// A dialog that answers what a test scripts and records what it was asked.
class FakeFileDialog final : public FileDialog {
public:
    common::Result<std::optional<std::filesystem::path>> answer = std::optional<std::filesystem::path>{};
    std::string asked_title;
    std::vector<FileFilter> asked_filters;
    int calls = 0;
    common::Result<std::optional<std::filesystem::path>> pick_file(const std::string& title,
                                                                  const std::vector<FileFilter>& filters) override {
        ++calls;
        asked_title = title;
        asked_filters = filters;
        return answer;
    }
};

} // namespace corvane::platform
