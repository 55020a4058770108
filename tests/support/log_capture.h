#pragma once
// Records every log record while alive (all levels enabled) and restores the default sink after.
// One capture at a time per process.
#include "common/log.h"

#include <string>
#include <string_view>
#include <vector>

namespace test_support {

struct LogRecord {
    common::log::Level level;
    std::string target;
    std::string message;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    // Records at this level whose target starts with target_prefix.
    std::vector<std::string> messages(common::log::Level level, std::string_view target_prefix = "") const;
    void clear();
};

} // namespace test_support
