#include "shell/plugins/single_instance.h"

#include "support/paths.h"
#include "support/scoped_env.h"
#include "support/stepping_clock.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace corvane::shell {
namespace {
namespace fs = std::filesystem;

struct Inbox {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<InstanceMessage> got;
    std::function<void(InstanceMessage)> sink() {
        return [this](InstanceMessage m) {
            std::lock_guard lock(mu);
            got.push_back(std::move(m));
            cv.notify_all();
        };
    }
    std::vector<InstanceMessage> wait_for(std::size_t n) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= n; });
        return got;
    }
};

fs::path private_dir(const test_support::TempDir& dir) {
    const fs::path p = dir / "instance";
    fs::create_directory(p);
    ::chmod(p.c_str(), 0700);
    return p;
}

TEST(SingleInstance, TheFirstListensAndLaterOnesHandOver) {
    test_support::TempDir dir;
    const fs::path folder = private_dir(dir);
    auto first = InstanceChannel::claim(folder, {{"vemtra"}, "/"});
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->role, InstanceChannel::Role::Primary);
    struct stat st{};
    ASSERT_EQ(::stat(first->channel->socket_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << "the socket is for this user only";
    Inbox inbox;
    first->channel->serve(inbox.sink());

    const InstanceMessage a{{"vemtra", "--toggle-transcription"}, "/home/u"};
    const InstanceMessage b{{"vemtra", "vemtra://import?x=\"1\"", "ü"}, "/tmp/a b"};
    for (const auto& m : {a, b}) {
        auto second = InstanceChannel::claim(folder, m);
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(second->role, InstanceChannel::Role::Forwarded);
        EXPECT_FALSE(second->channel);
    }
    EXPECT_EQ(inbox.wait_for(2), (std::vector<InstanceMessage>{a, b}));
}

TEST(SingleInstance, ASocketLeftByADeadProcessIsReplaced) {
    test_support::TempDir dir;
    const fs::path folder = private_dir(dir);
    {
        // Bound, never listened on, closed: what a crash leaves behind.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const auto path = (folder / "instance.sock").string();
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);
        ASSERT_TRUE(fs::exists(folder / "instance.sock"));
    }
    auto claim = InstanceChannel::claim(folder, {{"vemtra"}, "/"});
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_EQ(claim->role, InstanceChannel::Role::Primary);
    claim->channel.reset();
    EXPECT_FALSE(fs::exists(folder / "instance.sock")) << "the listener removes its socket when it ends";
}

TEST(SingleInstance, ArgumentListsAreBounded) {
    test_support::TempDir dir;
    const fs::path folder = private_dir(dir);
    const InstanceMessage too_long{{std::string(kMaxInstanceMessageBytes, 'x')}, "/"};
    const InstanceMessage too_many{std::vector<std::string>(kMaxInstanceArgs + 1, "a"), "/"};
    {
        // The first launch may take any arguments: nobody needs them handed over.
        auto alone = InstanceChannel::claim(folder, too_many);
        ASSERT_TRUE(alone);
        EXPECT_EQ(alone->role, InstanceChannel::Role::Primary);
    }
    auto first = InstanceChannel::claim(folder, {{"vemtra"}, "/"});
    ASSERT_TRUE(first);
    Inbox inbox;
    first->channel->serve(inbox.sink());
    // A later launch over the limits is told so (it then ends) instead of running beside the first.
    for (const auto& m : {too_long, too_many}) {
        auto refused = InstanceChannel::claim(folder, m);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->role, InstanceChannel::Role::TooLarge);
    }
    {
        // A peer that ignores the bound is cut off and nothing reaches the program.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const auto path = first->channel->socket_path().string();
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        const std::string big = R"({"args":[")" + std::string(2 * kMaxInstanceMessageBytes, 'x') + R"("],"cwd":"/"})";
        (void)!::send(fd, big.data(), big.size(), MSG_NOSIGNAL);
        ::close(fd);
    }
    const InstanceMessage fine{{"vemtra", "--cancel"}, "/"};
    ASSERT_TRUE(InstanceChannel::claim(folder, fine));
    EXPECT_EQ(inbox.wait_for(1), std::vector<InstanceMessage>{fine});
    EXPECT_FALSE(decode_instance_message(R"({"args":[1],"cwd":"/"})"));
    EXPECT_FALSE(decode_instance_message(R"({"args":["a"]})"));
    EXPECT_FALSE(decode_instance_message("[]"));
    EXPECT_TRUE(decode_instance_message(R"({"args":["a"],"cwd":"/"})"));
}

