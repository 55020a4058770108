// Starting the program again in place of the running one: the new program gets the arguments and
// the standard streams, and none of the running program's other descriptors.
#include "platform/reexec.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace corvane::platform {
namespace {

TEST(RestartExecDeathTest, TheNewProgramInheritsNoDescriptorButTheStandardStreams) {
    int leaked[2] = {-1, -1};
    ASSERT_EQ(::pipe(leaked), 0); // no close-on-exec mark, like a socket a library left open
    const std::string script = "[ \"$1\" = --start-hidden ] || exit 2; [ -e /proc/self/fd/1 ] || exit 3; "
                               "[ -e /proc/self/fd/" + std::to_string(leaked[0]) + " ] && exit 4; exit 0";
    EXPECT_EXIT((void)exec_replacing("/bin/sh", {"sh", "-c", script, "vemtra", "--start-hidden"}),
                ::testing::ExitedWithCode(0), "");
    ::close(leaked[0]);
    ::close(leaked[1]);
}

TEST(RestartExec, AProgramThatCannotStartIsAnError) {
    auto st = exec_replacing("/nonexistent/vemtra", {"vemtra"});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "failed to start /nonexistent/vemtra: No such file or directory");
}

} // namespace
} // namespace corvane::platform
