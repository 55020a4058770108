#include "platform/opener.h"

#include "common/log.h"
#include "common/thread_pool.h"
#include "platform/spawn.h"

namespace corvane::platform {

common::Status open_with_system(const std::string& target) {
    if (target.empty()) return common::err("nothing to open");
    // "--" is not understood by xdg-open; a target that looks like an option is refused instead.
    if (target.front() == '-') return common::err("refusing to open a target that starts with '-'");
    common::blocking_pool().post([target] {
        auto r = run_process({"xdg-open", target}, std::chrono::seconds(30), 0);
        if (!r)
            common::log::warn(kLogTarget, "xdg-open failed: {}", r.error());
        else if (r->exit_code != 0)
            common::log::warn(kLogTarget, "xdg-open ended with code {}", r->exit_code);
    });
    return {};
}

} // namespace corvane::platform
