#include "shell/plugins/single_instance.h"

#include "support/paths.h"
#include "support/scoped_env.h"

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

// Without XDG_RUNTIME_DIR the socket folder is made in the shared temporary folder, where another
// user may have been first: a folder that cannot be trusted gives way to the program's own private
// folder under its data folder, so that a second launch still finds the first; when that cannot be
// made either, there is no folder and the program does not start.
TEST(SingleInstance, AnUntrustedSocketFolderGivesWayToAPrivateOne) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& shared)> make;
        bool needs_root;
    } cases[] = {
        {"free", [](const fs::path&) {}, false},
        {"ours, others may enter", [](const fs::path& p) { fs::create_directory(p), ::chmod(p.c_str(), 0755); }, false},
        {"ours, others may write", [](const fs::path& p) { fs::create_directory(p), ::chmod(p.c_str(), 0777); }, false},
        {"another user's", [](const fs::path& p) { fs::create_directory(p), (void)!::chown(p.c_str(), 65534, 65534); }, true},
        {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }, false},
        {"a link to a folder of ours", [](const fs::path& p) { fs::create_directory(p.string() + ".real"), fs::create_symlink(p.string() + ".real", p); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) continue;
        test_support::TempDir dir;
        test_support::ScopedEnv env;
        env.set("XDG_RUNTIME_DIR", std::nullopt).set("TMPDIR", dir.path().string());
        const fs::path shared = dir / ("com.vemtra.app-" + std::to_string(::geteuid()));
        const fs::path own = dir / "data" / "instance";
        c.make(shared);
        const bool usable = std::string_view(c.name) == "free" || std::string_view(c.name) == "ours, others may enter";
        auto chosen = choose_instance_dir("com.vemtra.app", own);
        ASSERT_TRUE(chosen) << chosen.error();
        EXPECT_EQ(*chosen, usable ? shared : own);
        struct stat st{};
        ASSERT_EQ(::lstat(chosen->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(choose_instance_dir("com.vemtra.app", own), chosen) << "every launch reaches the same folder";
        if (usable) continue;
        // Nothing of the program's own can serve either.
        fs::remove_all(own);
        std::ofstream(own) << "not a folder";
        auto none = choose_instance_dir("com.vemtra.app", own);
        ASSERT_FALSE(none);
        EXPECT_NE(none.error().find(own.string() + " is not a folder"), std::string::npos) << none.error();
    }
}

} // namespace
} // namespace corvane::shell