TEST(SingleInstance, TheSocketFolderMustBePrivate) {
    test_support::TempDir dir;
    test_support::ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", dir.path().string());
    auto made = instance_socket_dir("com.vemtra.app");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, dir / "com.vemtra.app");
    struct stat st{};
    ASSERT_EQ(::stat(made->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Others could only look into it: nothing of theirs can be in it, and it is made private again.
    ::chmod(made->c_str(), 0755);
    ASSERT_TRUE(instance_socket_dir("com.vemtra.app"));
    ASSERT_EQ(::stat(made->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::chmod(made->c_str(), 0777);
    EXPECT_FALSE(instance_socket_dir("com.vemtra.app")) << "a folder others can write into is refused";
    fs::create_symlink(dir / "elsewhere", dir / "linked");
    fs::create_directory(dir / "elsewhere");
    EXPECT_FALSE(instance_socket_dir("linked")) << "a link is not the folder itself";
}

// The data folder decides: launches of one data folder reach the same copy whatever their
// XDG_RUNTIME_DIR and temporary folder, and whatever another user has put where those point. The
// socket lives in the private instance folder; when that folder cannot hold it (here a path too
// long for a socket), in a private folder of the runtime folder, which a launch without that
// variable still finds through the running copy's record.
TEST(SingleInstance, TheDataFolderDecidesWhateverTheEnvironment) {
    struct Place {
        const char* name;
        std::function<void(const fs::path& shared)> make; // what stands in the shared temporary folder
    } places[] = {
        {"free", [](const fs::path&) {}},
        {"ours, others may write", [](const fs::path& p) { fs::create_directory(p), ::chmod(p.c_str(), 0777); }},
        {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }},
        {"a link to a folder", [](const fs::path& p) { fs::create_directory(p.string() + ".real"), fs::create_symlink(p.string() + ".real", p); }},
    };
    for (const bool long_path : {false, true}) {
        for (const auto& place : places) {
            SCOPED_TRACE(std::string(place.name) + (long_path ? ", long data path" : ""));
            test_support::TempDir dir;
            const fs::path runtime = dir / "run", tmp = dir / "tmp";
            fs::create_directories(runtime);
            fs::create_directories(tmp);
            ::chmod(runtime.c_str(), 0700);
            place.make(tmp / ("com.vemtra.app-" + std::to_string(::geteuid())));
            fs::path data = dir / "data";
            if (long_path) data /= std::string(120, 'd');
            fs::create_directories(data);
            const fs::path instance = data / "instance";
            const ClaimOptions options{"com.vemtra.app", nullptr, std::chrono::milliseconds(0)};

            test_support::ScopedEnv env;
            env.set("XDG_RUNTIME_DIR", runtime.string()).set("TMPDIR", tmp.string());
            auto first = InstanceChannel::claim(instance, {{"vemtra"}, "/"}, options);
            ASSERT_TRUE(first) << first.error();
            ASSERT_EQ(first->role, InstanceChannel::Role::Primary);
            const fs::path socket = first->channel->socket_path();
            EXPECT_EQ(socket.parent_path(), long_path ? runtime / "com.vemtra.app" : instance) << socket;
            Inbox inbox;
            first->channel->serve(inbox.sink());

            // From cron or su: no XDG_RUNTIME_DIR; then with another one.
            const InstanceMessage a{{"vemtra", "--toggle-transcription"}, "/"}, b{{"vemtra", "--cancel"}, "/"};
            env.set("XDG_RUNTIME_DIR", std::nullopt);
            auto second = InstanceChannel::claim(instance, a, options);
            ASSERT_TRUE(second) << second.error();
            EXPECT_EQ(second->role, InstanceChannel::Role::Forwarded) << second->reason;
            env.set("XDG_RUNTIME_DIR", (dir / "other-run").string());
            auto third = InstanceChannel::claim(instance, b, options);
            ASSERT_TRUE(third) << third.error();
            EXPECT_EQ(third->role, InstanceChannel::Role::Forwarded) << third->reason;
            EXPECT_EQ(inbox.wait_for(2), (std::vector<InstanceMessage>{a, b}));
            EXPECT_FALSE(fs::exists(dir / "other-run" / "com.vemtra.app")) << "nothing is made where the launch's own variable points";

            first->channel.reset();
            EXPECT_FALSE(fs::exists(socket));
            env.set("XDG_RUNTIME_DIR", runtime.string());
            auto next = InstanceChannel::claim(instance, a, options);
            ASSERT_TRUE(next) << next.error();
            EXPECT_EQ(next->role, InstanceChannel::Role::Primary) << "the copy that ended let go of the data folder";
        }
    }
}

// A copy that runs on the data folder but cannot be reached (its socket was removed) is waited for
// within the patience, then named: the launch does not run beside it. An instance folder that is not
// a folder cannot serve, and says so.
TEST(SingleInstance, ARunningCopyThatCannotBeReachedIsNamedNotJoined) {
    test_support::TempDir dir;
    const fs::path instance = private_dir(dir);
    auto first = InstanceChannel::claim(instance, {{"vemtra"}, "/"});
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->role, InstanceChannel::Role::Primary);
    fs::remove(first->channel->socket_path());

    auto clock = std::make_shared<test_support::SteppingClock>();
    const ClaimOptions options{"", clock, std::chrono::milliseconds(500)};
    auto second = InstanceChannel::claim(instance, {{"vemtra", "--cancel"}, "/"}, options);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->role, InstanceChannel::Role::Unreachable);
    EXPECT_FALSE(second->channel);
    EXPECT_NE(second->reason.find(fmt::format("process {}: cannot reach {}", ::getpid(),
                                              (instance / "instance.sock").string())),
              std::string::npos)
        << second->reason;
    EXPECT_GE(clock->elapsed(), std::chrono::milliseconds(500)) << "it waited its patience";

    const fs::path file = dir / "not-a-folder";
    std::ofstream(file) << "x";
    auto refused = InstanceChannel::claim(file, {{"vemtra"}, "/"});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find(file.string() + " is not a folder"), std::string::npos) << refused.error();
}

} // namespace
} // namespace corvane::shell
